// Configuration files of Zarnex_A1 through the runtime's exports on simulated
// board 0: the exact lines a save writes, a load that restores every value
// (the runtime's section behind the applet's), the files a load refuses and
// what a refused load leaves behind, CR LF line ends and a process whose
// numbers use a decimal comma.
#include "AppletGrabber.h"
#include "AppletTestSupport.h"
#include "LogRecords.h"
#include "OutsideProgram.h"

#include <tavrik5.h>
#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace {

using zarnex::testing::readAll;

constexpr int32_t ZU_WIDTH = 100, ZU_HEIGHT = 200, ZU_XOFFSET = 300, ZU_YOFFSET = 400;
constexpr int32_t ZU_CAMERASIMULATOR_WIDTH = 30102, ZU_CAMERASIMULATOR_FRAMERATE = 200352;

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

// The value of the key's line between its apostrophes.
std::string valueOf(const std::string& text, const std::string& key)
{
    std::smatch found;
    return std::regex_search(text, found, std::regex("(^|\n)" + key + "='([^']*)';")) ? found[2].str() : "";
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

// The applet's part of a file saved right after opening: the header and the
// port keys with the applet's start values, in the order of the format. The
// camera simulator starts in frame-rate mode at 10 Hz for 1024 x 1024 pixels
// (lines of 30518 ticks of 3.2 ns; 8 pixels a tick make the line rate); the
// trigger generator at 8 Hz with pulses 4 us wide and no delay (one tick);
// the debounce default (1 us) lies above its range, so the design's own
// setting stays (one unit of three ticks). The link, trigger counts and
// debug switches of an idle board are 0; the simulator's active and passive
// pixels, which frame-rate mode does not have, have no line.
const std::string freshFile = R"([Kamerasektion]

ConfigFileVersion=2.0;
Hersteller='Tarvex GmbH';
Typ='Zarnex_A1';
Version='3.0';
LoadAppletId=0;
AktivePort=0;

[Port A]
ZU_TIMEOUT=1000000;
ZU_PIXELFORMAT=257;
ZU_CXP_TRIGGER_PACKET_MODE=0;
ZU_CXP_STATUS=0;
ZU_TRIGGER_EVENT_COUNT=0;
ZU_TRIGGER_ACKNOWLEDGEMENT_COUNT=0;
ZU_TRIGGER_WAVE_VIOLATION=0;
ZU_DEBUGSOURCE=0;
ZU_DEBUGINENABLE=0;
ZU_DEBUGFILE='';
ZU_DEBUGOUTENABLE=0;
ZU_WIDTH=1024;
ZU_HEIGHT=1024;
ZU_XOFFSET=0;
ZU_YOFFSET=0;
ZU_FORMAT=3;
ZU_BITALIGNMENT=1;
ZU_CUSTOM_BIT_SHIFT_RIGHT=0;
ZU_CAMERASIMULATOR_ENABLE=0;
ZU_CAMERASIMULATOR_WIDTH=1024;
ZU_CAMERASIMULATOR_LINE_GAP=0;
ZU_CAMERASIMULATOR_HEIGHT=1024;
ZU_CAMERASIMULATOR_FRAME_GAP=0;
ZU_CAMERASIMULATOR_PATTERN=3;
ZU_CAMERASIMULATOR_PATTERN_OFFSET=0;
ZU_CAMERASIMULATOR_ROLL=1;
ZU_CAMERASIMULATOR_SELECT_MODE=2;
ZU_CAMERASIMULATOR_PIXEL_FREQUENCY=2500;
ZU_CAMERASIMULATOR_LINERATE=2441406.25;
ZU_CAMERASIMULATOR_FRAMERATE=9.99986176191;
ZU_CAMERASIMULATOR_TRIGGER_MODE=0;
ZU_AREATRIGGERMODE=1;
ZU_TRIGGERSTATE=2;
ZU_TRIGGER_FRAMESPERSECOND=8;
ZU_TRIGGERIN_DEBOUNCE=0.0096;
ZU_TRIGGERIN_SRC=16;
ZU_TRIGGERIN_POLARITY=0;
ZU_TRIGGERIN_DOWNSCALE=1;
ZU_TRIGGERIN_DOWNSCALE_PHASE=0;
ZU_TRIGGERIN_STATS_SOURCE=16;
ZU_TRIGGERIN_STATS_POLARITY=0;
ZU_TRIGGER_MULTIPLY_PULSES=1;
ZU_TRIGGERQUEUE_MODE=0;
ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE=1;
ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE_PHASE=0;
ZU_TRIGGER_PULSEFORMGEN0_DELAY=0.0032;
ZU_TRIGGER_PULSEFORMGEN0_WIDTH=4;
ZU_TRIGGER_PULSEFORMGEN1_DOWNSCALE=1;
ZU_TRIGGER_PULSEFORMGEN1_DOWNSCALE_PHASE=0;
ZU_TRIGGER_PULSEFORMGEN1_DELAY=0.0032;
ZU_TRIGGER_PULSEFORMGEN1_WIDTH=4;
ZU_TRIGGER_PULSEFORMGEN2_DOWNSCALE=1;
ZU_TRIGGER_PULSEFORMGEN2_DOWNSCALE_PHASE=0;
ZU_TRIGGER_PULSEFORMGEN2_DELAY=0.0032;
ZU_TRIGGER_PULSEFORMGEN2_WIDTH=4;
ZU_TRIGGER_PULSEFORMGEN3_DOWNSCALE=1;
ZU_TRIGGER_PULSEFORMGEN3_DOWNSCALE_PHASE=0;
ZU_TRIGGER_PULSEFORMGEN3_DELAY=0.0032;
ZU_TRIGGER_PULSEFORMGEN3_WIDTH=4;
ZU_TRIGGERCAMERA_OUT_SELECT=0;
ZU_TRIGGEROUT_SELECT_FRONT_GPO_0=60;
ZU_TRIGGEROUT_SELECT_FRONT_GPO_1=61;
ZU_TRIGGEROUT_STATS_SOURCE=0;
)";

