// Configuration files as users edit them, through Zu_InitConfig and
// Zu_loadConfig on simulated board 0: header lines without their ';', a
// "ConfigFileVersion" line where "Version" is missing, design lines with and
// without ';', a name the design does not have. Each form gives its code, and
// a refused one a record that names the line and what is wrong with it,
// written once per call.
#include "FileText.h"
#include "LogRecords.h"
#include "TempDir.h"

#include <tavrik5.h>

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

using quon::runtime::testing::fileText;

// The error records of every library: the runtime's, the design-tool
// runtime's, the applet's and the board's.
constexpr const char* ErrorRules = "*=5";

// The text with the first line that begins with key replaced (removed when
// line is empty).
std::string withLine(const std::string& text, const std::string& key, const std::string& line)
{
    const std::regex pattern("(^|\n)" + key + "[^\n]*\n");
    return std::regex_replace(text, pattern, line.empty() ? std::string("$1") : "$1" + line + "\n",
                              std::regex_constants::format_first_only);
}

// The text with a line added after the first line that begins with key.
std::string after(const std::string& text, const std::string& key, const std::string& line)
{
    const std::regex pattern("(^|\n)(" + key + "[^\n]*\n)");
    return std::regex_replace(text, pattern, "$1$2" + line + "\n", std::regex_constants::format_first_only);
}

enum class Saved { Applet, Design };

struct Form {
    const char* name;
    Saved saved;
    std::function<std::string(const std::string&)> edit;
    int32_t initCode;    // Zu_InitConfig: 0 opens
    int32_t loadCode;    // Zu_loadConfig on an open grabber of the same applet
    const char* record;  // a refusal's record holds this text (both calls, where they refuse)
    const char* parameter = nullptr;  // read back after a load that took it
    uint32_t value = 0;
};

constexpr const char* AppletName = "Zarnex_A1";
constexpr const char* DesignName = "Acq_QuadDmaEvents.hap";
constexpr const char* DesignWidth = "Device1_Process0_Buffer_0_XLength";

class ConfigFileForms : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Zu_InitLibraries(nullptr), 0); }
    static void TearDownTestSuite() { Zu_FreeLibraries(); }

    // The file a grabber of the applet or the design saves, its width set to 512.
    std::string saved(Saved which)
    {
        Zu_Struct_s* fg = Zu_InitEx(which == Saved::Applet ? AppletName : DesignName, 0, 0);
        EXPECT_NE(fg, nullptr) << getLastErrorNumber();
        if (!fg)
            return {};
        setWidth(fg, which, 512);
        const std::string path = dir_.str() + "/saved.mcf";
        EXPECT_EQ(Zu_saveConfig(fg, path.c_str()), 0) << Zu_getLastErrorDescription(fg);
        Zu_FreeGrabber(fg);
        return fileText(path);
    }

    static const char* widthName(Saved which) { return which == Saved::Applet ? "ZU_WIDTH" : DesignWidth; }

    static void setWidth(Zu_Struct_s* fg, Saved which, uint32_t width)
    {
        const int32_t id = Zu_getParameterIdByName(fg, widthName(which));
        ASSERT_GT(id, 0);
        ASSERT_EQ(Zu_setParameterWithType(fg, id, &width, 0, ZU_PARAM_TYPE_UINT32_T), 0);
    }

    static uint32_t read(Zu_Struct_s* fg, const char* name)
    {
        uint32_t value = 0;
        const int32_t id = Zu_getParameterIdByName(fg, name);
        EXPECT_GT(id, 0) << name;
        EXPECT_EQ(Zu_getParameterWithType(fg, id, &value, 0, ZU_PARAM_TYPE_UINT32_T), 0) << name;
        return value;
    }

    quon::testing::TempDir dir_;
};

// One failure, one error record, which holds the text (none when the text
// is empty: the call did not fail).
void expectOneRecordWith(const std::vector<std::string>& records, const char* text, const std::string& what)
{
    int holding = 0;
    std::string all;
    for (const std::string& r : records) {
        all += "\n  " + r;
        holding += *text && r.find(text) != std::string::npos;
    }
    EXPECT_EQ(holding, *text ? 1 : 0) << what << ": records" << all;
    EXPECT_EQ(records.size(), *text ? 1u : 0u) << what << ": one failure, one error record; they were" << all;
}

