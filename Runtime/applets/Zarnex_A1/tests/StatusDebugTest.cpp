// After opening: the defaults every adjustable parameter reads back, the
// buffer status, link and identity values against the design, and the
// debug entry the design lists, through the runtime on simulated board 0.
#include "AppletGrabber.h"
#include "AppletTestSupport.h"
#include "TempDir.h"

#include <tavrik5_errors.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace {

using zarnex::testing::AppletGrabber;

// Status, link and identity values. Some read as numbers and others as text, so each test picks
// read or readText to match.
constexpr int32_t ZU_TIMEOUT = 600, ZU_FILLLEVEL = 110086, ZU_OVERFLOW = 110087, ZU_CAMSTATUS = 2000,
                  ZU_CAMSTATUS_EXTENDED = 2050, ZU_CXP_STATUS = 200450, ZU_CXP_TRIGGER_PACKET_MODE = 200369,
                  ZU_CXP_DEBUG_PORT = 200456, ZU_APPLET_ID = 24010, ZU_APPLET_BUILD_TIME = 24011,
                  ZU_HAP_FILE = 24108, ZU_GENTL_INFO_VERSION = 910000, ZU_GENTL_INFO_IGNOREZUFORMAT = 910001;
// The debug settings work on the entry chosen by ZU_DEBUGSOURCE, and their values land in the
// design under Debug_Camera.
constexpr int32_t ZU_DEBUGSOURCE = 900001, ZU_DEBUGSOURCENAME = 900006, ZU_DEBUGFILE = 900000,
                  ZU_DEBUGINENABLE = 900002, ZU_DEBUGOUTENABLE = 900004, ZU_DEBUGINSERT = 900003,
                  ZU_DEBUGWRITEPIXEL = 900010, ZU_DEBUGWRITEFLAG = 900011, ZU_DEBUGOUTXPOS = 900007,
                  ZU_DEBUGOUTYPOS = 900008, ZU_DEBUGOUTPIXEL = 900009, ZU_DEBUGREADY = 900012,
                  ZU_DEBUGSAVECONFIG = 900013;

// One runtime for the suite and a new grabber in each test, so a changed time-out or debug switch
// does not reach the next test.
class StatusDebug : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Zu_InitLibraries(nullptr), 0); }
    static void TearDownTestSuite() { Zu_FreeLibraries(); }
};

TEST_F(StatusDebug, DefaultsReadBackAfterOpening)
{
    AppletGrabber g;
    ASSERT_NE(g.get(), nullptr);
    const struct {
        int32_t id, value;
    } defaults[] = {
        {ZU_TIMEOUT, 1000000}, {ZU_CXP_DEBUG_PORT, 0}, {200368, 257}, {ZU_CXP_TRIGGER_PACKET_MODE, 0},
        {100, 1024}, {200, 1024}, {300, 0}, {400, 0}, {700, 3}, {4010, 1}, {200396, 0},
        {30099, 0}, {200326, 3}, {200356, 0}, {200327, 1}, {200328, 2}, {200355, 0},
        // The simulator's geometry starts from the values of the design probe.
        {30102, 1024}, {200322, 1024}, {30105, 0}, {200325, 0},
    };
    // EXPECT and not ASSERT, so one run lists each default that differs, by its id.
    for (const auto& d : defaults)
        EXPECT_EQ(g.read(d.id), d.value) << d.id;
    EXPECT_EQ(g.readText(ZU_DEBUGFILE), "");
    // The tolerance is needed because the line period is a whole number of blocks: 10 frames per
    // second come back as about 9.99986.
    EXPECT_NEAR(g.readDouble(200352), 10.0, 1e-3);  // the probe's frame rate, in the frame-rate mode
    // What the defaults wrote into the design.
    EXPECT_EQ(g.design("CameraSimulator_Enable_SelectSource"), 0);
    EXPECT_EQ(g.design("CameraSimulator_ControlPixelClock_Mode"), 1);
    // 10 frames of 1024 lines are 10240 lines per second; 312.5e6 blocks per second over 10240 is
    // 30517.58, rounded to 30518.
    EXPECT_EQ(g.design("CameraSimulator_PixelFrequency_SequenceLength_ImageWidth"), 30518);
    EXPECT_EQ(g.design("CameraSimulator_Y_Divisor"), 256);
    EXPECT_EQ(g.design("CameraSimulator_Frame_Divisor"), 256);
    EXPECT_EQ(g.design("Buffer_0_XLength"), 1024);
    EXPECT_EQ(g.design("OutputFormat_DynamicShift_Shift_Value"), 8);
    // The probe cleared the trigger pulse generators.
    EXPECT_EQ(g.design("Device1_Process1_Trigger_TriggerCam0_PulseFormGenerators_Clear_Mode"), 0);
    EXPECT_EQ(g.design("Device1_Process1_Trigger_TriggerCam0_Generators_ClearQueuePulse_Mode"), 1);
    ASSERT_NE(g.node(30106), nullptr);
    // The maximum is known although the frequency itself cannot be set in the frame-rate mode that
    // the opening selects.
    EXPECT_DOUBLE_EQ(g.node(30106)->value.dbl.maximum, 2500.0);
}

