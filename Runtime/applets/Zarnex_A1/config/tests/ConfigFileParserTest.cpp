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

std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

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
        {"CR LF line ends", "[Kamerasektion]\r\n\r\nAktivePort=0;\r\n", "[Kamerasektion]\n", "AktivePort", 0, "0"},
        {"CR LF, no semicolon", "[Port A]\r\nZU_WIDTH=7\r\n", "[Port A]", "ZU_WIDTH", 0, "7\n"},
    };
    quon::testing::TempDir dir;
    for (const KeyCase& c : cases) {
        const auto path = dir.write("case.mcf", c.file);
        Zu_ConfigFileParser parser(path.c_str(), true);
        ASSERT_TRUE(parser.hasFile()) << c.name;
        char value[Zu_ConfigFileParser::lineSize];
        EXPECT_EQ(parser.parseKey(c.section, c.key, value), c.result) << c.name;
        EXPECT_STREQ(value, c.value) << c.name;
    }
}

TEST(ConfigFileParser, ALineLongerThanTheBufferIsReadInPieces)
{
    quon::testing::TempDir dir;
    // The piece after 255 characters begins with the key: it is a line of its own.
    const std::string file = "[Port A]\n" + std::string(255, 'x') + "ZU_WIDTH=5;\n";
    Zu_ConfigFileParser parser(dir.write("long.mcf", file).c_str(), true);
    char value[Zu_ConfigFileParser::lineSize];
    EXPECT_EQ(parser.parseKey("[Port A]", "ZU_WIDTH", value), 0);
    EXPECT_STREQ(value, "5");
    // A value never outgrows the buffer of one piece.
    const std::string huge = "[Port A]\nZU_DEBUGFILE='" + std::string(1000, 'y') + "';\n";
    Zu_ConfigFileParser second(dir.write("huge.mcf", huge).c_str(), true);
    EXPECT_EQ(second.parseKey("[Port A]", "ZU_DEBUGFILE", value), 0);
    EXPECT_EQ(std::string(value), std::string(255 - 14, 'y'));
}

TEST(ConfigFileParser, HeaderValuesComeFromTheFirstLineThatMentionsTheKey)
{
    quon::testing::TempDir dir;
    const auto path = dir.write("h.mcf", "[Kamerasektion]\n\nHersteller='Tarvex GmbH';\nTyp=Zarnex_A1;\nVersion\n");
    Zu_ConfigFileParser parser(path.c_str(), true);
    char value[Zu_ConfigFileParser::lineSize];
    EXPECT_EQ(parser.parseKeyFromLine("Hersteller", value), 0);
    EXPECT_STREQ(value, "Tarvex GmbH");
    EXPECT_EQ(parser.parseKeyFromLine("Typ", value), 0);
    EXPECT_STREQ(value, "Zarnex_A1;\n");
    EXPECT_EQ(parser.parseKeyFromLine("Version", value), -8000);  // a mention without a value
    EXPECT_STREQ(value, "Error");
    EXPECT_EQ(parser.parseKeyFromLine("Missing", value), -8000);
}

TEST(ConfigFileParser, TypedReadsConvertLenientlyAndFailOnlyForAMissingKeyOrError)
{
    quon::testing::TempDir dir;
    const auto path = dir.write("t.mcf",
                                "[Kamerasektion]\nAktivePort=3;\n\n[Port A]\nA= -12x;\nB=abc;\nC=Error42;\nD=0x1F;\n"
                                "E=2.5;\nF=1e-07;\nG=99999999999;\nH=018;\n");
    Zu_ConfigFileParser parser(path.c_str(), true);
    int32_t i = 77;
    EXPECT_EQ(parser.parseIntKeyFromHeader("AktivePort", &i), 0);
    EXPECT_EQ(i, 3);
    EXPECT_EQ(parser.parsePortIntKey(0, "A", &i), 0);
    EXPECT_EQ(i, -12);
    EXPECT_EQ(parser.parsePortIntKey(0, "B", &i), 0);
    EXPECT_EQ(i, 0);
    i = 77;
    EXPECT_EQ(parser.parsePortIntKey(0, "C", &i), -1);
    EXPECT_EQ(i, 77);
    EXPECT_EQ(parser.parsePortIntKey(0, "Z", &i), -1);
    EXPECT_EQ(parser.parsePortIntKey(0, nullptr, &i), -1);
    EXPECT_EQ(parser.parsePortIntKey(0, "G", &i), 0);
    EXPECT_EQ(i, INT32_MAX);  // saturated
    int64_t s = 5;
    EXPECT_EQ(parser.parsePortIntKey(0, "D", &s), 0);
    EXPECT_EQ(s, 31);
    EXPECT_EQ(parser.parsePortIntKey(0, "H", &s), 0);
    EXPECT_EQ(s, 1);  // octal "01", stopped at the 8
    s = 5;
    EXPECT_EQ(parser.parsePortIntKey(0, "B", &s), 0);
    EXPECT_EQ(s, 5);  // nothing converted: unchanged
    uint64_t u = 0;
    EXPECT_EQ(parser.parsePortIntKey(0, "G", &u), 0);
    EXPECT_EQ(u, 99999999999u);
    double d = 1;
    EXPECT_EQ(parser.parsePortDoubleKey(0, "E", &d), 0);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(parser.parsePortDoubleKey(0, "F", &d), 0);
    EXPECT_EQ(d, 1e-07);
    EXPECT_EQ(parser.parsePortDoubleKey(0, "B", &d), 0);
    EXPECT_EQ(d, 0.0);
}