TEST_F(ConfigFile, ASaveWritesTheLinesOfTheFormatAndTheRuntimesSectionBehind)
{
    Grabber fg;
    ASSERT_NE(fg.get(), nullptr);
    const auto path = dir_.path() / "fresh.mcf";
    EXPECT_EQ(fg.saved(path), freshFile);
    const std::string whole = readAll(path);
    EXPECT_NE(whole.find("\n[tavrik5]\nFileName='"), std::string::npos) << whole;

    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "fresh.mfs")) << "the field parameters beside it";

    // Names the format refuses: nothing is created, and the one record is
    // the applet's own, which names the rule: the runtime adds none.
    {
        zarnex::testing::LogRecords records;
        EXPECT_EQ(Zu_saveConfig(fg.get(), (dir_.path() / "upper.MCF").c_str()), -5001);
        EXPECT_EQ(Zu_getLastErrorNumber(fg.get()), -5001);
        EXPECT_EQ(records.failures(), std::vector<std::string>{});
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "upper.MCF"));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "upper.mfs"));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "upper.MCF.mfs"));
    EXPECT_EQ(Zu_saveConfig(fg.get(), (dir_.path() / "missing" / "a.mcf").c_str()), -5001);
    // ".mcf" inside the name is enough; the field parameters go to the name with ".mfs" appended.
    EXPECT_EQ(Zu_saveConfig(fg.get(), (dir_.path() / "kept.mcf.bak").c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "kept.mcf.bak.mfs"));
}

