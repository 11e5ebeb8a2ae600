// Configuration files of Zarnex_A1 as far as the simulated board: a grabber
// set up through its parameters and one that loaded the saved file hold the
// same design values and make the same frames, the companion field-parameter
// file carries the applet's field parameters, and the field-parameter
// exports work on them.
#include "AppletTestSupport.h"
#include "TriggerTestSupport.h"

#include <quon_field_parameter.h>
#include <tavrik5_errors.h>

#include <filesystem>
#include <fstream>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

using namespace zarnex::testing;

namespace {

// Every writable value of the design by its path (texts left out).
std::map<std::string, double> designValues(Zu_Struct_s* fg)
{
    std::map<std::string, double> values;
    for (int32_t i = 0;; ++i) {
        QuonSimParamInfo info{};
        if (QuonSimDesignParamInfo(fg->hapHandle, i, &info) != 0)
            break;
        if (!(info.flags & QUON_SIM_PARAM_WRITABLE) || info.type == 6)
            continue;
        double v = 0;
        if (QuonSimDesignGetParam(fg->hapHandle, i, ZU_PARAM_TYPE_DOUBLE, &v, sizeof v) == 0)
            values[info.fullName] = v;
    }
    return values;
}

class ConfigDesign : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Zu_InitLibraries(nullptr), 0); }
    static void TearDownTestSuite() { Zu_FreeLibraries(); }
    quon::testing::TempDir dir_;
};

TEST_F(ConfigDesign, ALoadedGrabberHoldsTheDesignValuesOfTheSavedOne)
{
    const auto path = dir_.path() / "setup.mcf";
    std::map<std::string, double> configured;
    {
        TriggerGrabber a;
        ASSERT_NE(a.get(), nullptr);
        for (const auto& [id, value] : std::vector<std::pair<int32_t, int32_t>>{
                 {100, 256}, {200, 64}, {300, 32}, {400, 8}, {ZU_CAMERASIMULATOR_TRIGGER_MODE, 9},
                 {ZU_TRIGGERIN_SRC, 18}, {ZU_TRIGGERIN_POLARITY, 1}, {ZU_TRIGGERIN_DOWNSCALE, 3},
                 {ZU_TRIGGERIN_DOWNSCALE_PHASE, 1}, {ZU_TRIGGERIN_STATS_SOURCE, 19}, {ZU_TRIGGER_MULTIPLY_PULSES, 2},
                 {ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE + 4, 3}, {ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE_PHASE + 4, 2},
                 {ZU_TRIGGERCAMERA_OUT_SELECT, 51}, {ZU_TRIGGEROUT_SELECT_FRONT_GPO_0, 2},
                 {ZU_TRIGGEROUT_SELECT_FRONT_GPO_1, 5}, {ZU_TRIGGEROUT_STATS_SOURCE, 2}})
            ASSERT_EQ(a.set(id, value), 0) << id;
        for (const auto& [id, value] : std::vector<std::pair<int32_t, double>>{
                 {ZU_TRIGGER_FRAMESPERSECOND, 250.0}, {ZU_TRIGGERIN_DEBOUNCE, 0.5},
                 {ZU_TRIGGER_PULSEFORMGEN0_DELAY + 8, 100.0}, {ZU_TRIGGER_PULSEFORMGEN0_WIDTH + 12, 300.0}})
            ASSERT_EQ(a.setDouble(id, value), 0) << id;
        a.enter(SOFTWARE, SYNC_STOP);
        ASSERT_EQ(a.set(ZU_TRIGGERQUEUE_MODE, 1), 0);
        ASSERT_EQ(a.set(ZU_TRIGGERSTATE, ACTIVE), 0);
        ASSERT_EQ(Zu_saveConfig(a.get(), path.c_str()), 0) << Zu_getLastErrorDescription(a.get());
        configured = designValues(a.get());
    }
    TriggerGrabber b;
    ASSERT_NE(b.get(), nullptr);
    // The set-up is no start value: most of what it wrote differs from a fresh grabber.
    const std::map<std::string, double> fresh = designValues(b.get());
    ASSERT_EQ(fresh.size(), configured.size());
    int differing = 0;
    for (const auto& [name, value] : configured)
        differing += fresh.at(name) != value;
    EXPECT_GE(differing, 25);

    ASSERT_EQ(Zu_loadConfig(b.get(), path.c_str()), 0) << Zu_getLastErrorDescription(b.get());
    const std::map<std::string, double> loaded = designValues(b.get());
    for (const auto& [name, value] : configured)
        EXPECT_EQ(loaded.at(name), value) << name;

    // Frames as set up: a software pulse doubled by the multiplier, every
    // third pulse of generator 1 to the camera, the saved region.
    dma_mem* memory = Zu_AllocMemEx(b.get(), uint64_t{256} * 64 * 8, 8);
    ASSERT_NE(memory, nullptr);
    ASSERT_EQ(Zu_AcquireEx(b.get(), 0, -1, ZU_ACQ_STANDARD, memory), 0);
    ASSERT_EQ(Zu_sendSoftwareTriggerEx(b.get(), 0, 3), 0) << Zu_getLastErrorDescription(b.get());
    EXPECT_EQ(Zu_getLastPicNumberBlockingEx(b.get(), 2, 0, 5, memory), 2);
    EXPECT_TRUE(waitUntilSettled()) << "pulses still on their way";
    EXPECT_EQ(Zu_getLastPicNumberEx(b.get(), 0, memory), 2);
    size_t length = 0;
    EXPECT_EQ(Zu_getParameterEx(b.get(), ZU_TRANSFER_LEN, &length, 0, memory, 2), 0);
    EXPECT_EQ(length, 256u * 64u);
    EXPECT_EQ(b.read(ZU_TRIGGEROUT_STATS_PULSECOUNT), 6) << "the pulses of generator 2";
    Zu_stopAcquireEx(b.get(), 0, memory, 0);
    Zu_FreeMemEx(b.get(), memory);
}

