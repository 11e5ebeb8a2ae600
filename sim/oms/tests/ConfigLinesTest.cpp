// The lines of a design's configuration file: the header the save writes for
// the runtime's opening, and the settings the load takes.
#include "ConfigLines.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace quon::sim::oms;

namespace {

TEST(DesignConfigLines, HeaderNamesMakerVersionAndFileLast)
{
    EXPECT_EQ(configHeader("Acq", "/opt/q/Acq.hap", "1.4"),
              "[Acq]\nHersteller='Tarvex GmbH';\nVersion='1.4';\nHapName='/opt/q/Acq.hap';\n");
}

TEST(DesignConfigLines, HeaderThatWouldReadBackOtherwiseIsRefused)
{
    struct Case {
        const char* name;
        const char* file;
        const char* version;
    } const cases[] = {
        {"Acq", "a;b.hap", "1.0"},        // the value would end early
        {"Acq", "it's.hap", "1.0"},       // the quotes would not pair
        {"Acq", "a\nb.hap", "1.0"},       // over two lines
        {"Acq", "", "1.0"},               // an empty value counts as missing
        {"Acq", "Acq.hap", ""},
        {"Acq", "Acq.hap", "HapName=x"},  // a key before the file's own
        {"Version=2", "Acq.hap", "1.0"},
        {"Acq]", "Acq.hap", "1.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(configHeader(c.name, c.file, c.version), "") << c.name << " " << c.file << " " << c.version;
}

TEST(DesignConfigLines, SettingsLeaveOutHeaderCommentsAndTheRuntimesSection)
{
    std::istringstream in("[Acq]\nHersteller='Tarvex GmbH';\nVersion='1.4';\nHapName='Acq.hap';\n"
                          "# a comment\n; another\n\n  Device1_A = 5 \r\nno equals\n=7\n"
                          "[tavrik5]\nFileName='Acq';\nDevice1_B=1\n[later]\nDevice1_C=x=y\n");
    const std::vector<DesignSetting> settings = readDesignSettings(in);
    ASSERT_EQ(settings.size(), 4u);
    EXPECT_EQ(settings[0].key, "Device1_A");
    EXPECT_EQ(settings[0].value, "5");
    EXPECT_EQ(settings[1].key, "") << "a line without '=' is reported by its caller";
    EXPECT_EQ(settings[1].value, "no equals");
    EXPECT_EQ(settings[2].key, "");
    EXPECT_EQ(settings[2].value, "7");
    EXPECT_EQ(settings[3].key, "Device1_C");
    EXPECT_EQ(settings[3].value, "x=y");
}

// A setting line reads the same with and without the ';' that ends it; a
// value of its own that ends in ';' is written with the line's ';' after it.
TEST(DesignConfigLines, SettingLinesReadWithOrWithoutTheirSemicolon)
{
    const struct {
        const char* line;
        const char* key;
        const char* value;
    } cases[] = {
        {"ZU_TIMEOUT=7;", "ZU_TIMEOUT", "7"},
        {"ZU_TIMEOUT=7", "ZU_TIMEOUT", "7"},
        {"ZU_TIMEOUT = 7 ; \r", "ZU_TIMEOUT", "7"},
        {"Device1_Label=a;;", "Device1_Label", "a;"},
        {"Device1_Label=a;b", "Device1_Label", "a;b"},
        {"Device1_Label=;", "Device1_Label", ""},
    };
    for (const auto& c : cases) {
        std::istringstream in(std::string("[Acq]\nHapName='Acq.hap';\n") + c.line + "\n");
        const std::vector<DesignSetting> settings = readDesignSettings(in);
        ASSERT_EQ(settings.size(), 1u) << c.line;
        EXPECT_EQ(settings[0].key, c.key) << c.line;
        EXPECT_EQ(settings[0].value, c.value) << c.line;
        EXPECT_EQ(settings[0].line, 3u) << c.line;
    }
    for (const char* value : {"5", "a;", "x=y", ""}) {
        std::istringstream in(settingLine("Device1_Label", value));
        const std::vector<DesignSetting> settings = readDesignSettings(in);
        ASSERT_EQ(settings.size(), 1u) << value;
        EXPECT_EQ(settings[0].value, value);
    }
    EXPECT_EQ(settingLine("ZU_TIMEOUT", "5"), "ZU_TIMEOUT=5;\n");
}

}  // namespace
