// Configuration files of Zarnex_A1 through the runtime's exports on simulated
// board 0: the exact lines a save writes, a load that restores every value
// (the runtime's section behind the applet's), the files a load refuses and
// what a refused load leaves behind, CR LF line ends and a process whose
// numbers use a decimal comma.
#include "AppletGrabber.h"
#include "AppletTestSupport.h"
#include "LogRecords.h"

#include <quon_sim_modrun.h>

#include <tavrik5.h>
#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace {

using zarnex::testing::readAll;

constexpr int32_t ZU_WIDTH = 100, ZU_HEIGHT = 200, ZU_XOFFSET = 300, ZU_YOFFSET = 400;

void writeAll(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The text with one key's line replaced (or removed when line is empty).
std::string withLine(const std::string& text, const std::string& key, const std::string& line)
{
    const std::regex pattern("(^|\n)" + key + "=[^\n]*\n");
    return std::regex_replace(text, pattern, line.empty() ? std::string("$1") : "$1" + line + "\n",
                              std::regex_constants::format_first_only);
}

// A grabber of the applet; saved() is the applet's part of a file it saved:
// everything before the runtime's section.
class Grabber : public zarnex::testing::AppletGrabber {
public:
    std::string saved(const std::filesystem::path& path)
    {
        EXPECT_EQ(Zu_saveConfig(get(), path.c_str()), 0) << Zu_getLastErrorDescription(get());
        const std::string text = readAll(path);
        return text.substr(0, text.find("\n[tavrik5]\n"));
    }
};

class ConfigFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Zu_InitLibraries(nullptr), 0); }
    static void TearDownTestSuite() { Zu_FreeLibraries(); }
    quon::testing::TempDir dir_;
};

// A line of the port section as the file format gives it: "%d", or "%.12g"
// in the C locale for reals.
std::string intLine(const char* key, int64_t value)
{
    return std::string(key) + "=" + std::to_string(value) + ";\n";
}

std::string realLine(const char* key, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.12g", value);
    return std::string(key) + "=" + text + ";\n";
}

// The line of a status value as the parameter reports it now.
std::string reportedLine(Zu_Struct_s* fg, const char* key)
{
    int32_t value = 0;
    EXPECT_EQ(Zu_getParameterWithType(fg, Zu_getParameterIdByName(fg, key), &value, 0, ZU_PARAM_TYPE_INT32_T), 0)
        << key;
    return intLine(key, value);
}

// Values that the get handlers compute from what the start-up wrote, by the
// formulas of the conversions (design ticks of 3.2 ns).
constexpr double tick = 3.2e-9;

// A rate held as a generator period: turned into the period and back.
double generatorRate(double fps) { return 1.0 / ((1.0 / (fps * 3.2 * 1e-9)) * 3.2 * 1e-9); }

// A time in microseconds as the design holds it in ticks (0 is written as 1).
double pulseTime(double us)
{
    const auto ticks = static_cast<uint64_t>(us * 1000 / 3.2 + 0.5);
    return static_cast<double>(ticks ? ticks : 1) * 3.2 / 1000;
}