// Every port key a load reads, with a valid value other than the one in the
// file it edits (saved below: the region 512 x 256 at 64, 32, the camera
// simulator in frame-rate mode at 20 Hz with 512 x 1024 pixels). The
// simulator goes to the pixel-frequency mode, where every one of its keys
// counts: 800 of the 2000 pixels of its sequence active make 1000 MHz, lines
// of 256 + 64 pixels 3125000 Hz, frames of 512 + 16 lines 5918.56 Hz.
const std::pair<const char*, const char*> edits[] = {
    {"ZU_TIMEOUT", "77"},
    {"ZU_PIXELFORMAT", "258"},
    {"ZU_CXP_TRIGGER_PACKET_MODE", "1"},
    {"ZU_DEBUGFILE", "'debug.raw'"},
    {"ZU_WIDTH", "256"},
    {"ZU_HEIGHT", "128"},
    {"ZU_XOFFSET", "16"},
    {"ZU_YOFFSET", "8"},
    {"ZU_FORMAT", "1"},
    {"ZU_BITALIGNMENT", "2"},
    {"ZU_CUSTOM_BIT_SHIFT_RIGHT", "1"},
    {"ZU_CAMERASIMULATOR_ENABLE", "1"},
    {"ZU_CAMERASIMULATOR_WIDTH", "256"},
    {"ZU_CAMERASIMULATOR_LINE_GAP", "64"},
    {"ZU_CAMERASIMULATOR_HEIGHT", "512"},
    {"ZU_CAMERASIMULATOR_FRAME_GAP", "16"},
    {"ZU_CAMERASIMULATOR_PATTERN", "1"},
    {"ZU_CAMERASIMULATOR_PATTERN_OFFSET", "7"},
    {"ZU_CAMERASIMULATOR_ROLL", "0"},
    {"ZU_CAMERASIMULATOR_SELECT_MODE", "0"},
    {"ZU_CAMERASIMULATOR_PIXEL_FREQUENCY", "1000"},
    {"ZU_CAMERASIMULATOR_LINERATE", "3125000"},
    {"ZU_CAMERASIMULATOR_FRAMERATE", "5918.56060606"},
    {"ZU_CAMERASIMULATOR_TRIGGER_MODE", "9"},
    {"ZU_AREATRIGGERMODE", "4"},
    {"ZU_TRIGGERSTATE", "0"},
    {"ZU_TRIGGER_FRAMESPERSECOND", "12.5"},
    {"ZU_TRIGGERIN_DEBOUNCE", "0.0192"},
    {"ZU_TRIGGERIN_SRC", "17"},
    {"ZU_TRIGGERIN_POLARITY", "1"},
    {"ZU_TRIGGERIN_DOWNSCALE", "3"},
    {"ZU_TRIGGERIN_DOWNSCALE_PHASE", "2"},
    {"ZU_TRIGGERIN_STATS_SOURCE", "18"},
    {"ZU_TRIGGERIN_STATS_POLARITY", "1"},
    {"ZU_TRIGGER_MULTIPLY_PULSES", "4"},
    {"ZU_TRIGGERQUEUE_MODE", "1"},
    {"ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE", "2"},
    {"ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE_PHASE", "1"},
    {"ZU_TRIGGER_PULSEFORMGEN0_DELAY", "1.6"},
    {"ZU_TRIGGER_PULSEFORMGEN0_WIDTH", "8"},
    {"ZU_TRIGGER_PULSEFORMGEN1_DOWNSCALE", "3"},
    {"ZU_TRIGGER_PULSEFORMGEN1_DOWNSCALE_PHASE", "2"},
    {"ZU_TRIGGER_PULSEFORMGEN1_DELAY", "3.2"},
    {"ZU_TRIGGER_PULSEFORMGEN1_WIDTH", "9.6"},
    {"ZU_TRIGGER_PULSEFORMGEN2_DOWNSCALE", "4"},
    {"ZU_TRIGGER_PULSEFORMGEN2_DOWNSCALE_PHASE", "3"},
    {"ZU_TRIGGER_PULSEFORMGEN2_DELAY", "4.8"},
    {"ZU_TRIGGER_PULSEFORMGEN2_WIDTH", "11.2"},
    {"ZU_TRIGGER_PULSEFORMGEN3_DOWNSCALE", "5"},
    {"ZU_TRIGGER_PULSEFORMGEN3_DOWNSCALE_PHASE", "4"},
    {"ZU_TRIGGER_PULSEFORMGEN3_DELAY", "6.4"},
    {"ZU_TRIGGER_PULSEFORMGEN3_WIDTH", "12.8"},
    {"ZU_TRIGGERCAMERA_OUT_SELECT", "1"},
    {"ZU_TRIGGEROUT_SELECT_FRONT_GPO_0", "52"},
    {"ZU_TRIGGEROUT_SELECT_FRONT_GPO_1", "5"},
    {"ZU_TRIGGEROUT_STATS_SOURCE", "3"},
};