TEST_F(ConfigFileForms, EachFormGivesItsCodeAndARecordNamingTheLine)
{
    const std::string applet = saved(Saved::Applet);
    const std::string design = saved(Saved::Design);
    ASSERT_NE(applet.find("\nTyp='Zarnex_A1';\n"), std::string::npos) << applet;
    ASSERT_NE(design.find("\nZU_TIMEOUT="), std::string::npos) << design;
    const auto withoutFileName = [](const std::string& t) { return withLine(t, "FileName=", ""); };
    const std::vector<Form> forms = {
        // The header: a value ends with its line.
        {"header line without ';'", Saved::Applet,
         [&](const std::string& t) { return withLine(withoutFileName(t), "Typ=", "Typ='Zarnex_A1'"); }, -5000, 0,
         "(HapName, FileName or Typ is missing: line 5 (Typ='Zarnex_A1') has no ';')"},
        {"maker line without ';'", Saved::Applet,
         [&](const std::string& t) { return withLine(t, "Hersteller=", "Hersteller='Tarvex GmbH'"); }, -5000, 0,
         "(Hersteller is missing: line 4 (Hersteller='Tarvex GmbH') has no ';')"},
        // A design's name without its ';': the runtime's section names the
        // design without its extension, as no applet library; the record
        // names the line to mend.
        {"design name line without ';'", Saved::Design,
         [&](const std::string& t) {
             return std::regex_replace(t, std::regex("(^|\n)(HapName=[^\n;]*);"), "$1$2",
                                       std::regex_constants::format_first_only);
         },
         -2076, 0, "was named by FileName since line 4 (HapName='Acq_QuadDmaEvents.hap') has no ';'"},
        // A key is whole: "ConfigFileVersion" does not stand for "Version".
        {"ConfigFileVersion without Version", Saved::Applet,
         [&](const std::string& t) { return withLine(t, "Version=", ""); }, -5000, 0, "(Version is missing)"},
        {"applet port line without ';'", Saved::Applet,
         [&](const std::string& t) { return withLine(t, "ZU_WIDTH=", "ZU_WIDTH=640"); }, 0, 0, "", "ZU_WIDTH",
         640},
        // A design's lines in both forms.
        {"design line with ';'", Saved::Design,
         [&](const std::string& t) { return withLine(t, DesignWidth, std::string(DesignWidth) + "=640;"); }, 0, 0,
         "", DesignWidth, 640},
        {"design line without ';'", Saved::Design,
         [&](const std::string& t) { return withLine(t, DesignWidth, std::string(DesignWidth) + "=640"); }, 0, 0,
         "", DesignWidth, 640},
        {"time-out line with ';'", Saved::Design,
         [&](const std::string& t) { return withLine(t, "ZU_TIMEOUT=", "ZU_TIMEOUT=7;"); }, 0, 0, ""},
        {"time-out line without ';'", Saved::Design,
         [&](const std::string& t) { return withLine(t, "ZU_TIMEOUT=", "ZU_TIMEOUT=7"); }, 0, 0, ""},
        // Refused lines: the others are taken, the record names the first refused one.
        {"unknown name", Saved::Design,
         [&](const std::string& t) {
             return after(withLine(t, DesignWidth, std::string(DesignWidth) + "=640;"), "HapName=", "NoSuchParam=3");
         },
         -2070, -2070, "line 5 (NoSuchParam=3): the design has no parameter NoSuchParam", DesignWidth, 640},
        {"time-out not a number", Saved::Design,
         [&](const std::string& t) { return withLine(t, "ZU_TIMEOUT=", "ZU_TIMEOUT=7s;"); }, -2070, -2070,
         "line 5 (ZU_TIMEOUT=7s;): the value of ZU_TIMEOUT is not a whole number of seconds"},
        {"value the design refuses", Saved::Design,
         [&](const std::string& t) { return withLine(t, DesignWidth, std::string(DesignWidth) + "=99999;"); },
         -6000, -6000, "the design refuses the value of Device1_Process0_Buffer_0_XLength (-6000)"},
    };
    const std::string path = dir_.str() + "/form.mcf";
    for (const Form& form : forms) {
        const std::string text = form.edit(form.saved == Saved::Applet ? applet : design);
        {
            std::FILE* file = std::fopen(path.c_str(), "w");
            ASSERT_NE(file, nullptr);
            std::fputs(text.c_str(), file);
            std::fclose(file);
        }
        const std::string what = std::string(form.name) + "\n" + text;
        {
            zarnex::testing::LogRecords records(ErrorRules);
            Zu_Struct_s* fg = Zu_InitConfig(path.c_str(), 0);
            EXPECT_EQ(fg ? 0 : getLastErrorNumber(), form.initCode) << what;
            if (fg) {
                if (form.parameter) {
                    EXPECT_EQ(read(fg, form.parameter), form.value) << what;
                }
                Zu_FreeGrabber(fg);
            }
            // The whole record: the applet named by a later key is said among its fields.
            expectOneRecordWith(records.of("", 5, true), form.initCode ? form.record : "",
                                what + "\n(Zu_InitConfig)");
        }
        Zu_Struct_s* fg = Zu_InitEx(form.saved == Saved::Applet ? AppletName : DesignName, 0, 0);
        ASSERT_NE(fg, nullptr) << getLastErrorNumber();
        setWidth(fg, form.saved, 320);
        {
            zarnex::testing::LogRecords records(ErrorRules);
            EXPECT_EQ(Zu_loadConfig(fg, path.c_str()), form.loadCode) << what;
            expectOneRecordWith(records.of("", 5), form.loadCode ? form.record : "", what + "\n(Zu_loadConfig)");
        }
        if (form.parameter) {
            EXPECT_EQ(read(fg, form.parameter), form.value) << what << "(Zu_loadConfig)";
        }
        Zu_FreeGrabber(fg);
    }
}

}  // namespace