// The applet's part of a file saved right after opening: the header and the
// port keys with the applet's start values, in the order of the format.
// Computed values follow from the start values: the camera simulator starts
// in frame-rate mode at 10 Hz for 1024 x 1024 pixels; the trigger generator
// at 8 Hz with pulses 4 us wide and no delay; the debounce default (1 us)
// lies above its range, so the design's own setting stays. Status values
// (link, trigger counts, debug switches) are as the parameter reports them;
// the simulator's active and passive times, which frame-rate mode does not
// have, have no line.
std::string expectedFreshFile(Zu_Struct_s* fg)
{
    auto status = [&](const char* key) { return reportedLine(fg, key); };
    const auto sequence = static_cast<uint32_t>(1.0 / (10.0 * tick) / 1024 + 0.5);
    uint32_t debounceUnits = 0;
    const char* debounce = "Device1_Process1_Trigger_TriggerInput_DebounceFront_Prescale_Period";
    EXPECT_EQ(QuonSimDesignGetParamByName(fg->hapHandle, debounce, ZU_PARAM_TYPE_UINT32_T, &debounceUnits,
                                          sizeof debounceUnits),
              0);
    std::string text = "[Kamerasektion]\n\nConfigFileVersion=2.0;\nHersteller='Tarvex GmbH';\nTyp='Zarnex_A1';\n"
                       "Version='3.0';\nLoadAppletId=0;\nAktivePort=0;\n\n[Port A]\n";
    text += intLine("ZU_TIMEOUT", 1000000) + intLine("ZU_PIXELFORMAT", 257) + intLine("ZU_CXP_TRIGGER_PACKET_MODE", 0);
    text += status("ZU_CXP_STATUS") + status("ZU_TRIGGER_EVENT_COUNT") + status("ZU_TRIGGER_ACKNOWLEDGEMENT_COUNT") +
            status("ZU_TRIGGER_WAVE_VIOLATION");
    text += intLine("ZU_DEBUGSOURCE", 0) + status("ZU_DEBUGINENABLE") + "ZU_DEBUGFILE='';\n" +
            status("ZU_DEBUGOUTENABLE");
    text += intLine("ZU_WIDTH", 1024) + intLine("ZU_HEIGHT", 1024) + intLine("ZU_XOFFSET", 0) +
            intLine("ZU_YOFFSET", 0) + intLine("ZU_FORMAT", 3) + intLine("ZU_BITALIGNMENT", 1) +
            intLine("ZU_CUSTOM_BIT_SHIFT_RIGHT", 0);
    text += intLine("ZU_CAMERASIMULATOR_ENABLE", 0) + intLine("ZU_CAMERASIMULATOR_WIDTH", 1024) +
            intLine("ZU_CAMERASIMULATOR_LINE_GAP", 0) + intLine("ZU_CAMERASIMULATOR_HEIGHT", 1024) +
            intLine("ZU_CAMERASIMULATOR_FRAME_GAP", 0) + intLine("ZU_CAMERASIMULATOR_PATTERN", 3) +
            intLine("ZU_CAMERASIMULATOR_PATTERN_OFFSET", 0) + intLine("ZU_CAMERASIMULATOR_ROLL", 1) +
            intLine("ZU_CAMERASIMULATOR_SELECT_MODE", 2) + realLine("ZU_CAMERASIMULATOR_PIXEL_FREQUENCY", 2500.0) +
            realLine("ZU_CAMERASIMULATOR_LINERATE", 8 / (1024 * tick)) +
            realLine("ZU_CAMERASIMULATOR_FRAMERATE", 1 / (sequence * 1024 * tick)) +
            intLine("ZU_CAMERASIMULATOR_TRIGGER_MODE", 0);  // active and passive time: none in frame-rate mode
    text += intLine("ZU_AREATRIGGERMODE", 1) + intLine("ZU_TRIGGERSTATE", 2) +
            realLine("ZU_TRIGGER_FRAMESPERSECOND", generatorRate(8.0)) +
            realLine("ZU_TRIGGERIN_DEBOUNCE", debounceUnits * 3.2 * 3 / 1000) + intLine("ZU_TRIGGERIN_SRC", 16) +
            intLine("ZU_TRIGGERIN_POLARITY", 0) + intLine("ZU_TRIGGERIN_DOWNSCALE", 1) +
            intLine("ZU_TRIGGERIN_DOWNSCALE_PHASE", 0) + intLine("ZU_TRIGGERIN_STATS_SOURCE", 16) +
            intLine("ZU_TRIGGERIN_STATS_POLARITY", 0) + intLine("ZU_TRIGGER_MULTIPLY_PULSES", 1) +
            intLine("ZU_TRIGGERQUEUE_MODE", 0);
    for (int g = 0; g < 4; ++g) {
        const std::string prefix = "ZU_TRIGGER_PULSEFORMGEN" + std::to_string(g) + "_";
        text += intLine((prefix + "DOWNSCALE").c_str(), 1) + intLine((prefix + "DOWNSCALE_PHASE").c_str(), 0) +
                realLine((prefix + "DELAY").c_str(), pulseTime(0.0)) +
                realLine((prefix + "WIDTH").c_str(), pulseTime(4.0));
    }
    text += intLine("ZU_TRIGGERCAMERA_OUT_SELECT", 0) + intLine("ZU_TRIGGEROUT_SELECT_FRONT_GPO_0", 60) +
            intLine("ZU_TRIGGEROUT_SELECT_FRONT_GPO_1", 61) + intLine("ZU_TRIGGEROUT_STATS_SOURCE", 0);
    return text;
}

