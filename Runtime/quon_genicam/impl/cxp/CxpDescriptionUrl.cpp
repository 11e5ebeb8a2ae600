#include "CxpDescriptionUrl.h"

namespace quon::genicam {
namespace {

bool parseHex(const std::string& text, uint32_t& value)
{
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = static_cast<uint32_t>(std::stoul(text, nullptr, 16));
    return true;
}

}  // namespace

bool ParseDescriptionUrl(const std::string& text, uint32_t& start, uint32_t& length)
{
    if (text.rfind("Local:", 0) != 0)
        return false;
    std::string url = text.substr(6);
    const size_t name = url.find(';');
    if (name == std::string::npos)
        return false;
    url.erase(0, name + 1);
    const size_t address = url.find(';');
    if (address == std::string::npos)
        return false;
    return parseHex(url.substr(0, address), start) && parseHex(url.substr(address + 1), length);
}

}  // namespace quon::genicam