TEST_F(StatusDebug, WithoutDefaultsTheDesignKeepsItsSettings)
{
    // The argument 1 opens the applet without applying its defaults.
    AppletGrabber g(1);
    ASSERT_NE(g.get(), nullptr);
    // The defaults would have written 1 and 30518 here, so 0 and 2000 show that the design was
    // left as loaded.
    EXPECT_EQ(g.design("CameraSimulator_ControlPixelClock_Mode"), 0);
    EXPECT_EQ(g.design("CameraSimulator_PixelFrequency_SequenceLength_ImageWidth"), 2000);
    // The probe ran all the same.
    ASSERT_NE(g.node(30106), nullptr);
    // The probe supplies this maximum, which makes it the sign that the probe ran without the
    // defaults too.
    EXPECT_DOUBLE_EQ(g.node(30106)->value.dbl.maximum, 2500.0);
    EXPECT_EQ(g.readText(ZU_DEBUGSOURCENAME), "Camera");
}

TEST_F(StatusDebug, BufferStatusFollowsTheDesign)
{
    AppletGrabber g;
    // The rows sit on both sides of each threshold. The top two bits of the word count the
    // quarters reached: 0x40 from 25, 0x80 from 50, 0xC0 from 75, where 100 stays at the last
    // step. An overflow adds 0x20 and lifts the level to 100, so a fill of 10 gives 0xC1 + 0x20 =
    // 0xE1.
    const struct {
        uint32_t fill, overflow;
        int32_t level, word;
    } rows[] = {
        {0, 0, 0, 0x01},   {24, 0, 24, 0x01}, {25, 0, 25, 0x41}, {49, 0, 49, 0x41},
        {50, 0, 50, 0x81}, {74, 0, 74, 0x81}, {75, 0, 75, 0xC1}, {100, 0, 100, 0xC1},
        {10, 1, 100, 0xE1},  // an overflow counts as a full buffer
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.fill) + "% overflow " + std::to_string(r.overflow));
        // The values change in the design while the applet is open, so each read has to fetch them
        // anew; a value kept from the previous row would fail here.
        g.update("Buffer_0_DRAM_FillLevel", r.fill);
        g.update("Overflow_OverflowOccurred", r.overflow);
        EXPECT_EQ(g.read(ZU_FILLLEVEL), r.level);
        EXPECT_EQ(g.read(ZU_OVERFLOW), r.overflow);
        EXPECT_EQ(g.read(ZU_CAMSTATUS_EXTENDED), r.word);
        // The plain status stays 1 in each row; fill level and overflow show in the extended word
        // alone.
        EXPECT_EQ(g.read(ZU_CAMSTATUS), 1);
    }
    g.update("Camera_Camera_Status", 5);
    EXPECT_EQ(g.read(ZU_CXP_STATUS), 5);
    // Status values refuse a set with the code for not available, whatever the value, and that
    // holds for the text parameter ZU_APPLET_ID as well.
    for (int32_t id : {ZU_FILLLEVEL, ZU_OVERFLOW, ZU_CAMSTATUS, ZU_CAMSTATUS_EXTENDED, ZU_CXP_STATUS, ZU_APPLET_ID})
        EXPECT_EQ(g.set(id, 1), ZU_ERR_NOT_AVAILABLE) << id;
}

