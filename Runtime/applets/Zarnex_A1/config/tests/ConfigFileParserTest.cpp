// The ".mcf" line parser: where keys are found, how values are cut, what the
// typed reads make of them, and the exact lines the writer produces.
#include "ConfigFileParser.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

using zarnex::Zu_ConfigFileParser;

namespace {

// Binary mode keeps the line ends as they are on disk, so the comparison in WritesTheExactLines
// sees the bytes the writer produced. A file that cannot be opened gives an empty string, the same
// as an empty file.
std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One file text, one search and what it must give. The value is checked for failed searches too,
// because a miss stores "Error" in the buffer.
struct KeyCase {
    const char* name;
    const char* file;
    const char* section;
    const char* key;
    int32_t result;
    const char* value;
};

TEST(ConfigFileParser, KeysAreFoundAfterTheirSectionAndCutAtTheDelimiters)
{
    // The rows also pin where a search does not stop. A later section does not end the one asked
    // for: with "[Port A]", "[Port B]" and "ZU_WIDTH=2;", the search for port A runs on and
    // returns 2. The row with "[Kamerasektion]\n" has the newline in its section text and still
    // matches a CR LF line, because the reader has already turned that end into LF.
    const KeyCase cases[] = {
        {"plain", "[Port A]\nZU_WIDTH=1024;\n", "[Port A]", "ZU_WIDTH", 0, "1024"},
        {"quoted text", "[Port A]\nZU_DEBUGFILE='dbg.txt';\n", "[Port A]", "ZU_DEBUGFILE", 0, "dbg.txt"},
        {"no semicolon keeps the line end", "[Port A]\nZU_WIDTH=1024\n", "[Port A]", "ZU_WIDTH", 0, "1024\n"},
        {"empty quoted text", "[Port A]\nZU_DEBUGFILE='';\n", "[Port A]", "ZU_DEBUGFILE", 0, ""},
        {"empty value", "[Port A]\nZU_WIDTH=\n", "[Port A]", "ZU_WIDTH", 0, ""},
        {"before the section", "ZU_WIDTH=1;\n[Port A]\n", "[Port A]", "ZU_WIDTH", -8000, "Error"},
        {"after a later section", "[Port A]\n[Port B]\nZU_WIDTH=2;\n", "[Port A]", "ZU_WIDTH", 0, "2"},
        {"blank before '='", "[Port A]\nZU_WIDTH =1024;\n", "[Port A]", "ZU_WIDTH", -8000, "Error"},
        {"blank after '='", "[Port A]\nZU_WIDTH= 1024;\n", "[Port A]", "ZU_WIDTH", 0, " 1024"},
        {"longer key skipped", "[Port A]\nZU_TRIGGERIN_DOWNSCALE_PHASE=2;\nZU_TRIGGERIN_DOWNSCALE=1;\n", "[Port A]",
         "ZU_TRIGGERIN_DOWNSCALE", 0, "1"},
        {"first of two wins", "[Port A]\nZU_WIDTH=1;\nZU_WIDTH=2;\n", "[Port A]", "ZU_WIDTH", 0, "1"},
        {"value cut at '='", "[Port A]\nZU_DEBUGFILE='a=b';\n", "[Port A]", "ZU_DEBUGFILE", 0, "a"},
        {"value cut at ';'", "[Port A]\nZU_DEBUGFILE=a;b;\n", "[Port A]", "ZU_DEBUGFILE", 0, "a"},
        {"no section", "ZU_WIDTH=1;\n", "[Port A]", "ZU_WIDTH", -8000, "Error"},
        {"key not at the line start", "[Port A]\n X_ZU_WIDTH=1;\n", "[Port A]", "ZU_WIDTH", -8000, "Error"},
        {"key ending in the key", "[Port A]\nX_ZU_WIDTH=1;\n", "[Port A]", "ZU_WIDTH", -8000, "Error"},
        {"section text inside a value", "X='[Port A]';\nZU_WIDTH=1;\n", "[Port A]", "ZU_WIDTH", -8000, "Error"},
        {"section line with a comment", "[Port A] ; port 0\nZU_WIDTH=1;\n", "[Port A]", "ZU_WIDTH", 0, "1"},
        {"CR LF line ends", "[Kamerasektion]\r\n\r\nAktivePort=0;\r\n", "[Kamerasektion]\n", "AktivePort", 0, "0"},
        {"CR LF, no semicolon", "[Port A]\r\nZU_WIDTH=7\r\n", "[Port A]", "ZU_WIDTH", 0, "7\n"},
    };
    quon::testing::TempDir dir;
    for (const KeyCase& c : cases) {
        const auto path = dir.write("case.mcf", c.file);
        Zu_ConfigFileParser parser(path.c_str(), true);
        // ASSERT leaves the whole test at the first file that does not open, while the EXPECT
        // checks below go on to the next row. The row name is streamed because every row fails on
        // the same line.
        ASSERT_TRUE(parser.hasFile()) << c.name;
        // The read is given no buffer size, so the array must have the full lineSize. It starts
        // uninitialized, and the string comparison below therefore relies on parseKey storing text
        // on a miss as well.
        char value[Zu_ConfigFileParser::lineSize];
        EXPECT_EQ(parser.parseKey(c.section, c.key, value), c.result) << c.name;
        EXPECT_STREQ(value, c.value) << c.name;
    }
}

TEST(ConfigFileParser, ALineLongerThanTheBufferIsCut)
{
    quon::testing::TempDir dir;
    // The text after 255 characters begins with the key, but it is no line
    // of its own: the key would be found by the end of a longer one.
    const std::string file = "[Port A]\n" + std::string(255, 'x') + "ZU_WIDTH=5;\nZU_HEIGHT=6;\n";
    Zu_ConfigFileParser parser(dir.write("long.mcf", file).c_str(), true);
    char value[Zu_ConfigFileParser::lineSize];
    // The 255 x characters fill one piece exactly (lineSize - 1), so "ZU_WIDTH=5;" begins right at
    // the cut. A reader that returned the rest as a new line would find the key here.
    EXPECT_EQ(parser.parseKey("[Port A]", "ZU_WIDTH", value), -8000);
    EXPECT_EQ(parser.parseKey("[Port A]", "ZU_HEIGHT", value), 0) << "the line after the long one";
    EXPECT_STREQ(value, "6");
    // A value never outgrows the buffer of one piece.
    const std::string huge = "[Port A]\nZU_DEBUGFILE='" + std::string(1000, 'y') + "';\n";
    Zu_ConfigFileParser second(dir.write("huge.mcf", huge).c_str(), true);
    EXPECT_EQ(second.parseKey("[Port A]", "ZU_DEBUGFILE", value), 0);
    // The key (12 characters), '=' and the opening quote take 14 of the 255 characters kept, which
    // leaves 241 of the 1000 y. The closing quote lies beyond the cut, so here the value ends with
    // the piece and not at a delimiter.
    EXPECT_EQ(std::string(value), std::string(255 - 14, 'y'));
}

TEST(ConfigFileParser, HeaderValuesComeFromTheFirstLineOfTheWholeKey)
{
    quon::testing::TempDir dir;
    const auto path = dir.write("h.mcf", "[Kamerasektion]\n\nConfigFileVersion=2.0;\nXHersteller='Other';\n"
                                         "Hersteller='Tarvex GmbH';\nTyp=Zarnex_A1;\nVersion\n");
    Zu_ConfigFileParser parser(path.c_str(), true);
    char value[Zu_ConfigFileParser::lineSize];
    // The XHersteller line comes first in the file, so a search for the key anywhere in a line
    // would return "Other".
    EXPECT_EQ(parser.parseKeyFromLine("Hersteller", value), 0);
    EXPECT_STREQ(value, "Tarvex GmbH");
    EXPECT_EQ(parser.parseKeyFromLine("Typ", value), 0);
    // Without quotes this read keeps the semicolon and the newline, whereas parseKey cuts "1024;"
    // down to "1024". A caller of parseKeyFromLine has to expect both forms.
    EXPECT_STREQ(value, "Zarnex_A1;\n");
    // A whole key only: "ConfigFileVersion=" is no line of "Version", nor a bare mention.
    EXPECT_EQ(parser.parseKeyFromLine("Version", value), -8000);
    EXPECT_STREQ(value, "Error");
    EXPECT_EQ(parser.parseKeyFromLine("Missing", value), -8000);
}

// The typed reads, each through its own type: the value starts as `start`
// and comes back as a double (every value below is exact in one).
enum class Read { HeaderInt32, Int32, Int64, UInt64, Real };

// T is named by the caller and F is deduced. A read that leaves its output alone comes back as the
// start value, which is how the table proves "unchanged". The start must fit T, since converting
// an out-of-range double to an integer is undefined.
template <typename T, typename F>
int32_t readAs(double start, double& value, F read)
{
    T typed = static_cast<T>(start);
    const int32_t result = read(&typed);
    value = static_cast<double>(typed);
    return result;
}

int32_t typedRead(Zu_ConfigFileParser& parser, Read read, const char* key, double start, double& value)
{
    switch (read) {
    case Read::HeaderInt32:
        return readAs<int32_t>(start, value, [&](int32_t* v) { return parser.parseIntKeyFromHeader(key, v); });
    case Read::Int32:
        // The type of the lambda's parameter selects the parsePortIntKey overload, here and in the
        // two cases below. Port 0 stands for the "[Port A]" section.
        return readAs<int32_t>(start, value, [&](int32_t* v) { return parser.parsePortIntKey(0, key, v); });
    case Read::Int64:
        return readAs<int64_t>(start, value, [&](int64_t* v) { return parser.parsePortIntKey(0, key, v); });
    case Read::UInt64:
        return readAs<uint64_t>(start, value, [&](uint64_t* v) { return parser.parsePortIntKey(0, key, v); });
    case Read::Real:
        return readAs<double>(start, value, [&](double* v) { return parser.parsePortDoubleKey(0, key, v); });
    }
    // No row expects -100, so a Read value without a case above fails its row instead of passing
    // by chance.
    return -100;
}

TEST(ConfigFileParser, TypedReadsConvertLenientlyAndFailOnlyForAMissingKeyOrError)
{
    quon::testing::TempDir dir;
    const auto path = dir.write("t.mcf",
                                "[Kamerasektion]\nAktivePort=3;\n\n[Port A]\nA= -12x;\nB=abc;\nC=Error42;\nD=0x1F;\n"
                                "E=2.5;\nF=1e-07;\nG=99999999999;\nH=018;\n");
    Zu_ConfigFileParser parser(path.c_str(), true);
    // The start values differ from what the lines convert to, so an untouched output cannot be
    // mistaken for a converted one. Key B ("abc") shows the three rules side by side: the 32-bit
    // read gives 0, the signed 64-bit read keeps 5 and the real read gives 0.0, all with result 0.
    const struct {
        const char* what;
        Read read;
        const char* key;
        double start;
        int32_t result;
        double value;
    } cases[] = {
        {"header value", Read::HeaderInt32, "AktivePort", 77, 0, 3},
        {"blank before, junk after", Read::Int32, "A", 77, 0, -12},
        {"no digits", Read::Int32, "B", 77, 0, 0},
        {"'Error' at the start", Read::Int32, "C", 77, -1, 77},
        {"missing key", Read::Int32, "Z", 77, -1, 77},
        {"no key", Read::Int32, nullptr, 77, -1, 77},
        {"saturated", Read::Int32, "G", 77, 0, INT32_MAX},
        {"hexadecimal", Read::Int64, "D", 5, 0, 31},
        {"octal, stopped at the 8", Read::Int64, "H", 5, 0, 1},
        {"nothing converted: unchanged", Read::Int64, "B", 5, 0, 5},
        {"beyond 32 bits", Read::UInt64, "G", 0, 0, 99999999999.0},
        {"real", Read::Real, "E", 1, 0, 2.5},
        {"exponent", Read::Real, "F", 1, 0, 1e-07},
        {"no digits, real", Read::Real, "B", 1, 0, 0.0},
    };
    for (const auto& c : cases) {
        double value = -1;
        EXPECT_EQ(typedRead(parser, c.read, c.key, c.start, value), c.result) << c.what;
        // This is an exact comparison of doubles, so for key F the reader must arrive at the very
        // double that the literal 1e-07 denotes.
        EXPECT_EQ(value, c.value) << c.what;
    }
}

TEST(ConfigFileParser, StrictConversionsTakeOnlyWholeNumbers)
{
    // The flag real picks the function under test, and value counts only for accepted texts.
    // "4294967296" is 2^32, which would become 0 if it were merely cut to 32 bits, so it shows
    // that range is checked. "12x" is refused here, although the lenient reads take the digits and
    // drop the rest.
    const struct {
        const char* text;
        bool real;
        bool accepted;
        double value;
    } cases[] = {
        {" -12 ", false, true, -12}, {"+7\n", false, true, 7},      {"", false, false, 0},
        {"abc", false, false, 0},    {"12x", false, false, 0},      {"1.5", false, false, 0},
        {"4294967296", false, false, 0}, {"--1", false, false, 0},  {"+-1", false, false, 0},
        {"Error", false, false, 0},  {" 2.5e3 ", true, true, 2500}, {"", true, false, 0},
        {"x", true, false, 0},       {"2,5", true, false, 0},       {"1.5.5", true, false, 0},
        {"+-1", true, false, 0},
    };
    for (const auto& c : cases) {
        double value = 0;
        bool accepted = false;
        if (c.real) {
            accepted = zarnex::parseStrictReal(c.text, &value);
        } else {
            int32_t i = 0;
            accepted = zarnex::parseStrictInt(c.text, &i);
            value = i;
        }
        EXPECT_EQ(accepted, c.accepted) << "'" << c.text << "'";
        if (c.accepted) {
            EXPECT_EQ(value, c.value) << "'" << c.text << "'";
        }
    }
}

TEST(ConfigFileParser, WritesTheExactLines)
{
    quon::testing::TempDir dir;
    const auto path = dir.path() / "w.mcf";
    {
        // The inner block destroys the parser before the file is read back, so the check below
        // sees only what finishSave left on disk.
        Zu_ConfigFileParser parser;
        ASSERT_TRUE(parser.setSaveFile(path.c_str()));
        EXPECT_EQ(parser.writeConfigFileHeader(), 0);
        EXPECT_EQ(parser.writeConfigFile("Typ", "Zarnex_A1"), 0);
        EXPECT_EQ(parser.writeConfigFileIntKey("AktivePort", -3), 0);
        EXPECT_EQ(parser.writeConfigFileUInt64Key("S", int64_t{-5000000000}), 0);
        // This is the largest 64-bit value; through the signed overload it would print as -1. The
        // braces name the type, which picks the overload, and reject a literal that does not fit.
        EXPECT_EQ(parser.writeConfigFileUInt64Key("U", uint64_t{18446744073709551615u}), 0);
        EXPECT_EQ(parser.writeConfigFilePortSectionA(), 0);
        // The values cover the corners of twelve significant digits: 1.0000000000001 needs
        // fourteen and shrinks to 1, 1234567890123456 has too many integer digits and takes an
        // exponent, and 0.0000001 is small enough to become 1e-07.
        for (double v : {0.1, 100.0, 1.0 / 3.0, 0.0000001, 1234567890123456.0, 1.0000000000001})
            EXPECT_EQ(parser.wrtiteConfigFileDoubleKey("R", v), 0);
        EXPECT_EQ(parser.writeConfigFilePortSectionB(), 0);
        EXPECT_EQ(parser.writeConfigFile("ZU_DEBUGFILE", ""), 0);
        // Nothing is in place before the save is finished; then all of it.
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(parser.finishSave(), 0);
    }
    // The header call accounts for the section line, the blank line and the version line. Each
    // port section brings its own blank line in front, and an empty text still writes its two
    // quotes.
    EXPECT_EQ(readAll(path), "[Kamerasektion]\n\nConfigFileVersion=2.0;\nTyp='Zarnex_A1';\nAktivePort=-3;\n"
                             "S=-5000000000;\nU=18446744073709551615;\n\n[Port A]\n"
                             "R=0.1;\nR=100;\nR=0.333333333333;\nR=1e-07;\nR=1.23456789012e+15;\nR=1;\n"
                             "\n[Port B]\nZU_DEBUGFILE='';\n");
}

TEST(ConfigFileParser, FileNamesMustHoldTheExtension)
{
    EXPECT_TRUE(Zu_ConfigFileParser::checkFileType("a.mcf.bak"));
    EXPECT_FALSE(Zu_ConfigFileParser::checkFileType("A.MCF"));
    EXPECT_FALSE(Zu_ConfigFileParser::checkFileType(nullptr));
    quon::testing::TempDir dir;
    Zu_ConfigFileParser parser;
    // The two refused saves differ in cause: this name fails the case-sensitive extension test
    // before anything is created, while "a.mcf" below has a good name but no directory to stand
    // in.
    EXPECT_FALSE(parser.setSaveFile((dir.path() / "a.MCF").c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.MCF"));
    EXPECT_FALSE(parser.setSaveFile((dir.path() / "missing" / "a.mcf").c_str()));
    // Construction does not report failure, so hasFile is the only sign. This name is good but the
    // file is absent; the next file exists with valid content but has the wrong extension.
    EXPECT_FALSE(Zu_ConfigFileParser((dir.path() / "none.mcf").c_str(), true).hasFile());
    EXPECT_FALSE(Zu_ConfigFileParser(dir.write("x.txt", "[Port A]\n").c_str(), true).hasFile());
    EXPECT_EQ(Zu_ConfigFileParser::portSectionName(0), "[Port A]");
    EXPECT_EQ(Zu_ConfigFileParser::portSectionName(1), "[Port B]");
}

}  // namespace
