// A configuration file restores what it saved, in each of the camera
// simulator's three timing modes: every key the load reads is set to a value
// other than its start value, the file saved, every value changed (the mode
// too), the file loaded, and each value read back as it was saved. And the
// debug parameter that saves the design's own configuration reports how the
// save went.
#include "AppletGrabber.h"
#include "AppletTestSupport.h"
#include "TempDir.h"

#include <tavrik5.h>
#include <tavrik5_params.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

enum class Kind { Int, Real, Text };
enum Modes : unsigned { PixelFrequency = 1, LineRate = 2, FrameRate = 4, AllModes = 7 };

// A key of the port section: the value set before the save and the one set
// after it, in the modes whose parameters take them (a rate or gap the mode
// does not use is read-only or held at 0 there; its value still has to come
// back).
struct Key {
    const char* name;
    int32_t id;
    Kind kind;
    const char* saved;
    const char* changed;
    unsigned modes = AllModes;
};

constexpr int32_t selectModeId = 200328;  // ZU_CAMERASIMULATOR_SELECT_MODE
constexpr int32_t triggerStateId = 300201;  // ZU_TRIGGERSTATE

// In the order of the file; the simulator's mode is set apart (first), the
// trigger state last (an active trigger system refuses some changes).
const std::vector<Key> keys = {
    {"ZU_TIMEOUT", 600, Kind::Int, "77", "88"},
    {"ZU_PIXELFORMAT", 200368, Kind::Int, "259", "258"},
    {"ZU_CXP_TRIGGER_PACKET_MODE", 200369, Kind::Int, "1", "0"},
    {"ZU_DEBUGFILE", 900000, Kind::Text, "saved.raw", "changed.raw"},
    {"ZU_WIDTH", 100, Kind::Int, "512", "320"},
    {"ZU_HEIGHT", 200, Kind::Int, "256", "240"},
    {"ZU_XOFFSET", 300, Kind::Int, "64", "16"},
    {"ZU_YOFFSET", 400, Kind::Int, "32", "8"},
    {"ZU_FORMAT", 700, Kind::Int, "22", "21"},
    {"ZU_BITALIGNMENT", 4010, Kind::Int, "2", "0"},
    {"ZU_CUSTOM_BIT_SHIFT_RIGHT", 200396, Kind::Int, "3", "1"},
    {"ZU_CAMERASIMULATOR_ENABLE", 30099, Kind::Int, "1", "0"},
    {"ZU_CAMERASIMULATOR_WIDTH", 30102, Kind::Int, "512", "1024"},
    {"ZU_CAMERASIMULATOR_LINE_GAP", 30105, Kind::Int, "64", "128", PixelFrequency},
    {"ZU_CAMERASIMULATOR_HEIGHT", 200322, Kind::Int, "256", "512"},
    {"ZU_CAMERASIMULATOR_FRAME_GAP", 200325, Kind::Int, "16", "32", PixelFrequency},
    {"ZU_CAMERASIMULATOR_PATTERN", 200326, Kind::Int, "1", "2"},
    {"ZU_CAMERASIMULATOR_PATTERN_OFFSET", 200356, Kind::Int, "10", "20"},
    {"ZU_CAMERASIMULATOR_ROLL", 200327, Kind::Int, "0", "1"},
    {"ZU_CAMERASIMULATOR_PIXEL_FREQUENCY", 30106, Kind::Real, "1000", "500", PixelFrequency},
    {"ZU_CAMERASIMULATOR_LINERATE", 200329, Kind::Real, "100000", "50000", LineRate},
    {"ZU_CAMERASIMULATOR_FRAMERATE", 200352, Kind::Real, "20", "10", FrameRate},
    {"ZU_CAMERASIMULATOR_TRIGGER_MODE", 200355, Kind::Int, "9", "8"},
    {"ZU_AREATRIGGERMODE", 300200, Kind::Int, "2", "1"},
    {"ZU_TRIGGER_FRAMESPERSECOND", 90, Kind::Real, "12.5", "5"},
    {"ZU_TRIGGERIN_DEBOUNCE", 300204, Kind::Real, "0.0192", "0.0288"},
    {"ZU_TRIGGERIN_SRC", 8110, Kind::Int, "17", "16"},
    {"ZU_TRIGGERIN_POLARITY", 8116, Kind::Int, "1", "0"},
    {"ZU_TRIGGERIN_DOWNSCALE", 300205, Kind::Int, "3", "4"},
    {"ZU_TRIGGERIN_DOWNSCALE_PHASE", 300206, Kind::Int, "2", "1"},
    {"ZU_TRIGGERIN_STATS_SOURCE", 200398, Kind::Int, "17", "18"},
    {"ZU_TRIGGERIN_STATS_POLARITY", 200399, Kind::Int, "1", "0"},
    {"ZU_TRIGGER_MULTIPLY_PULSES", 300213, Kind::Int, "4", "2"},
    {"ZU_TRIGGERQUEUE_MODE", 300214, Kind::Int, "1", "0"},
    {"ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE", 300216, Kind::Int, "5", "3"},
    {"ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE_PHASE", 300217, Kind::Int, "2", "1"},
    {"ZU_TRIGGER_PULSEFORMGEN0_DELAY", 300218, Kind::Real, "1.6", "3.2"},
    {"ZU_TRIGGER_PULSEFORMGEN0_WIDTH", 300219, Kind::Real, "8", "6.4"},
    {"ZU_TRIGGER_PULSEFORMGEN1_DOWNSCALE", 300220, Kind::Int, "4", "5"},
    {"ZU_TRIGGER_PULSEFORMGEN1_DOWNSCALE_PHASE", 300221, Kind::Int, "3", "1"},
    {"ZU_TRIGGER_PULSEFORMGEN1_DELAY", 300222, Kind::Real, "3.2", "1.6"},
    {"ZU_TRIGGER_PULSEFORMGEN1_WIDTH", 300223, Kind::Real, "6.4", "8"},
    {"ZU_TRIGGER_PULSEFORMGEN2_DOWNSCALE", 300224, Kind::Int, "5", "6"},
    {"ZU_TRIGGER_PULSEFORMGEN2_DOWNSCALE_PHASE", 300225, Kind::Int, "4", "2"},
    {"ZU_TRIGGER_PULSEFORMGEN2_DELAY", 300226, Kind::Real, "4.8", "1.6"},
    {"ZU_TRIGGER_PULSEFORMGEN2_WIDTH", 300227, Kind::Real, "9.6", "3.2"},
    {"ZU_TRIGGER_PULSEFORMGEN3_DOWNSCALE", 300228, Kind::Int, "2", "3"},
    {"ZU_TRIGGER_PULSEFORMGEN3_DOWNSCALE_PHASE", 300229, Kind::Int, "1", "2"},
    {"ZU_TRIGGER_PULSEFORMGEN3_DELAY", 300230, Kind::Real, "6.4", "3.2"},
    {"ZU_TRIGGER_PULSEFORMGEN3_WIDTH", 300231, Kind::Real, "12.8", "9.6"},
    {"ZU_TRIGGERCAMERA_OUT_SELECT", 200338, Kind::Int, "1", "2"},
    {"ZU_TRIGGEROUT_SELECT_FRONT_GPO_0", 200392, Kind::Int, "62", "63"},
    {"ZU_TRIGGEROUT_SELECT_FRONT_GPO_1", 200393, Kind::Int, "63", "62"},
    {"ZU_TRIGGEROUT_STATS_SOURCE", 300236, Kind::Int, "3", "2"},
    {"ZU_TRIGGERSTATE", triggerStateId, Kind::Int, "0", "1"},
};