TEST_F(ConfigFile, ASaveWritesTheLinesOfTheFormatAndTheRuntimesSectionBehind)
{
    Grabber fg;
    ASSERT_NE(fg.get(), nullptr);
    const auto path = dir_.path() / "fresh.mcf";
    EXPECT_EQ(fg.saved(path), expectedFreshFile(fg.get()));
    const std::string whole = readAll(path);
    EXPECT_NE(whole.find("\n[tavrik5]\nFileName='"), std::string::npos) << whole;

    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "fresh.mfs")) << "the field parameters beside it";

    // Names the format refuses: nothing is created, and the runtime records
    // the applet's refusal once.
    {
        zarnex::testing::LogRecords records;
        EXPECT_EQ(Zu_saveConfig(fg.get(), (dir_.path() / "upper.MCF").c_str()), -5001);
        EXPECT_EQ(Zu_getLastErrorNumber(fg.get()), -5001);
        EXPECT_EQ(records.failures(),
                  std::vector<std::string>{"Failed to save configuration parameters to file: File access denied"});
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "upper.MCF"));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "upper.mfs"));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "upper.MCF.mfs"));
    EXPECT_EQ(Zu_saveConfig(fg.get(), (dir_.path() / "missing" / "a.mcf").c_str()), -5001);
    // ".mcf" inside the name is enough; the field parameters go to the name with ".mfs" appended.
    EXPECT_EQ(Zu_saveConfig(fg.get(), (dir_.path() / "kept.mcf.bak").c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "kept.mcf.bak.mfs"));
}

TEST_F(ConfigFile, ALoadRestoresEveryValueAndFramesHaveTheSavedGeometry)
{
    const auto first = dir_.path() / "first.mcf";
    std::string saved;
    {
        Grabber fg;
        ASSERT_NE(fg.get(), nullptr);
        ASSERT_EQ(fg.set(ZU_WIDTH, 512), 0);
        ASSERT_EQ(fg.set(ZU_HEIGHT, 256), 0);
        ASSERT_EQ(fg.set(ZU_XOFFSET, 64), 0);
        ASSERT_EQ(fg.set(ZU_YOFFSET, 32), 0);
        saved = fg.saved(first);
    }
    // Every key the load reads gets a value other than its start value.
    std::string edited = saved;
    const std::vector<std::pair<std::string, std::string>> changes = {
        {"ZU_TIMEOUT", "77"}, {"ZU_CXP_TRIGGER_PACKET_MODE", "1"}, {"ZU_DEBUGFILE", "'debug.raw'"},
        {"ZU_CAMERASIMULATOR_ENABLE", "1"},  {"ZU_CAMERASIMULATOR_PATTERN", "1"},
        {"ZU_CAMERASIMULATOR_ROLL", "0"},    {"ZU_CAMERASIMULATOR_TRIGGER_MODE", "9"},
        {"ZU_AREATRIGGERMODE", "2"},         {"ZU_TRIGGERSTATE", "0"},
        {"ZU_TRIGGER_FRAMESPERSECOND", "12.5"}, {"ZU_TRIGGERIN_DEBOUNCE", "0.0192"},
        {"ZU_TRIGGERIN_SRC", "17"},          {"ZU_TRIGGERIN_POLARITY", "1"},
        {"ZU_TRIGGERIN_DOWNSCALE", "3"},     {"ZU_TRIGGERIN_DOWNSCALE_PHASE", "2"},
        {"ZU_TRIGGER_MULTIPLY_PULSES", "4"}, {"ZU_TRIGGERQUEUE_MODE", "1"},
        {"ZU_TRIGGER_PULSEFORMGEN2_DOWNSCALE", "5"}, {"ZU_TRIGGER_PULSEFORMGEN3_WIDTH", "8"},
        {"ZU_TRIGGER_PULSEFORMGEN1_DELAY", "1.6"},  {"ZU_TRIGGEROUT_STATS_SOURCE", "3"},
    };
    for (const auto& [key, value] : changes)
        edited = withLine(edited, key, key + "=" + value + ";");
    writeAll(dir_.path() / "edited.mcf", edited + "\n[tavrik5]\nFileName='Zarnex_A1';\n");

    Grabber fg;
    ASSERT_NE(fg.get(), nullptr);
    ASSERT_EQ(fg.set(ZU_WIDTH, 128), 0);
    ASSERT_EQ(Zu_loadConfig(fg.get(), first.c_str()), 0) << Zu_getLastErrorDescription(fg.get());
    EXPECT_EQ(fg.saved(dir_.path() / "again.mcf"), saved);
    EXPECT_EQ(zarnex::testing::transferredBytes(fg.get(), 1024 * 1024), 512u * 256u) << "frames of the saved region";

    ASSERT_EQ(Zu_loadConfig(fg.get(), (dir_.path() / "edited.mcf").c_str()), 0);
    EXPECT_EQ(fg.saved(dir_.path() / "edited-again.mcf"), edited);

    // A value its parameter refuses does not stop the load; the parameter
    // keeps (and reports) what it held before.
    const std::string refusing = withLine(withLine(edited, "ZU_CAMERASIMULATOR_TRIGGER_MODE",
                                                   "ZU_CAMERASIMULATOR_TRIGGER_MODE=1;"),
                                          "ZU_TIMEOUT", "ZU_TIMEOUT=78;");
    writeAll(dir_.path() / "refusing.mcf", refusing);
    ASSERT_EQ(Zu_loadConfig(fg.get(), (dir_.path() / "refusing.mcf").c_str()), 0);
    EXPECT_EQ(fg.saved(dir_.path() / "refusing-again.mcf"), withLine(edited, "ZU_TIMEOUT", "ZU_TIMEOUT=78;"));
}

