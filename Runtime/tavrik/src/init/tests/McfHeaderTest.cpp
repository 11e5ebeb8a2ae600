// Header values of configuration files: quoting, empty values, keys that
// straddle two reads of the file, and values that do not fit.
#include "TempDir.h"
#include "init/McfHeader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using quon::runtime::init::readMcfHeaderValue;

namespace {

std::string writeFile(const quon::testing::TempDir& dir, const std::string& content)
{
    const std::string path = (dir.path() / "config.mcf").string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

}  // namespace

TEST(McfHeader, ValueForms)
{
    quon::testing::TempDir dir;
    const struct {
        const char* content;
        bool found;
        const char* value;
    } cases[] = {
        {"Hersteller=Quon;HapName=Zarnex_A1;", true, "Zarnex_A1"},
        {"HapName='Zarnex A1';", true, "Zarnex A1"},
        {"HapName='';", true, ""},
        {"HapName=';", false, ""},
        {"HapName='abc;", false, ""},
        {"HapName=;", false, ""},
        {"HapName=abc", false, ""},
        {"Other=1;", false, ""},
        {"HapName=first;HapName=second;", true, "first"},
        {"XHapName=inside;", true, "inside"},  // the key is found inside another, as a text search does
    };
    for (const auto& c : cases) {
        const std::string path = writeFile(dir, c.content);
        char value[64] = "untouched";
        EXPECT_EQ(readMcfHeaderValue(path.c_str(), "HapName=", value, sizeof value), c.found) << c.content;
        EXPECT_STREQ(value, c.value) << c.content;
    }
}

TEST(McfHeader, MissingFileAndArguments)
{
    char value[16] = "x";
    EXPECT_FALSE(readMcfHeaderValue("/nonexistent/config.mcf", "HapName=", value, sizeof value));
    EXPECT_STREQ(value, "");
    EXPECT_FALSE(readMcfHeaderValue(nullptr, "HapName=", value, sizeof value));
    EXPECT_FALSE(readMcfHeaderValue("", "HapName=", value, sizeof value));
}

TEST(McfHeader, ValueTooLongIsNotCut)
{
    quon::testing::TempDir dir;
    const std::string path = writeFile(dir, "HapName=/opt/applets/libZarnex_A1.so;");
    char small[8];
    EXPECT_FALSE(readMcfHeaderValue(path.c_str(), "HapName=", small, sizeof small))
        << "a cut path could name another file";
    char exact[sizeof "/opt/applets/libZarnex_A1.so"];
    EXPECT_TRUE(readMcfHeaderValue(path.c_str(), "HapName=", exact, sizeof exact));
    EXPECT_STREQ(exact, "/opt/applets/libZarnex_A1.so");
}

TEST(McfHeader, KeysAcrossReadWindows)
{
    quon::testing::TempDir dir;
    // Windows are 4095 bytes, then 2047 new bytes after the last 2048 kept.
    for (size_t keyStart : {size_t{10}, size_t{4090}, size_t{4093}, size_t{6100}, size_t{6140}, size_t{20000}}) {
        std::string content(keyStart, '#');
        content += "Version=5.8.2;";
        content += std::string(100, '#');
        const std::string path = writeFile(dir, content);
        char value[32];
        EXPECT_TRUE(readMcfHeaderValue(path.c_str(), "Version=", value, sizeof value)) << keyStart;
        EXPECT_STREQ(value, "5.8.2") << keyStart;
    }
    // The ';' in the next read.
    std::string content(4095 - 9, '#');
    content += "Version=1";  // ends exactly at the end of the first window
    content += ".0;";
    const std::string path = writeFile(dir, content);
    char value[32];
    EXPECT_TRUE(readMcfHeaderValue(path.c_str(), "Version=", value, sizeof value));
    EXPECT_STREQ(value, "1.0");
}
