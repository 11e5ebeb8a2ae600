// The URL text of a camera's manifest entry (up to 256 bytes, ended by the
// first zero): accepted only in its one form, and then the numbers are the
// hexadecimal texts between the separators (the length up to a query).
#include "CxpDescriptionUrl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

using namespace quon::genicam;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t n = strnlen(reinterpret_cast<const char*>(data), size < 256 ? size : 256);
    const std::string url(reinterpret_cast<const char*>(data), n);
    uint32_t start = 0, length = 0;
    if (!ParseDescriptionUrl(url, start, length))
        return 0;
    if (url.size() < 6 || strncasecmp(url.c_str(), "local:", 6) != 0)
        std::abort();
    const size_t first = url.find(';', 6);
    const size_t second = first == std::string::npos ? first : url.find(';', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        std::abort();
    const size_t query = url.find('?', second + 1);
    const std::string a = url.substr(first + 1, second - first - 1);
    const std::string l = url.substr(second + 1, query == std::string::npos ? std::string::npos : query - second - 1);
    if (a.empty() || l.empty() || a.size() > 8 || l.size() > 8
        || a.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos
        || l.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos
        || std::strtoul(a.c_str(), nullptr, 16) != start || std::strtoul(l.c_str(), nullptr, 16) != length)
        std::abort();
    return 0;
}