class ConfigRoundTrip : public ::testing::TestWithParam<int32_t> {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Zu_InitLibraries(nullptr), 0); }
    static void TearDownTestSuite() { Zu_FreeLibraries(); }

    static bool takes(const Key& key, int32_t mode) { return (key.modes & (1u << mode)) != 0; }

    int32_t set(const Key& key, const char* value)
    {
        switch (key.kind) {
        case Kind::Int: return fg_.set(key.id, std::stoi(value));
        case Kind::Real: return fg_.setDouble(key.id, std::stod(value));
        case Kind::Text: return fg_.setText(key.id, value);
        }
        return -1;
    }
    // The value as the parameter reports it, exactly.
    std::string read(const Key& key)
    {
        switch (key.kind) {
        case Kind::Int: return std::to_string(fg_.read(key.id));
        case Kind::Real: {
            char text[32];
            std::snprintf(text, sizeof text, "%.17g", fg_.readDouble(key.id));
            return text;
        }
        case Kind::Text: return fg_.readText(key.id);
        }
        return {};
    }
    // Sets every key the mode takes to its value of one side; the mode first.
    void setAll(int32_t mode, const char* Key::*side)
    {
        ASSERT_EQ(fg_.set(selectModeId, mode), 0);
        for (const Key& key : keys) {
            if (takes(key, mode)) {
                EXPECT_EQ(set(key, key.*side), 0) << key.name << " = " << key.*side;
            }
        }
    }

    zarnex::testing::AppletGrabber fg_;
    quon::testing::TempDir dir_;
};

