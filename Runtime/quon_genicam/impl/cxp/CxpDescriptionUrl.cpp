/*
 * Splits a camera's description location at its semicolons, skips the file name and reads the two
 * hex numbers after it, so "Local:a.zip;1000;2A?x" gives start 0x1000 and length 42.
 */
#include "CxpDescriptionUrl.h"

#include <strings.h>

namespace quon::genicam {
namespace {

constexpr char kScheme[] = "local:";
constexpr size_t kSchemeLength = sizeof kScheme - 1;

bool parseHex(const std::string& text, uint32_t& value)
{
    // std::stoul alone would accept blanks, a sign or "0x" and throws on empty text; eight digits
    // at most also keep the value within 32 bits.
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = static_cast<uint32_t>(std::stoul(text, nullptr, 16));
    return true;
}

}  // namespace

bool ParseDescriptionUrl(const std::string& text, uint32_t& start, uint32_t& length)
{
    if (text.size() < kSchemeLength || strncasecmp(text.c_str(), kScheme, kSchemeLength) != 0)
        return false;
    std::string url = text.substr(kSchemeLength);
    const size_t name = url.find(';');
    if (name == std::string::npos)
        return false;
    url.erase(0, name + 1);
    const size_t address = url.find(';');
    if (address == std::string::npos)
        return false;
    // The length ends where a query begins; the query itself is not used.
    const size_t query = url.find('?', address + 1);
    const size_t end = query == std::string::npos ? url.size() : query;
    return parseHex(url.substr(0, address), start) && parseHex(url.substr(address + 1, end - address - 1), length);
}

}  // namespace quon::genicam
