#include "ConfigLines.h"

#include <array>
#include <string_view>

namespace quon::sim::oms {

namespace {

constexpr std::array<std::string_view, 3> HeaderKeys{"Hersteller", "HapName", "Version"};

std::string trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r") - first + 1));
}

// The runtime takes a header value up to the next ';', without its quotes.
bool readsBackUnchanged(const std::string& value)
{
    return !value.empty() && value.find_first_of("';\r\n") == std::string::npos;
}

bool isHeaderKey(const std::string& key)
{
    for (std::string_view header : HeaderKeys)
        if (key == header)
            return true;
    return false;
}

}  // namespace

// The opening takes the first place where a key stands in the file. Nothing
// before a key's own line may hold a key, so the texts there hold no '=',
// and the design's file, the one free text, comes last.
std::string configHeader(const std::string& designName, const std::string& designFile, const std::string& version)
{
    if (designName.find_first_of("=;]\r\n") != std::string::npos || !readsBackUnchanged(designFile) ||
        !readsBackUnchanged(version) || version.find('=') != std::string::npos)
        return {};
    return "[" + designName + "]\n" + std::string(HeaderKeys[0]) + "='" + ConfigMaker + "';\n" +
           std::string(HeaderKeys[2]) + "='" + version + "';\n" + std::string(HeaderKeys[1]) + "='" + designFile +
           "';\n";
}

std::string quotedLine(const std::string& line)
{
    constexpr std::size_t shown = 80;
    std::string text = line.substr(0, shown);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return line.size() > shown ? text + "..." : text;
}

std::string settingLine(const std::string& key, const std::string& value)
{
    return key + "=" + value + ";\n";
}

std::vector<DesignSetting> readDesignSettings(std::istream& in)
{
    std::vector<DesignSetting> settings;
    bool runtimeSection = false;
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        const std::string text = trim(line);
        if (!text.empty() && text[0] == '[') {
            runtimeSection = text == "[tavrik5]";
            continue;
        }
        if (text.empty() || text[0] == '#' || text[0] == ';' || runtimeSection)
            continue;
        const size_t equals = text.find('=');
        if (equals == std::string::npos) {
            settings.push_back({{}, text, number, text});
            continue;
        }
        std::string_view value = std::string_view(text).substr(equals + 1);
        if (!value.empty() && value.back() == ';')
            value.remove_suffix(1);
        DesignSetting setting{trim(std::string_view(text).substr(0, equals)), trim(value), number, text};
        if (!isHeaderKey(setting.key))
            settings.push_back(std::move(setting));
    }
    return settings;
}

}  // namespace quon::sim::oms
