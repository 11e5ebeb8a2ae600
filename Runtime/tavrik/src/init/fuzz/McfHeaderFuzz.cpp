// ".mcf" configuration files as grabber opening reads them, and as the
// applet's line parser reads and writes them (AppletParserFuzz.cpp): header values
// found by whole key on the file's lines, and the runtime's own section read
// back. Properties beyond "no crash": a file gives what a search of its lines
// gives; a value found lies in the file right
// after its key; a value is never cut (to fit the output, or by a zero byte in
// it), and the output is always a terminated text.
#include "AppletParserFuzz.h"
#include "FieldParameterFile.h"
#include "FuzzSupport.h"
#include "McfFile.h"
#include "init/McfHeader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

using quon::runtime::appletFileNameForConfig;
using quon::runtime::runtimeSectionText;
using quon::runtime::init::mcfHeaderProblem;
using quon::runtime::init::readMcfHeaderValue;

namespace {

const char* const keys[] = {"Hersteller=", "HapName=", "FileName=", "Typ=", "Version="};

// Where a whole key starts in a line: at its start or after a ';', blanks
// before it allowed.
size_t wholeKeyAt(std::string_view line, std::string_view key)
{
    for (size_t at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
        const size_t before = line.find_last_not_of(" \t", at == 0 ? std::string_view::npos : at - 1);
        if (at == 0 || before == std::string_view::npos || line[before] == ';')
            return at;
    }
    return std::string_view::npos;
}

// What the reader gives, line by line: the first line with the whole key
// decides, and its value ends at the next ';' of that line.
std::optional<std::string> lineSearch(std::string_view text, std::string_view key)
{
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const size_t at = wholeKeyAt(line, key);
        if (at == std::string_view::npos)
            continue;
        const size_t stop = line.find(';', at + key.size());
        if (stop == std::string_view::npos)
            return std::nullopt;
        std::string_view value = line.substr(at + key.size(), stop - at - key.size());
        if (value.empty())
            return std::nullopt;
        if (value.front() == '\'') {
            if (value.size() < 2 || value.back() != '\'')
                return std::nullopt;
            value = value.substr(1, value.size() - 2);
        }
        if (value.find('\0') != std::string_view::npos)
            return std::nullopt;  // refused, not cut
        return std::string(value);
    }
    return std::nullopt;
}

// The header value of the file, read into an output of the given size.
std::optional<std::string> readValue(const std::string& path, std::string_view key, size_t outputSize)
{
    std::string output(outputSize + 1, '\x7f');  // one guard byte behind the output
    const bool found = readMcfHeaderValue(path.c_str(), std::string(key).c_str(), output.data(), outputSize);
    QUON_FUZZ_CHECK(output[outputSize] == '\x7f', "written behind the output");
    QUON_FUZZ_CHECK(outputSize == 0 || std::memchr(output.data(), 0, outputSize), "an output without its end");
    if (!found) {
        QUON_FUZZ_CHECK(outputSize == 0 || output[0] == '\0', "a refused value left in the output");
        return std::nullopt;
    }
    return std::string(output.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // First byte: the key; second: the output's size.
    const std::string_view key = keys[data[0] % std::size(keys)];
    const size_t outputSize = data[1];
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

    static quon::fuzz::ScratchFile file(".mcf");
    file.write(text.data(), text.size());
    const std::optional<std::string> value = readValue(file.path(), key, 4096);
    if (text.size() <= 65536) {
        QUON_FUZZ_CHECK(value == lineSearch(text, key), "a file read unlike its lines say");
    }
    if (value) {
        QUON_FUZZ_CHECK(value->find_first_of(";\n") == std::string::npos, "a value holding its end mark or a line end");
        const std::string plain = std::string(key) + *value;
        const std::string quoted = std::string(key) + "'" + *value;
        QUON_FUZZ_CHECK(text.find(plain) != std::string_view::npos || text.find(quoted) != std::string_view::npos,
                        "a value that does not follow its key in the file");
        // A smaller output takes the value whole or refuses it.
        const std::optional<std::string> small = readValue(file.path(), key, outputSize);
        QUON_FUZZ_CHECK(small == (value->size() < outputSize ? value : std::nullopt), "a value cut to fit");
    }

    // What the header lacks is what the keys' values say, in the opening's order.
    {
        char applet[256];
        std::string passedOver;
        const std::string problem = mcfHeaderProblem(file.path().c_str(), applet, sizeof applet, &passedOver);
        const auto found = [&](const char* k) { return readValue(file.path(), k, 256).has_value(); };
        const std::string expected =
            !readValue(file.path(), "Hersteller=", 256)                              ? "Hersteller is missing"
            : !found("HapName=") && !found("FileName=") && !found("Typ=")           ? "HapName, FileName or Typ is missing"
            : !readValue(file.path(), "Version=", 256)                               ? "Version is missing"
            : readValue(file.path(), "Version=", 256)->empty()                       ? "Version is empty"
                                                                                     : "";
        QUON_FUZZ_CHECK(expected.empty() ? problem.empty() : problem.rfind(expected, 0) == 0,
                        "a header problem unlike its keys' values");
        QUON_FUZZ_CHECK(problem.find_first_of("\n\r", 0) == std::string::npos, "a line end in the record's text");
        // A line passed over is named only where a later key named the
        // applet, and only when a line of an earlier one held it.
        QUON_FUZZ_CHECK(passedOver.empty() || (problem.empty() && !found("HapName=")),
                        "a line passed over where HapName named the applet or the header was refused");
        QUON_FUZZ_CHECK(passedOver.empty() || passedOver.rfind("named by FileName since line ", 0) == 0 ||
                            passedOver.rfind("named by Typ since line ", 0) == 0,
                        "a passed-over line that names no key or line");
        QUON_FUZZ_CHECK(passedOver.find_first_of("\n\r", 0) == std::string::npos, "a line end in the record's text");
    }

    // The applet's line parser reads the same file.
    fuzzAppletConfigParser(file.path(), text, data[1]);

    // The runtime's section, alone in a file, names the applet it was given.
    const std::string name(text.substr(0, std::min<size_t>(text.size(), 40)));
    // (A name with a value's end mark, a quote or a line end cannot be read
    // back; the opening refuses such a file as one without its applet.)
    if (name.find_first_of(std::string_view(";'\0\n", 4)) == std::string::npos) {
        const std::string section = runtimeSectionText(name);
        file.write(section.data(), section.size());
        const std::string expected = appletFileNameForConfig(name);
        QUON_FUZZ_CHECK(readValue(file.path(), "FileName=", 4096) == std::optional<std::string>(expected),
                        "the runtime's section does not name its applet");
    }
    return 0;
}