// Settings that depend on each other (the generator's period and the pulse
// widths) load whatever the grabber held before.
TEST_F(ConfigDesign, ALoadDoesNotDependOnTheSettingsItReplaces)
{
    TriggerGrabber g;
    ASSERT_NE(g.get(), nullptr);
    const auto fast = dir_.path() / "fast.mcf";
    ASSERT_EQ(g.setDouble(ZU_TRIGGER_FRAMESPERSECOND, 1000.0), 0);
    const uint64_t fastPeriod = g.design("TriggerCam0_Generators_Generator_MinimumPeriod_Number");
    ASSERT_EQ(Zu_saveConfig(g.get(), fast.c_str()), 0);
    const std::string saved = readAll(fast);
    // Slow, with a pulse far longer than the saved period.
    ASSERT_EQ(g.setDouble(ZU_TRIGGER_FRAMESPERSECOND, 1.0), 0);
    ASSERT_EQ(g.setDouble(ZU_TRIGGER_PULSEFORMGEN0_WIDTH, 300000.0), 0);
    ASSERT_EQ(Zu_loadConfig(g.get(), fast.c_str()), 0);
    EXPECT_EQ(g.design("TriggerCam0_Generators_Generator_MinimumPeriod_Number"), fastPeriod);
    EXPECT_EQ(g.design("TriggerCam0_PulseFormGenerators_PulseFormGenerator0_Width_Width"), 1250u);
    const auto again = dir_.path() / "again.mcf";
    ASSERT_EQ(Zu_saveConfig(g.get(), again.c_str()), 0);
    EXPECT_EQ(readAll(again), saved);
}

// The one field section of an ".mfs" text for the port: its value, or NaN
// when the section is not there as the format writes it.
double sectionValue(const std::string& text, const std::string& name)
{
    const std::string head = "[" + name + ":0]\ntype=ZU_PARAM_TYPE_DOUBLE\nsize=1\ncontents={\\\n0:";
    const size_t at = text.find(head);
    if (at == std::string::npos)
        return std::nan("");
    return std::strtod(text.c_str() + at + head.size(), nullptr);
}

int sections(const std::string& text)
{
    int n = 0;
    for (size_t at = text.find("[ZU_"); at != std::string::npos; at = text.find("[ZU_", at + 1))
        ++n;
    return n;
}

double fieldValue(Zu_Struct_s* fg, int32_t id)
{
    double value = std::nan("");
    FieldParameterAccess access{ZU_PARAM_TYPE_DOUBLE, 0, 1, &value};
    EXPECT_EQ(Zu_getParameterWithType(fg, id, &access, 0, ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS), 0) << id;
    return value;
}

constexpr int32_t channelCurrent = 200350, channelVoltage = 200351;

// The applet's field parameters (the channel's current and voltage, read
// only) travel into the companion file of a configuration and into single
// field-parameter files; being read only, they are not loaded back.
TEST_F(ConfigDesign, FieldParametersGoToTheirFiles)
{
    TriggerGrabber g;
    ASSERT_NE(g.get(), nullptr);
    g.update("PortStatus_PoCXPCurrent", 250);  // mA
    const auto path = dir_.path() / "fields.mcf";
    ASSERT_EQ(Zu_saveConfig(g.get(), path.c_str()), 0) << Zu_getLastErrorDescription(g.get());
    const std::string companion = readAll(dir_.path() / "fields.mfs");
    EXPECT_EQ(sectionValue(companion, "ZU_SYSTEMMONITOR_CHANNEL_CURRENT"), 0.25) << companion;
    EXPECT_EQ(sectionValue(companion, "ZU_SYSTEMMONITOR_CHANNEL_VOLTAGE"), fieldValue(g.get(), channelVoltage))
        << companion;
    EXPECT_EQ(sections(companion), 2) << companion;
    g.update("PortStatus_PoCXPCurrent", 300);
    ASSERT_EQ(Zu_loadConfig(g.get(), path.c_str()), 0) << Zu_getLastErrorDescription(g.get());
    EXPECT_EQ(fieldValue(g.get(), channelCurrent), 0.3) << "the design's value, not the saved one";

    const auto single = dir_.path() / "current.mfs";
    ASSERT_EQ(Zu_saveFieldParameterToFile(g.get(), channelCurrent, 0, single.c_str()), 0)
        << Zu_getLastErrorDescription(g.get());
    g.update("PortStatus_PoCXPCurrent", 400);
    ASSERT_EQ(Zu_saveFieldParameterToFile(g.get(), channelCurrent, 0, single.c_str()), 0);
    const std::string text = readAll(single);
    EXPECT_EQ(sectionValue(text, "ZU_SYSTEMMONITOR_CHANNEL_CURRENT"), 0.4) << "the section replaced: " << text;
    EXPECT_EQ(sections(text), 1) << text;

    struct Refusal {
        const char* what;
        int32_t result;
    } refusals[] = {
        {"load of a read-only field", Zu_loadFieldParameterFromFile(g.get(), channelCurrent, 0, single.c_str())},
        {"save of a parameter that is no field", Zu_saveFieldParameterToFile(g.get(), 100, 0, single.c_str())},
        {"save on a port the applet has not", Zu_saveFieldParameterToFile(g.get(), channelVoltage, 1, single.c_str())},
    };
    for (const Refusal& r : refusals)
        EXPECT_EQ(r.result, ZU_ERR_INVALID_PARAMETER) << r.what;
    EXPECT_EQ(readAll(single), text);
}

}  // namespace