TEST_F(ConfigFile, AFileThatDoesNotParseIsRefusedAndChangesNothing)
{
    Grabber fg;
    ASSERT_NE(fg.get(), nullptr);
    ASSERT_EQ(fg.set(ZU_WIDTH, 640), 0);
    const std::string valid = fg.saved(dir_.path() / "valid.mcf");
    // Every load below starts from another width: a refused one leaves it.
    ASSERT_EQ(fg.set(ZU_WIDTH, 320), 0);
    const std::string before = fg.saved(dir_.path() / "before.mcf");
    const std::string portStart = valid.substr(0, valid.find("[Port A]\n") + 9);

    struct Case {
        const char* name;
        std::string text;
        int32_t result;
    };
    const std::vector<Case> cases = {
        {"other applet", withLine(valid, "Typ", "Typ='Acq_SingleCXP';"), -5000},
        {"applet name unquoted", withLine(valid, "Typ", "Typ=Zarnex_A1;"), -5000},
        {"no vendor", withLine(valid, "Hersteller", ""), -5000},
        {"no active port", withLine(valid, "AktivePort", ""), -5000},
        {"no header section", valid.substr(valid.find('\n') + 1), -5000},
        {"no port section", valid.substr(0, valid.find("[Port A]")), -5000},
        {"first port key missing", withLine(valid, "ZU_TIMEOUT", ""), -5000},
        {"last port key missing", withLine(valid, "ZU_TRIGGEROUT_STATS_SOURCE", ""), -5000},
        {"applied-only key missing", withLine(valid, "ZU_TRIGGERSTATE", ""), -5000},
        {"text for a number", withLine(valid, "ZU_WIDTH", "ZU_WIDTH='wide';"), -5000},
        {"decimal comma", withLine(valid, "ZU_TRIGGERIN_DEBOUNCE", "ZU_TRIGGERIN_DEBOUNCE=1,5;"), -5000},
        {"number out of range", withLine(valid, "ZU_HEIGHT", "ZU_HEIGHT=4294967296;"), -5000},
        {"truncated", valid.substr(0, valid.size() / 2), -5000},
        {"empty", "", -5000},
        // Accepted: what the reader does not look at.
        {"status keys absent", withLine(withLine(valid, "ZU_DEBUGSOURCE", ""), "ZU_DEBUGINENABLE", ""), 0},
        {"other sections and keys", "[Other]\nZU_WIDTH=1;\n" + valid + "\n[Unknown]\nX=1;\n", 0},
        {"keys in another order", portStart + withLine(valid.substr(portStart.size()), "ZU_TIMEOUT", "") +
                                      "ZU_TIMEOUT=1000000;\n", 0},
    };
    // A refused file leaves one failure record of the runtime (none for the
    // attempts before the last) and none of the applet: no handler ran.
    const auto load = [&](const std::filesystem::path& path, int32_t result, const char* name) {
        zarnex::testing::LogRecords records;
        EXPECT_EQ(Zu_loadConfig(fg.get(), path.c_str()), result) << name;
        EXPECT_EQ(Zu_getLastErrorNumber(fg.get()), result) << name;
        std::vector<std::string> failures;
        if (result != 0)
            failures.push_back(std::string("Failed to load parameters from config file: ") +
                               Zu_getErrorDescription(fg.get(), result));
        EXPECT_EQ(records.failures(), failures) << name;
        EXPECT_EQ(records.applet(), std::vector<std::string>{}) << name;
    };
    for (const Case& c : cases) {
        const auto path = dir_.path() / "case.mcf";
        writeAll(path, c.text);
        load(path, c.result, c.name);
        if (c.result != 0) {
            EXPECT_EQ(fg.saved(dir_.path() / "after.mcf"), before) << c.name << ": changed by a refused load";
        } else {
            ASSERT_EQ(fg.set(ZU_WIDTH, 320), 0);
        }
    }
    // Files that are not there or not configuration files.
    load(dir_.path() / "none.mcf", -2076, "missing file");
    writeAll(dir_.path() / "valid.txt", valid);
    load(dir_.path() / "valid.txt", -2076, "not a configuration file");
    EXPECT_EQ(fg.saved(dir_.path() / "after.mcf"), before);
}