TEST(ConfigFileParser, StrictConversionsTakeOnlyWholeNumbers)
{
    int32_t i = 0;
    EXPECT_TRUE(zarnex::parseStrictInt(" -12 ", &i));
    EXPECT_EQ(i, -12);
    EXPECT_TRUE(zarnex::parseStrictInt("+7\n", &i));
    EXPECT_EQ(i, 7);
    for (const char* bad : {"", "abc", "12x", "1.5", "4294967296", "--1", "+-1", "Error"})
        EXPECT_FALSE(zarnex::parseStrictInt(bad, &i)) << bad;
    double d = 0;
    EXPECT_TRUE(zarnex::parseStrictReal(" 2.5e3 ", &d));
    EXPECT_EQ(d, 2500.0);
    for (const char* bad : {"", "x", "2,5", "1.5.5", "+-1"})
        EXPECT_FALSE(zarnex::parseStrictReal(bad, &d)) << bad;
}

TEST(ConfigFileParser, WritesTheExactLines)
{
    quon::testing::TempDir dir;
    const auto path = dir.path() / "w.mcf";
    {
        Zu_ConfigFileParser parser;
        ASSERT_TRUE(parser.setSaveFile(path.c_str()));
        EXPECT_EQ(parser.writeConfigFileHeader(), 0);
        EXPECT_EQ(parser.writeConfigFile("Typ", "Zarnex_A1"), 0);
        EXPECT_EQ(parser.writeConfigFileIntKey("AktivePort", -3), 0);
        EXPECT_EQ(parser.writeConfigFileUInt64Key("S", int64_t{-5000000000}), 0);
        EXPECT_EQ(parser.writeConfigFileUInt64Key("U", uint64_t{18446744073709551615u}), 0);
        EXPECT_EQ(parser.writeConfigFilePortSectionA(), 0);
        for (double v : {0.1, 100.0, 1.0 / 3.0, 0.0000001, 1234567890123456.0, 1.0000000000001})
            EXPECT_EQ(parser.wrtiteConfigFileDoubleKey("R", v), 0);
        EXPECT_EQ(parser.writeConfigFilePortSectionB(), 0);
        EXPECT_EQ(parser.writeConfigFile("ZU_DEBUGFILE", ""), 0);
        // Flushed at once: the file is complete before the parser ends.
        EXPECT_NE(readAll(path).find("ZU_DEBUGFILE='';\n"), std::string::npos);
    }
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
    EXPECT_FALSE(parser.setSaveFile((dir.path() / "a.MCF").c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.MCF"));
    EXPECT_FALSE(parser.setSaveFile((dir.path() / "missing" / "a.mcf").c_str()));
    EXPECT_FALSE(Zu_ConfigFileParser((dir.path() / "none.mcf").c_str(), true).hasFile());
    EXPECT_FALSE(Zu_ConfigFileParser(dir.write("x.txt", "[Port A]\n").c_str(), true).hasFile());
    EXPECT_EQ(Zu_ConfigFileParser::portSectionName(0), "[Port A]");
    EXPECT_EQ(Zu_ConfigFileParser::portSectionName(1), "[Port B]");
}

}  // namespace
