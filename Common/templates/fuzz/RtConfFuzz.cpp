// rt.conf settings files: arbitrary text as the user's settings file and as
// command-line options, resolved for every setting of the system.
#include "FuzzSupport.h"
#include "IniFile.h"
#include "TweakProperties.h"

#include <algorithm>
#include <charconv>
#include <cstring>

using namespace quon::templates::platform;

namespace {

// The integer rule in its plainest form: blanks, an optional sign, digits; the
// rest ignored; out of range is no value.
bool referenceInt(const std::string& text, int32_t& value)
{
    size_t i = text.find_first_not_of(" \t\r\n\v\f");
    if (i == std::string::npos)
        return false;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-')
        negative = text[i++] == '-';
    size_t digitsEnd = i;
    while (digitsEnd < text.size() && text[digitsEnd] >= '0' && text[digitsEnd] <= '9')
        ++digitsEnd;
    if (digitsEnd == i)
        return false;
    while (i + 1 < digitsEnd && text[i] == '0')
        ++i;
    if (digitsEnd - i > 10)
        return false;
    int64_t v = 0;
    std::from_chars(text.data() + i, text.data() + digitsEnd, v);
    if (negative)
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

std::vector<std::string> linesOf(const std::string& text, size_t most)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos <= text.size() && lines.size() < most) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static quon::fuzz::ScratchFile file(".conf");
    const std::string text(reinterpret_cast<const char*>(data), size);
    file.write(data, size);

    // The file read from disk and the same text parsed directly agree.
    IniFile fromText, fromFile, flat(false, true);
    fromText.loadText(text);
    QUON_FUZZ_CHECK(fromFile.load(file.path()), "scratch file not readable");
    flat.loadText(text, false, false);

    // The same text as an applet's inspect.conf (sections, case kept): every
    // key listed for a section is found under it, and a key set in memory is
    // listed from then on.
    const std::vector<std::string> lines = linesOf(text, 64);
    IniFile inspect(true, true);
    inspect.loadText(text);
    for (const std::string& section : {std::string("Zarnex_A1"), lines.empty() ? std::string() : lines[0]}) {
        for (const std::string& key : inspect.getSectionKeys(section)) {
            bool found = false;
            inspect.get(section + "::" + key, &found);
            QUON_FUZZ_CHECK(found, "a listed key is not found");
        }
    }
    if (!lines.empty() && !lines[0].empty() && lines[0].find("::") == std::string::npos) {
        inspect.set("Zarnex_A1::" + lines[0], "On");
        const auto keys = inspect.getSectionKeys("Zarnex_A1");
        QUON_FUZZ_CHECK(std::find(keys.begin(), keys.end(), lines[0]) != keys.end(), "a key set is not listed");
    }

    // The first lines double as command-line options (a few: every setting
    // scans them all, and the fuzzer should stay fast).
    std::vector<const char*> argv;
    for (size_t i = 0; i < lines.size() && i < 6; ++i)
        argv.push_back(lines[i].c_str());

    TweakProperties properties;
    for (const TweakDefinition* row = tweakDefinitions; row->name; ++row) {
        bool foundText = false, foundFile = false;
        const std::string a = fromText.get(row->name, &foundText);
        const std::string b = fromFile.get(row->name, &foundFile);
        QUON_FUZZ_CHECK(a == b && foundText == foundFile, "file and text reads differ");
        flat.get(row->name);

        const int argc = static_cast<int>(argv.size());
        const std::string value = properties.getString(tweakDefinitions, file.path(), "", row->name, argc, argv.data());
        properties.getBool(tweakDefinitions, file.path(), "", row->name, argc, argv.data());
        int32_t expected = 0;
        if (parseTweakInt(row->defaultValue, expected)) {
            const int32_t got = properties.getInt(tweakDefinitions, file.path(), "", row->name, argc, argv.data());
            QUON_FUZZ_CHECK(parseTweakInt(std::to_string(got), expected) && expected == got, "int does not read back");
        }

        int32_t mine = 0, reference = 0;
        const bool parsed = parseTweakInt(value, mine);
        QUON_FUZZ_CHECK(parsed == referenceInt(value, reference), "integer rule differs");
        QUON_FUZZ_CHECK(!parsed || mine == reference, "integer value differs");
    }
    for (const std::string& line : lines) {
        int32_t mine = 0, reference = 0;
        const bool parsed = parseTweakInt(line, mine);
        QUON_FUZZ_CHECK(parsed == referenceInt(line, reference), "integer rule differs");
        QUON_FUZZ_CHECK(!parsed || mine == reference, "integer value differs");
    }
    return 0;
}
