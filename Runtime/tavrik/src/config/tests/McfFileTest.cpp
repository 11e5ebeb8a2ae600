#include "McfFile.h"
#include "TempDir.h"
#include "FileText.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

using namespace quon::runtime;
using quon::runtime::testing::fileText;

namespace {

struct HeaderValueCase {
    const char* title;
    std::string contents;
    const char* key;
    std::optional<std::string> value;
};

class McfHeaderValue : public ::testing::TestWithParam<HeaderValueCase> {};

TEST_P(McfHeaderValue, IsFoundOrRefused)
{
    const auto& c = GetParam();
    EXPECT_EQ(findMcfHeaderValue(std::string_view(c.contents), c.key), c.value);
    // The file form reads the same.
    quon::testing::TempDir dir;
    const auto path = dir.write("c.mcf", c.contents);
    char out[256];
    EXPECT_EQ(readMcfHeaderValue(path.c_str(), c.key, out, sizeof out), c.value.has_value());
    EXPECT_EQ(std::string(out), c.value.value_or(""));
}

std::string padded(size_t before, const std::string& text) { return std::string(before, 'x') + text; }

INSTANTIATE_TEST_SUITE_P(
    Values, McfHeaderValue,
    ::testing::Values(
        HeaderValueCase{"plain", "[Kamerasektion]\nHapName=Acq_A;\n", "HapName=", "Acq_A"},
        HeaderValueCase{"quoted", "FileName='Zarnex_A1';\n", "FileName=", "Zarnex_A1"},
        HeaderValueCase{"two quotes are an empty text", "Version='';\n", "Version=", ""},
        HeaderValueCase{"lone quote", "Version=';\n", "Version=", std::nullopt},
        HeaderValueCase{"unclosed quote", "Version='2.0;\n", "Version=", std::nullopt},
        HeaderValueCase{"empty value", "Version=;\nVersion=2;\n", "Version=", std::nullopt},
        HeaderValueCase{"no semicolon", "Version=2\n", "Version=", std::nullopt},
        HeaderValueCase{"missing", "Typ=x;\n", "Version=", std::nullopt},
        HeaderValueCase{"first occurrence wins", "Typ=a;\nTyp=b;\n", "Typ=", "a"},
        HeaderValueCase{"a NUL inside the value", std::string("Typ=ab\0cd;\n", 11), "Typ=", std::nullopt},
        HeaderValueCase{"key across the first two reads", padded(4090, "HapName=abc;"), "HapName=", "abc"},
        HeaderValueCase{"semicolon in the next read", padded(4080, "HapName=abcdefghijkl;"), "HapName=",
                        "abcdefghijkl"},
        HeaderValueCase{"far into a large file", padded(100000, "Typ=far;"), "Typ=", "far"},
        HeaderValueCase{"key at the very end", padded(5000, "Typ="), "Typ=", std::nullopt}));

TEST(McfHeaderValueC, RefusesWhatItCannotHold)
{
    quon::testing::TempDir dir;
    const auto path = dir.write("c.mcf", "HapName='abcdef';\n");
    char out[6] = "zzzzz";
    EXPECT_FALSE(readMcfHeaderValue(path.c_str(), "HapName=", out, sizeof out)) << "an applet name is never cut";
    EXPECT_EQ(out[0], '\0');
    char fits[7];
    EXPECT_TRUE(readMcfHeaderValue(path.c_str(), "HapName=", fits, sizeof fits));
    EXPECT_STREQ(fits, "abcdef");
    EXPECT_FALSE(readMcfHeaderValue(nullptr, "HapName=", fits, sizeof fits));
    EXPECT_FALSE(readMcfHeaderValue("", "HapName=", fits, sizeof fits));
    EXPECT_FALSE(readMcfHeaderValue((dir.str() + "/none.mcf").c_str(), "HapName=", fits, sizeof fits));
}

struct HeaderCase {
    const char* title;
    const char* contents;
    int32_t code;
    const char* appletOrMessage;
};

class McfHeaderKeys : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(McfHeaderKeys, NameTheAppletOrTheMissingKey)
{
    quon::testing::TempDir dir;
    const std::string path = GetParam().contents ? dir.write("c.mcf", GetParam().contents).string()
                                                 : dir.str() + "/none.mcf";
    const McfHeader header = readMcfHeader(path);
    EXPECT_EQ(header.code, GetParam().code);
    EXPECT_EQ(header.code == 0 ? header.applet : header.message, GetParam().appletOrMessage);
}

INSTANTIATE_TEST_SUITE_P(
    Files, McfHeaderKeys,
    ::testing::Values(
        HeaderCase{"all keys", "Hersteller='Quon';\nHapName='Acq_A';\nFileName='B';\nVersion=2.0;\n", 0, "Acq_A"},
        HeaderCase{"FileName before Typ", "Hersteller=Q;\nTyp='T';\nVersion=1;\n[tavrik5]\nFileName='Zarnex_A1';\n", 0,
                   "Zarnex_A1"},
        HeaderCase{"Typ alone", "Hersteller=Q;\nTyp='T';\nVersion=1;\n", 0, "T"},
        HeaderCase{"no maker", "HapName=A;\nVersion=1;\n", -5000,
                   "Failed to initialize frame grabber: Invalid file format (Hersteller is missing)"},
        HeaderCase{"no applet", "Hersteller=Q;\nVersion=1;\n", -5000,
                   "Failed to initialize frame grabber: Invalid file format (HapName, FileName or Typ is missing)"},
        HeaderCase{"no version", "Hersteller=Q;\nHapName=A;\n", -5000,
                   "Failed to initialize frame grabber: Invalid file format (Version is missing)"},
        HeaderCase{"empty version", "Hersteller=Q;\nHapName=A;\nVersion='';\n", -5000,
                   "Failed to initialize frame grabber: Invalid file format (Version is empty)"},
        HeaderCase{"missing file", nullptr, -5000,
                   "Failed to initialize frame grabber: Invalid file format (Hersteller is missing)"}));

TEST(McfHeader, AppletNamesFromFilesNameNoFolder)
{
    for (const char* bare : {"Zarnex_A1", "libZarnex_A1.so", "Acq_Quad.hap", "a..b"})
        EXPECT_TRUE(isBareAppletName(bare)) << bare;
    for (const char* path : {"", ".", "..", "/tmp/libevil.so", "../dll/x.so", "dll\\x.so", "sub/x"})
        EXPECT_FALSE(isBareAppletName(path)) << path;
}

TEST(McfRuntimeSection, NamesTheAppletWithoutFolderLibAndExtension)
{
    EXPECT_EQ(runtimeSectionText("/opt/q/dll/TB12-QL-1A/libZarnex_A1.so"), "\n[tavrik5]\nFileName='Zarnex_A1';\n");
    EXPECT_EQ(runtimeSectionText("/a/calib_x.so"), "\n[tavrik5]\nFileName='calib_x';\n");
    EXPECT_EQ(runtimeSectionText("Acq_Quad.hap"), "\n[tavrik5]\nFileName='Acq_Quad';\n");
}

TEST(McfRuntimeSection, IsAppendedAndTheFileReplacedWhole)
{
    quon::testing::TempDir dir;
    const auto path = dir.write("c.mcf", "[Kamerasektion]\n\nConfigFileVersion=2.0;\n");
    ::chmod(path.c_str(), 0640);
    std::string error;
    ASSERT_EQ(appendRuntimeSection(path.string(), "/x/libfoo.so", error), 0) << error;
    EXPECT_EQ(fileText(path), "[Kamerasektion]\n\nConfigFileVersion=2.0;\n\n[tavrik5]\nFileName='foo';\n");
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";
    // The header reader finds the applet in the runtime's section.
    EXPECT_EQ(findMcfHeaderValue(std::string_view(fileText(path)), "FileName="), "foo");
}

TEST(McfRuntimeSection, FailuresLeaveTheFileAlone)
{
    quon::testing::TempDir dir;
    std::string error;
    const std::string missing = dir.str() + "/none.mcf";
    EXPECT_EQ(appendRuntimeSection(missing, "/x/libfoo.so", error), -101);
    EXPECT_EQ(error, "Cannot open file " + missing);
    EXPECT_FALSE(std::filesystem::exists(missing)) << "nothing is created";

    // The temporary file cannot be made (a folder stands in its place).
    const auto blocked = dir.write("c.mcf", "[Kamerasektion]\n");
    std::filesystem::create_directory(blocked.string() + ".tmp");
    EXPECT_EQ(appendRuntimeSection(blocked.string(), "/x/libfoo.so", error), -101);
    EXPECT_EQ(fileText(blocked), "[Kamerasektion]\n");
}

}  // namespace