TEST_F(ConfigFile, CrLfLineEndsLoad)
{
    Grabber fg;
    ASSERT_NE(fg.get(), nullptr);
    ASSERT_EQ(fg.set(ZU_HEIGHT, 480), 0);
    const std::string saved = fg.saved(dir_.path() / "lf.mcf");
    ASSERT_EQ(fg.set(ZU_HEIGHT, 240), 0);
    std::string crlf;
    for (char c : saved)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    writeAll(dir_.path() / "crlf.mcf", crlf);
    ASSERT_EQ(Zu_loadConfig(fg.get(), (dir_.path() / "crlf.mcf").c_str()), 0);
    EXPECT_EQ(fg.saved(dir_.path() / "back.mcf"), saved);
}

// A locale whose decimal separator is a comma, made for the test when the
// machine has none: its name, or empty.
std::string commaLocale(const std::filesystem::path& folder)
{
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            std::setlocale(LC_NUMERIC, "C");
            return name;
        }
    const auto source = folder / "comma.def";
    writeAll(source, "comment_char %\nescape_char /\nLC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\nLC_NUMERIC\n"
                     "decimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\ngrouping 3;3\nEND LC_NUMERIC\n");
    const std::string command = "localedef -c -i '" + source.string() + "' -f ANSI_X3.4-1968 '" +
                                (folder / "commatest").string() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // Exit status 1: made, with warnings about the categories left out.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return "";
    ::setenv("LOCPATH", folder.c_str(), 1);
    return "commatest";
}

TEST_F(ConfigFile, ADecimalCommaLocaleChangesNothing)
{
    const std::string name = commaLocale(dir_.path());
    if (name.empty())
        GTEST_SKIP() << "no locale with a decimal comma can be made here";
    Grabber fg;
    ASSERT_NE(fg.get(), nullptr);
    const std::string plain = fg.saved(dir_.path() / "plain.mcf");
    const std::string edited = withLine(plain, "ZU_TRIGGERIN_DEBOUNCE", "ZU_TRIGGERIN_DEBOUNCE=0.0288;");
    writeAll(dir_.path() / "edited.mcf", edited);

    // The process runs under the comma locale, and another thread prints
    // numbers all through the load and the save: the configuration neither
    // depends on the locale nor changes it under the thread.
    ASSERT_NE(std::setlocale(LC_NUMERIC, name.c_str()), nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> printedOtherwise{0};
    std::thread other([&] {
        while (!done) {
            char text[16];
            std::snprintf(text, sizeof text, "%.1f", 1.5);
            if (std::string(text) != "1,5")
                ++printedOtherwise;
        }
    });
    const int32_t loaded = Zu_loadConfig(fg.get(), (dir_.path() / "edited.mcf").c_str());
    const std::string underComma = fg.saved(dir_.path() / "comma.mcf");
    done = true;
    other.join();
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(printedOtherwise.load(), 0);
    EXPECT_EQ(underComma, edited);
}

}  // namespace