TEST_P(ConfigRoundTrip, EveryKeyComesBackAsSaved)
{
    const int32_t mode = GetParam();
    ASSERT_NE(fg_.get(), nullptr);
    setAll(mode, &Key::saved);
    std::vector<std::string> saved;
    for (const Key& key : keys)
        saved.push_back(read(key));
    const auto file = dir_.path() / "round-trip.mcf";
    ASSERT_EQ(Zu_saveConfig(fg_.get(), file.c_str()), 0) << Zu_getLastErrorDescription(fg_.get());

    setAll((mode + 1) % 3, &Key::changed);
    ASSERT_EQ(Zu_loadConfig(fg_.get(), file.c_str()), 0) << Zu_getLastErrorDescription(fg_.get());

    EXPECT_EQ(fg_.read(selectModeId), mode);
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(read(keys[i]), saved[i]) << keys[i].name;
}

std::string modeName(const ::testing::TestParamInfo<int32_t>& mode)
{
    static const char* const names[] = {"PixelFrequency", "LineRate", "FrameRate"};
    return names[mode.param];
}

INSTANTIATE_TEST_SUITE_P(SimulatorModes, ConfigRoundTrip, ::testing::Values(0, 1, 2), modeName);

// ZU_DEBUGSAVECONFIG saves through the design's runtime handle: a save that
// works writes the runtime's section too; one that fails is the setting's
// failure, and the name read back stays that of the last save that worked.
TEST(DebugSaveConfig, ReportsTheSaveAndKeepsTheLastGoodName)
{
    constexpr int32_t debugSaveConfigId = 900013;
    ASSERT_EQ(Zu_InitLibraries(nullptr), 0);
    {
        zarnex::testing::AppletGrabber fg;
        ASSERT_NE(fg.get(), nullptr);
        quon::testing::TempDir dir;
        const std::string good = (dir.path() / "design.mcf").string();
        ASSERT_EQ(fg.setText(debugSaveConfigId, good.c_str()), 0) << Zu_getLastErrorDescription(fg.get());
        EXPECT_NE(zarnex::testing::readAll(good).find("\n[tavrik5]\n"), std::string::npos);
        EXPECT_EQ(fg.readText(debugSaveConfigId), good);

        const std::string unwritable = (dir.path() / "missing" / "design.mcf").string();
        EXPECT_LT(fg.setText(debugSaveConfigId, unwritable.c_str()), 0);
        EXPECT_FALSE(std::filesystem::exists(unwritable));
        EXPECT_EQ(fg.readText(debugSaveConfigId), good);
    }
    Zu_FreeLibraries();
}

}  // namespace
