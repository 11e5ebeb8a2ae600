// Configuration files of a simulated design. Properties beyond "no crash":
// the settings read are trimmed, never a header key, never from the runtime's
// section, and each stands in the file; a setting line as the save writes it
// reads back as its key and value; a header that the save writes gives
// the opening back the maker, the design's file and the version unchanged,
// also with any text behind it, and holds no setting of the design.
#include "ConfigLines.h"
#include "FuzzSupport.h"
#include "init/McfHeader.h"

#include <optional>
#include <sstream>
#include <string>
#include <string_view>

using namespace quon::sim::oms;
using quon::runtime::init::readMcfHeaderValue;

namespace {

bool trimmed(const std::string& text)
{
    constexpr std::string_view blanks = " \t\r";
    return text.empty() || (blanks.find(text.front()) == std::string_view::npos &&
                            blanks.find(text.back()) == std::string_view::npos);
}

std::vector<DesignSetting> settingsOf(std::string_view text)
{
    std::istringstream in{std::string(text)};
    return readDesignSettings(in);
}

std::optional<std::string> headerValue(const std::string& path, const char* key)
{
    char value[4096];
    if (!readMcfHeaderValue(path.c_str(), key, value, sizeof value))
        return std::nullopt;
    return std::string(value);
}

// Cuts the next piece (up to a zero byte) off the front of text.
std::string piece(std::string_view& text)
{
    const size_t end = std::min(text.find('\0'), text.size());
    std::string result(text.substr(0, std::min<size_t>(end, 200)));
    text.remove_prefix(std::min(end + 1, text.size()));
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const DesignSetting& setting : settingsOf(text)) {
        QUON_FUZZ_CHECK(trimmed(setting.key) && trimmed(setting.value), "a setting with blanks around it");
        QUON_FUZZ_CHECK(setting.key != "Hersteller" && setting.key != "HapName" && setting.key != "Version",
                        "a header key taken for a setting");
        QUON_FUZZ_CHECK(setting.key.find('\n') == std::string::npos && setting.value.find('\n') == std::string::npos,
                        "a setting over two lines");
        QUON_FUZZ_CHECK(text.find(setting.key) != std::string_view::npos &&
                            text.find(setting.value) != std::string_view::npos,
                        "a setting that is not in the file");
    }
    // Everything behind the runtime's section line belongs to it, up to the
    // next section line.
    if (text.find('[') == std::string_view::npos)
        QUON_FUZZ_CHECK(settingsOf("[tavrik5]\n" + std::string(text)).empty(),
                        "a setting taken from the runtime's section");

    std::string_view rest = text;
    const std::string name = piece(rest), file = piece(rest), version = piece(rest);
    // A setting line as the save writes it reads back as its key and value.
    const auto plainText = [](const std::string& t) {
        return trimmed(t) && t.find_first_of("\n\r") == std::string::npos;
    };
    if (plainText(name) && plainText(version) && !name.empty() && name.find('=') == std::string::npos &&
        std::string_view("[#;").find(name.front()) == std::string_view::npos && name != "Hersteller" &&
        name != "HapName" && name != "Version") {
        const std::vector<DesignSetting> back = settingsOf(settingLine(name, version));
        QUON_FUZZ_CHECK(back.size() == 1 && back[0].key == name && back[0].value == version && back[0].line == 1,
                        "a setting line read back otherwise");
    }
    const std::string header = configHeader(name, file, version);
    if (header.empty())
        return 0;
    QUON_FUZZ_CHECK(settingsOf(header).empty(), "the header holds a setting");
    static quon::fuzz::ScratchFile scratch(".mcf");
    const std::string written = header + std::string(rest);
    scratch.write(written.data(), written.size());
    QUON_FUZZ_CHECK(headerValue(scratch.path(), "Hersteller=") == std::optional<std::string>(ConfigMaker),
                    "the maker read back otherwise");
    QUON_FUZZ_CHECK(headerValue(scratch.path(), "HapName=") == std::optional<std::string>(file),
                    "the design's file read back otherwise");
    QUON_FUZZ_CHECK(headerValue(scratch.path(), "Version=") == std::optional<std::string>(version),
                    "the version read back otherwise");
    return 0;
}
