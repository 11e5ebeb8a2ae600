// The applet's ".mcf" line parser on the same inputs as the runtime's header
// reader. Properties beyond "no crash": a value found fits one line piece and
// comes from a line that begins with the whole key, a key not found reads "Error", the line a refusal
// names holds the key; a text or a number the writer wrote reads back
// as written; a number the strict reader takes prints back to itself.
#include "AppletParserFuzz.h"

#include "ConfigFileParser.h"
#include "FuzzSupport.h"

#include <cmath>
#include <cstring>
#include <string>

using zarnex::Zu_ConfigFileParser;

void fuzzAppletConfigParser(const std::string& path, std::string_view text, uint8_t selector)
{
    static const char* const sections[] = {"[Kamerasektion]\n", "[Port A]", "[Port B]", ""};
    static const char* const keys[] = {"ZU_WIDTH", "AktivePort", "Typ", "Hersteller", "ZU_DEBUGFILE", "A"};
    const char* section = sections[selector % std::size(sections)];
    const char* key = keys[(selector / 4) % std::size(keys)];
    {
        Zu_ConfigFileParser parser(path.c_str(), true);
        QUON_FUZZ_CHECK(parser.hasFile(), "a configuration file not opened");
        char value[Zu_ConfigFileParser::lineSize];
        const int32_t found = parser.parseKey(section, key, value);
        QUON_FUZZ_CHECK(found == 0 || (found == -8000 && std::strcmp(value, "Error") == 0), "a failed search");
        QUON_FUZZ_CHECK(std::strlen(value) < Zu_ConfigFileParser::lineSize, "a value longer than a line piece");
        // A key is found only where a line begins with it whole.
        const std::string keyLine = "\n" + std::string(key) + "=";
        const bool keyLineThere = ("\n" + std::string(text)).find(keyLine) != std::string::npos;
        QUON_FUZZ_CHECK(found != 0 || keyLineThere, "a key found where no line begins with it");
        const int32_t mentioned = parser.parseKeyFromLine(key, value);
        QUON_FUZZ_CHECK(mentioned == 0 || std::strcmp(value, "Error") == 0, "a failed line search");
        QUON_FUZZ_CHECK(mentioned != 0 || keyLineThere, "a header key found where no line begins with it");
        // The line a refusal names holds the key after at most blanks, and
        // is there whenever the key is found.
        bool indented = false;
        const std::string named = parser.keyLine(key, &indented);
        QUON_FUZZ_CHECK(named.empty() || named.rfind("line ", 0) == 0, "a named line without its number");
        QUON_FUZZ_CHECK(found != 0 || !named.empty(), "a key found on no line a refusal could name");
        QUON_FUZZ_CHECK(named.empty() || indented || keyLineThere, "a line named as the key's that does not begin with it");
        QUON_FUZZ_CHECK(named.find('\n') == std::string::npos, "a named line that runs on");
        int32_t i = 0;
        double d = 0;
        int64_t s = 0;
        uint64_t u = 0;
        parser.parsePortIntKey(0, key, &i);
        parser.parsePortDoubleKey(0, key, &d);
        parser.parsePortIntKey(0, key, &s);
        parser.parsePortIntKey(0, key, &u);
        if (zarnex::parseStrictInt(std::string(text.substr(0, 40)).c_str(), &i)) {
            int32_t back = 0;
            QUON_FUZZ_CHECK(zarnex::parseStrictInt(zarnex::formatNumber(int64_t{i}).c_str(), &back) && back == i,
                            "an integer that does not print back to itself");
        }
    }

    // What the writer writes reads back: a text without the delimiters, and a real.
    std::string written;
    for (char c : text.substr(0, 200))
        if (c != '\0' && c != '\n' && c != '\r' && c != '=' && c != ';' && c != '\'')
            written += c;
    double real = 0;
    if (text.size() >= sizeof real)
        std::memcpy(&real, text.data(), sizeof real);
    {
        Zu_ConfigFileParser writer;
        QUON_FUZZ_CHECK(writer.setSaveFile(path.c_str()), "a configuration file not written");
        writer.writeConfigFileHeader();
        writer.writeConfigFilePortSection(0);
        writer.writeConfigFile("T", written.c_str());
        writer.wrtiteConfigFileDoubleKey("R", real);
        QUON_FUZZ_CHECK(writer.finishSave() == 0, "a configuration file not written");
    }
    Zu_ConfigFileParser reader(path.c_str(), true);
    char value[Zu_ConfigFileParser::lineSize];
    QUON_FUZZ_CHECK(reader.parsePortKey(0, "T", value) == 0 && written == value, "a written text read otherwise");
    double back = 0;
    QUON_FUZZ_CHECK(reader.parsePortKey(0, "R", value) == 0, "a written real not found");
    if (std::isfinite(real)) {
        QUON_FUZZ_CHECK(zarnex::parseStrictReal(value, &back), "a written real that does not parse");
        QUON_FUZZ_CHECK(std::fabs(back - real) <= 1e-11 * std::fabs(real), "a real read back otherwise");
    }
}