TEST_F(StatusDebug, TimeoutLinkSwitchesAndIdentity)
{
    AppletGrabber g;
    // Both ends of the range are closed: 2 is the smallest value accepted and 2147483646 the
    // largest, so 1 and 2147483647 lie just outside. The default of 1000000 has to survive each
    // refusal.
    for (int32_t refused : {0, 1, 2147483647, -1}) {
        EXPECT_EQ(g.set(ZU_TIMEOUT, refused), ZU_ERR_VALUE_OUT_OF_RANGE) << refused;
        EXPECT_EQ(g.read(ZU_TIMEOUT), 1000000);
    }
    EXPECT_EQ(g.set(ZU_TIMEOUT, 2), 0);
    EXPECT_EQ(g.read(ZU_TIMEOUT), 2);
    EXPECT_EQ(g.set(ZU_TIMEOUT, 2147483646), 0);

    EXPECT_EQ(g.set(ZU_CXP_TRIGGER_PACKET_MODE, 1), 0);
    EXPECT_EQ(g.design("Camera_TxTrigger_TxTriggerPacketMode"), 1);
    EXPECT_EQ(g.set(ZU_CXP_DEBUG_PORT, 1), 0);
    EXPECT_EQ(g.design("CXPDebugPort_SelectDebugPort_SelectSource"), 1);
    EXPECT_EQ(g.set(ZU_CXP_DEBUG_PORT, 2), ZU_ERR_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(g.set(ZU_CXP_TRIGGER_PACKET_MODE, -1), ZU_ERR_VALUE_OUT_OF_RANGE);
    // The port was set to 1 before the refused 2, so a set that wrote first and checked afterwards
    // would leave 2 in one of these two places.
    EXPECT_EQ(g.read(ZU_CXP_DEBUG_PORT), 1);
    EXPECT_EQ(g.design("CXPDebugPort_SelectDebugPort_SelectSource"), 1);

    // Checked twice: against the design, so that applet and design agree, and then against the
    // fixed id, so that a change made to both is noticed too.
    EXPECT_EQ(g.readText(ZU_APPLET_ID), g.designText("AppletProperties_AppletUid"));
    EXPECT_EQ(g.readText(ZU_APPLET_ID), "3f6c2a1e-8d4b-4e97-a0c5-7b19d2e64f83");
    EXPECT_EQ(g.readText(ZU_APPLET_BUILD_TIME), "2026-12-01 08:00:00");
    EXPECT_EQ(g.readText(ZU_HAP_FILE), "Zarnex_A1.hap");
    EXPECT_EQ(g.readText(ZU_GENTL_INFO_VERSION), "1.5");
    EXPECT_EQ(g.readText(ZU_GENTL_INFO_IGNOREZUFORMAT), "0");
}

// The design lists one monitoring entry, "Camera", under Debug_Camera.
TEST_F(StatusDebug, DebugEntryOfTheDesign)
{
    AppletGrabber g;
    // The design has one entry, so index 0 is the only valid source and 1 is already past the end.
    EXPECT_EQ(g.set(ZU_DEBUGSOURCE, 1), ZU_ERR_VALUE_OUT_OF_RANGE);
    ASSERT_EQ(g.set(ZU_DEBUGSOURCE, 0), 0);
    EXPECT_EQ(g.readText(ZU_DEBUGSOURCENAME), "Camera");
    ASSERT_NE(g.node(ZU_DEBUGOUTENABLE), nullptr);
    EXPECT_EQ(g.node(ZU_DEBUGOUTENABLE)->access, 7u);

    ASSERT_EQ(g.setText(ZU_DEBUGFILE, "inject.tif"), 0);
    EXPECT_EQ(g.designText("Debug_Camera_DebugFile"), "inject.tif");
    EXPECT_EQ(g.readText(ZU_DEBUGFILE), "inject.tif");

    // Bit 0 the injection, bit 1 the output; each set keeps the other bit.
    const struct {
        int32_t id, value;
        int64_t mode;
    } switches[] = {{ZU_DEBUGINENABLE, 1, 1}, {ZU_DEBUGOUTENABLE, 1, 3}, {ZU_DEBUGINENABLE, 0, 2},
                    {ZU_DEBUGOUTENABLE, 0, 0}, {ZU_DEBUGOUTENABLE, 1, 2}};
    // The steps run in order on one mode word: 1 sets the injection, 3 adds the output, 2 drops
    // the injection, 0 drops the output and 2 sets the output alone. A set that wrote its own bit
    // without merging would give 2 instead of 3 at the second step.
    for (const auto& s : switches) {
        ASSERT_EQ(g.set(s.id, s.value), 0);
        EXPECT_EQ(g.design("Debug_Camera_OperationMode"), s.mode);
        EXPECT_EQ(g.read(ZU_DEBUGINENABLE), s.mode & 1);
        EXPECT_EQ(g.read(ZU_DEBUGOUTENABLE), (s.mode >> 1) & 1);
    }
    EXPECT_EQ(g.set(ZU_DEBUGINENABLE, 2), ZU_ERR_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(g.design("Debug_Camera_OperationMode"), 2);

    // The insert is a trigger and not a switch, so 1 is the one value it takes here and 0 is
    // refused.
    EXPECT_EQ(g.set(ZU_DEBUGINSERT, 0), ZU_ERR_VALUE_OUT_OF_RANGE);
    // Two passes show that each insert reaches the design. The flag is cleared in between, and a
    // set that skipped the write because the value was already 1 would leave 0 behind in the
    // second pass.
    for (int i = 0; i < 2; ++i) {
        const uint32_t zero = 0;
        // Cleared directly in the simulated design, because the applet refuses 0. This call takes
        // the full name with its device and process prefix.
        ASSERT_EQ(QuonSimDesignSetParamByName(g.get()->hapHandle, "Device1_Process0_Debug_Camera_Insert",
                                              ZU_PARAM_TYPE_UINT32_T, &zero), 0);
        EXPECT_EQ(g.set(ZU_DEBUGINSERT, 1), 0);
        EXPECT_EQ(g.design("Debug_Camera_Insert"), 1);
    }

    // A pixel has 57 usable bits: 2^57 is the first value refused and 2^57 - 1 the largest
    // accepted. Neither fits 32 bits, hence the typed calls with a 64-bit value.
    uint64_t pixel = uint64_t{1} << 57;
    EXPECT_EQ(Zu_setParameterWithType(g.get(), ZU_DEBUGWRITEPIXEL, &pixel, 0, ZU_PARAM_TYPE_UINT64_T),
              ZU_ERR_VALUE_OUT_OF_RANGE);
    pixel -= 1;
    ASSERT_EQ(Zu_setParameterWithType(g.get(), ZU_DEBUGWRITEPIXEL, &pixel, 0, ZU_PARAM_TYPE_UINT64_T), 0);
    EXPECT_EQ(static_cast<uint64_t>(g.design("Debug_Camera_Inject_WritePixel", ZU_PARAM_TYPE_UINT64_T)), pixel);
    uint64_t readBack = 0;
    ASSERT_EQ(Zu_getParameterWithType(g.get(), ZU_DEBUGWRITEPIXEL, &readBack, 0, ZU_PARAM_TYPE_UINT64_T), 0);
    EXPECT_EQ(readBack, pixel);

    EXPECT_EQ(g.set(ZU_DEBUGWRITEFLAG, 1), 0);
    EXPECT_EQ(g.design("Debug_Camera_Inject_WriteFlag"), 1);
    EXPECT_EQ(g.set(ZU_DEBUGWRITEFLAG, 2), ZU_ERR_VALUE_OUT_OF_RANGE);

    g.update("Debug_Camera_XPosition", 17);
    g.update("Debug_Camera_YPosition", 23);
    // 300 does not fit a byte; a read cut to 8 bits would give 44.
    g.update("Debug_Camera_PixelValue", 300);
    EXPECT_EQ(g.read(ZU_DEBUGOUTXPOS), 17);
    EXPECT_EQ(g.read(ZU_DEBUGOUTYPOS), 23);
    EXPECT_EQ(g.read(ZU_DEBUGOUTPIXEL), 300);
    EXPECT_EQ(g.read(ZU_DEBUGREADY), 1);
}

// The key and value of each line ("key=value;") of the design's section ("[Zarnex_A1]") of a
// saved text.
std::map<std::string, std::string> designLines(const std::string& text)
{
    std::map<std::string, std::string> lines;
    // Lines before the first section header are skipped, since inDesign starts false. If a key
    // appears twice, the later line wins.
    std::istringstream in(text);
    bool inDesign = false;
    for (std::string line; std::getline(in, line);) {
        // A header switches the section on or off; other lines count only inside the design's
        // section. The split is at the first '=', so a value may contain another one. The length
        // leaves out a closing semicolon if there is one: for "A=12;" it is 5 - 1 - 1 - 1 = 2,
        // which gives "12".
        if (!line.empty() && line[0] == '[')
            inDesign = line == "[Zarnex_A1]";
        else if (const size_t at = line.find('='); inDesign && at != std::string::npos)
            lines[line.substr(0, at)] = line.substr(at + 1, line.size() - at - 1 - (line.back() == ';'));
    }
    return lines;
}

// The design's value of parameter i as a save writes it.
std::string designValue(const AppletGrabber& g, int32_t i, int32_t type)
{
    // Type 6 is read as text into a zeroed buffer. The other types are widened to 64 bits and
    // written in decimal, which lets one comparison of strings serve them all.
    if (type == 6) {
        char text[512] = {};
        EXPECT_EQ(QuonSimDesignGetParam(g.get()->hapHandle, i, 6, text, sizeof text), 0) << i;
        return text;
    }
    uint64_t value = 0;
    // A failed read is reported but does not stop the test; the caller then compares with "0".
    EXPECT_EQ(QuonSimDesignGetParam(g.get()->hapHandle, i, ZU_PARAM_TYPE_UINT64_T, &value, sizeof value), 0) << i;
    return std::to_string(value);
}

// The debug save writes the design's configuration of this grabber: every
// value the design lets write, as the design holds it now.
TEST_F(StatusDebug, SaveConfigWritesTheDesignsSettings)
{
    AppletGrabber g;
    // Width and debug file are changed before the save, so a file written from the defaults would
    // show 1024 and an empty name.
    ASSERT_EQ(g.set(100, 512), 0);  // ZU_WIDTH
    ASSERT_EQ(g.setText(ZU_DEBUGFILE, "inject.tif"), 0);
    quon::testing::TempDir dir;
    const std::string file = (dir.path() / "debug.mcf").string();
    // Setting the file name is what triggers the save, so the file has to exist once this call
    // returns.
    ASSERT_EQ(g.setText(ZU_DEBUGSAVECONFIG, file.c_str()), 0);
    EXPECT_EQ(g.readText(ZU_DEBUGSAVECONFIG), file);
    const std::string saved = zarnex::testing::readAll(file);
    // The runtime's own section names the applet, so the file loads again.
    EXPECT_NE(saved.find("\n[tavrik5]\nFileName='Zarnex_A1';"), std::string::npos) << saved;
    std::map<std::string, std::string> lines = designLines(saved);
    // The header that names the design for reopening, and the design
    // runtime's own time-out, are no settings of the design.
    for (const char* key : {"Hersteller", "Version", "HapName", "ZU_TIMEOUT"})
        EXPECT_EQ(lines.erase(key), 1u) << key;
    EXPECT_EQ(lines["Device1_Process0_Buffer_0_XLength"], "512");
    // Text values stand without quotes in the design's section, unlike the applet name in the
    // runtime's own section.
    EXPECT_EQ(lines["Device1_Process0_Debug_Camera_DebugFile"], "inject.tif");
    size_t writable = 0;
    // No count is asked for; the list ends at the first index the design refuses.
    for (int32_t i = 0;; ++i) {
        QuonSimParamInfo info{};
        if (QuonSimDesignParamInfo(g.get()->hapHandle, i, &info) != 0)
            break;
        if (!(info.flags & QUON_SIM_PARAM_WRITABLE))
            continue;
        ++writable;
        // Indexing the map adds an empty entry if the file has no such line, so a missing number
        // shows here as a mismatch. After the loop each writable name is in the map, whether it
        // was saved or not.
        EXPECT_EQ(lines[info.fullName], designValue(g, i, info.type)) << info.fullName;
    }
    // Guards against an empty listing, with which the loop above would check nothing.
    EXPECT_GT(writable, 50u);
    // Any entry beyond the writable ones must come from the file. This works only because the
    // header keys were erased before the count.
    EXPECT_EQ(lines.size(), writable) << "lines of values the design does not let write";
}

}  // namespace