// The keys a save writes and a load does not read: values the design
// reports (link, counters, debug switches, the simulator's active pixels).
const std::set<std::string> reportedKeys = {
    "ZU_CXP_STATUS",     "ZU_TRIGGER_EVENT_COUNT", "ZU_TRIGGER_ACKNOWLEDGEMENT_COUNT", "ZU_TRIGGER_WAVE_VIOLATION",
    "ZU_DEBUGSOURCE",    "ZU_DEBUGINENABLE",       "ZU_DEBUGOUTENABLE",               "ZU_CAMERASIMULATOR_ACTIVE",
    "ZU_CAMERASIMULATOR_PASSIVE",
};

// The keys of a file's port section, in their order.
std::vector<std::string> portKeys(const std::string& text)
{
    std::vector<std::string> keys;
    std::istringstream lines(text.substr(text.find("[Port A]\n") + 9));
    for (std::string line; std::getline(lines, line) && !line.empty() && line[0] != '[';)
        keys.push_back(line.substr(0, line.find('=')));
    return keys;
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
        ASSERT_EQ(fg.set(ZU_CAMERASIMULATOR_WIDTH, 512), 0);
        ASSERT_EQ(fg.setDouble(ZU_CAMERASIMULATOR_FRAMERATE, 20.0), 0);
        saved = fg.saved(first);
    }
    // 20 Hz of 1024 lines: lines of 15259 ticks.
    for (const char* line : {"\nZU_CAMERASIMULATOR_WIDTH=512;\n", "\nZU_CAMERASIMULATOR_FRAMERATE=19.9997235238;\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << saved;

    // The table holds every key the load reads, and each is in the file.
    std::set<std::string> tabled;
    for (const auto& [key, value] : edits)
        tabled.insert(key);
    for (const std::string& key : portKeys(saved))
        EXPECT_TRUE(tabled.count(key) + reportedKeys.count(key) == 1) << key;
    std::string edited = saved;
    for (const auto& [key, value] : edits) {
        const std::string before = edited;
        edited = withLine(edited, key, std::string(key) + "=" + value + ";");
        EXPECT_NE(edited, before) << key << ": no line, or the value it had";
    }
    // In the pixel-frequency mode the save reports the active and passive pixels.
    edited = withLine(edited, "ZU_CAMERASIMULATOR_TRIGGER_MODE",
                      "ZU_CAMERASIMULATOR_TRIGGER_MODE=9;\nZU_CAMERASIMULATOR_ACTIVE=800;\n"
                      "ZU_CAMERASIMULATOR_PASSIVE=1200;");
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

    // "line N (text)" of the first line of the text that is line, as the
    // applet's record names it.
    const auto lineOf = [](const std::string& text, const std::string& line) {
        const size_t at = ("\n" + text).find("\n" + line + "\n");
        if (at == std::string::npos)
            return std::string("(no such line: ") + line + ")";
        return "line " + std::to_string(std::count(text.begin(), text.begin() + at, '\n') + 1) + " (" + line + ")";
    };
    // The text with blanks before the key's line.
    const auto indented = [](const std::string& text, const std::string& key) {
        return std::regex_replace(text, std::regex("(^|\n)" + key + "="), "$1  " + key + "=",
                                  std::regex_constants::format_first_only);
    };
    const std::string port = " is missing from section [Port A]";
    const std::string other = withLine(valid, "Typ", "Typ='Acq_SingleCXP';");
    const std::string unquoted = withLine(valid, "Typ", "Typ=Zarnex_A1;");
    const std::string noHeader = valid.substr(valid.find('\n') + 1);
    const std::string comma = withLine(valid, "ZU_TRIGGERIN_DEBOUNCE", "ZU_TRIGGERIN_DEBOUNCE=1,5;");
    const std::string wide = withLine(valid, "ZU_WIDTH", "ZU_WIDTH='wide';");
    const std::string high = withLine(valid, "ZU_HEIGHT", "ZU_HEIGHT=4294967296;");
    const std::string typIndented = indented(valid, "Typ");
    const std::string widthIndented = indented(valid, "ZU_WIDTH");
    const std::string vendorIndented = indented(valid, "Hersteller");

    struct Case {
        const char* name;
        std::string text;
        int32_t result;
        std::string says;         // the applet's record after "Configuration file <path> not loaded: "
        const char* detail = "";  // after the runtime's error text: what the header lacks
    };
    const std::vector<Case> cases = {
        {"other applet", other, -5000,
         lineOf(other, "Typ='Acq_SingleCXP';") + " does not name this applet: Typ='Zarnex_A1';"},
        {"applet name unquoted", unquoted, -5000,
         lineOf(unquoted, "Typ=Zarnex_A1;") + " does not name this applet: Typ='Zarnex_A1';"},
        {"no vendor", withLine(valid, "Hersteller", ""), -5000, "Hersteller is missing", " (Hersteller is missing)"},
        {"no active port", withLine(valid, "AktivePort", ""), -5000, "AktivePort is missing from section [Kamerasektion]"},
        {"no header section", noHeader, -5000,
         "AktivePort is missing from section [Kamerasektion]: " + lineOf(noHeader, "AktivePort=0;") +
             " holds it where it is not read (outside its section, or without a value)"},
        {"no port section", valid.substr(0, valid.find("[Port A]")), -5000, "ZU_TIMEOUT" + port},
        {"first port key missing", withLine(valid, "ZU_TIMEOUT", ""), -5000, "ZU_TIMEOUT" + port},
        {"last port key missing", withLine(valid, "ZU_TRIGGEROUT_STATS_SOURCE", ""), -5000,
         "ZU_TRIGGEROUT_STATS_SOURCE" + port},
        {"applied-only key missing", withLine(valid, "ZU_TRIGGERSTATE", ""), -5000, "ZU_TRIGGERSTATE" + port},
        {"text for a number", wide, -5000, lineOf(wide, "ZU_WIDTH='wide';") + ": ZU_WIDTH takes a whole number of 32 bits"},
        {"decimal comma", comma, -5000,
         lineOf(comma, "ZU_TRIGGERIN_DEBOUNCE=1,5;") + ": ZU_TRIGGERIN_DEBOUNCE takes a number with a decimal point"},
        {"number out of range", high, -5000,
         lineOf(high, "ZU_HEIGHT=4294967296;") + ": ZU_HEIGHT takes a whole number of 32 bits"},
        // A key after blanks is no key of the applet's reader: its line is named.
        {"indented applet name", typIndented, -5000,
         "Typ is missing: " + lineOf(typIndented, "  Typ='Zarnex_A1';") + " holds it after blanks, and a key begins its line"},
        {"indented vendor", vendorIndented, -5000,
         "Hersteller is missing: " + lineOf(vendorIndented, "  Hersteller='" + valueOf(valid, "Hersteller") + "';") +
             " holds it after blanks, and a key begins its line"},
        {"indented port key", widthIndented, -5000,
         "ZU_WIDTH" + port + ": " + lineOf(widthIndented, "  ZU_WIDTH=640;") +
             " holds it after blanks, and a key begins its line"},
        {"truncated", valid.substr(0, valid.size() / 2), -5000, ""},
        {"empty", "", -5000, "Hersteller is missing", " (Hersteller is missing)"},
        // Accepted: what the reader does not look at.
        {"status keys absent", withLine(withLine(valid, "ZU_DEBUGSOURCE", ""), "ZU_DEBUGINENABLE", ""), 0, ""},
        {"other sections and keys", "[Other]\nZU_WIDTH=1;\n" + valid + "\n[Unknown]\nX=1;\n", 0, ""},
        {"keys in another order", portStart + withLine(valid.substr(portStart.size()), "ZU_TIMEOUT", "") +
                                      "ZU_TIMEOUT=1000000;\n", 0, ""},
    };
    // A refused file leaves one error record: the applet's, which says what
    // to change (the key, and the line that holds it), once however often the
    // runtime tries (the runtime writes none for the applet's -5000); no
    // handler ran, so no other record of the applet. Other failures have the
    // runtime's one record.
    const auto load = [&](const std::filesystem::path& path, int32_t result, const char* name,
                          const std::string& says = "", const char* detail = "") {
        zarnex::testing::LogRecords records;
        EXPECT_EQ(Zu_loadConfig(fg.get(), path.c_str()), result) << name;
        EXPECT_EQ(Zu_getLastErrorNumber(fg.get()), result) << name;
        std::vector<std::string> failures;
        if (result != 0 && result != -5000)
            failures.push_back(std::string("Failed to load parameters from config file: ") +
                               Zu_getErrorDescription(fg.get(), result) + detail);
        EXPECT_EQ(records.failures(), failures) << name;
        EXPECT_EQ(records.applet(), std::vector<std::string>{}) << name;
        const std::vector<std::string> errors = records.of("quon.wrapper.", 5);
        if (result != -5000) {
            EXPECT_EQ(errors, std::vector<std::string>{}) << name;
            return;
        }
        const std::string start = "Configuration file " + path.string() + " not loaded: ";
        ASSERT_EQ(errors.size(), 1u) << name << ": one failure, one record";
        ASSERT_EQ(errors[0].rfind(start, 0), 0u) << name << ": " << errors[0];
        if (!says.empty())
            EXPECT_EQ(errors[0].substr(start.size()), says) << name;
        else
            EXPECT_GT(errors[0].size(), start.size()) << name;
    };
    for (const Case& c : cases) {
        const auto path = dir_.path() / "case.mcf";
        writeAll(path, c.text);
        load(path, c.result, c.name, c.says, c.detail);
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

// The writable parameters that a saved configuration leaves out, as
// docs/configuration-files.md names them: the runtime's stop time-out, the
// debug port and the debug writes, and the commands that act when written and
// hold no setting. (Field parameters go to the .mfs file.)
TEST_F(ConfigFile, LeavesOutTheWritableParametersTheReadmeNames)
{
    Grabber fg;
    ASSERT_NE(fg.get(), nullptr);
    const std::string file = "\n" + fg.saved(dir_.path() / "all.mcf");
    constexpr int32_t dataTypeProperty = 1, accessProperty = 9;
    std::set<std::string> leftOut;
    for (int32_t i = 0; i < Zu_getNrOfParameter(fg.get()); ++i) {
        const int32_t id = Zu_getParameterId(fg.get(), i);
        const char* name = Zu_getParameterName(fg.get(), i);
        char text[64];
        int32_t length = sizeof text;
        ASSERT_EQ(Zu_getParameterPropertyEx(fg.get(), id, accessProperty, 0, text, &length), 0) << name;
        const long access = std::strtol(text, nullptr, 0);
        length = sizeof text;
        ASSERT_EQ(Zu_getParameterPropertyEx(fg.get(), id, dataTypeProperty, 0, text, &length), 0) << name;
        const bool field = (std::strtol(text, nullptr, 0) & 0x1000) != 0;
        if ((access & 0x2) && !field && file.find("\n" + std::string(name) + "=") == std::string::npos)
            leftOut.insert(name);
    }
    const std::set<std::string> readme = {
        "ZU_APC_STOP_TIMEOUT", "ZU_CXP_DEBUG_PORT", "ZU_DEBUGINSERT", "ZU_DEBUGWRITEPIXEL", "ZU_DEBUGWRITEFLAG",
        "ZU_DEBUGSAVECONFIG", "ZU_SENDSOFTWARETRIGGER", "ZU_TRIGGER_EXCEEDED_PERIOD_LIMITS_CLEAR",
        "ZU_TRIGGERIN_STATS_PULSECOUNT_CLEAR", "ZU_TRIGGERIN_STATS_MINMAXFREQUENCY_CLEAR",
        "ZU_TRIGGEROUT_STATS_PULSECOUNT_CLEAR", "ZU_MISSING_CAMERA_FRAME_RESPONSE_CLEAR"};
    EXPECT_EQ(leftOut, readme);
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
    if (name.empty()) {
        QUON_SKIP_WITHOUT_PROGRAM("localedef");
        GTEST_SKIP() << "localedef made no locale with a decimal comma here";
    }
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
