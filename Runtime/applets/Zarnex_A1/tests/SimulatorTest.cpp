// The camera simulator's parameters through the runtime's exports on
// simulated board 0: the design values each setting writes, the rates read
// back in each clock mode, the description's ranges and access modes, and
// refusals that leave design and read-back values as they were.
#include "AppletGrabber.h"

#include <tavrik5_errors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

namespace {

using zarnex::testing::AppletGrabber;

// The ids carry no type, so each use has to pick the matching accessor: PIXEL_FREQUENCY, LINERATE
// and FRAMERATE go through setDouble and readDouble, the others through set and read. ACTIVE and
// PASSIVE are results of the pixel frequency; setting ACTIVE is refused.
constexpr int32_t ENABLE = 30099, WIDTH = 30102, LINE_GAP = 30105, HEIGHT = 200322, FRAME_GAP = 200325,
                  PATTERN = 200326, PATTERN_OFFSET = 200356, ROLL = 200327, SELECT_MODE = 200328,
                  PIXEL_FREQUENCY = 30106, LINERATE = 200329, FRAMERATE = 200352, TRIGGER_MODE = 200355,
                  ACTIVE = 30101, PASSIVE = 30100;
// These values are written to SELECT_MODE and also index the rows of the access table in
// DescriptionFollowsTheMode, so they have to stay 0, 1 and 2 in this order.
constexpr int32_t PIXEL_FREQUENCY_MODE = 0, LINERATE_MODE = 1, FRAMERATE_MODE = 2;

// The design values that the refusal tests compare before and after. A design parameter missing
// from this list could change during a refused set without those tests noticing, so a new
// simulator setting needs its path here.
const char* const timingPaths[] = {
    "CameraSimulator_Size_ImageWidth", "CameraSimulator_LineGap_Number", "CameraSimulator_Size_ImageHeight",
    "CameraSimulator_FrameGap_Number", "CameraSimulator_PixelFrequency_ActivePixel_Number",
    "CameraSimulator_PixelFrequency_SequenceLength_ImageWidth", "CameraSimulator_PixelFrequency_RepeatPat_Divisor",
    "CameraSimulator_ControlPixelClock_Mode", "CameraSimulator_EnableX_Enable_Value", "CameraSimulator_Y_Divisor",
    "CameraSimulator_Frame_Divisor", "CameraSimulator_Offset_Value", "CameraSimulator_Enable_SelectSource",
    "CameraSimulator_TriggerValve_FreeRun_Select", "CameraSimulator_TriggerValve_TriggerValve_Mode",
};

// Keyed by path, so two snapshots compare with == and a difference names the parameter in the
// failure output.
std::map<std::string, int64_t> designTiming(AppletGrabber& g)
{
    std::map<std::string, int64_t> values;
    for (const char* path : timingPaths)
        values[path] = g.design(path);
    return values;
}

// Integer settings are widened to double so that one map holds them together with the rates; an
// int32_t fits a double exactly. Comparing snapshots with == is meant to be exact, since an
// unchanged state has to give the same numbers again. ACTIVE and PASSIVE are left out, as they
// have a value in the pixel-frequency mode only.
std::map<int32_t, double> readBack(AppletGrabber& g)
{
    std::map<int32_t, double> values;
    for (int32_t id : {ENABLE, WIDTH, LINE_GAP, HEIGHT, FRAME_GAP, PATTERN, PATTERN_OFFSET, ROLL, SELECT_MODE,
                       TRIGGER_MODE})
        values[id] = static_cast<double>(g.read(id));
    for (int32_t id : {PIXEL_FREQUENCY, LINERATE, FRAMERATE})
        values[id] = g.readDouble(id);
    return values;
}

// The runtime is set up once for the suite, while each test opens a grabber of its own and so
// starts from the values the opening applies, such as 1024 x 1024 without gaps.
class Simulator : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Zu_InitLibraries(nullptr), 0); }
    static void TearDownTestSuite() { Zu_FreeLibraries(); }
};

TEST_F(Simulator, LineAndFrameGeometry)
{
    AppletGrabber g;
    ASSERT_NE(g.get(), nullptr);
    // The opening leaves the frame-rate mode selected, which refuses both gaps, so the mode has to
    // change before any gap is set.
    ASSERT_EQ(g.set(SELECT_MODE, PIXEL_FREQUENCY_MODE), 0);
    // Widths and line gaps count in blocks of 8 pixels; the size parameters
    // hold the whole line (with its gap) and the active part.
    ASSERT_EQ(g.set(WIDTH, 1025), 0);
    // 1025 / 8 is 128.125, rounded up to 129 blocks, which read back as 129 * 8 = 1032. With no
    // gap the whole line and its active part are both 129.
    EXPECT_EQ(g.read(WIDTH), 1032);
    EXPECT_EQ(g.design("CameraSimulator_Size_ImageWidth"), 129);
    EXPECT_EQ(g.design("CameraSimulator_LineGap_Number"), 129);
    ASSERT_EQ(g.set(WIDTH, 1024), 0);
    ASSERT_EQ(g.set(LINE_GAP, 5), 0);
    // A gap of 5 also rounds up to one block. The whole line is then 128 + 1 = 129 blocks, while
    // the active part stays at 128.
    EXPECT_EQ(g.read(LINE_GAP), 8);
    EXPECT_EQ(g.design("CameraSimulator_Size_ImageWidth"), 129);
    EXPECT_EQ(g.design("CameraSimulator_LineGap_Number"), 128);

    EXPECT_EQ(g.set(HEIGHT, 0), ZU_ERR_VALUE_OUT_OF_RANGE);
    // Height and frame gap share a budget of 65536 lines. The full height is accepted but leaves
    // no room for a gap, so the next set is refused; the height has to drop to 65535 before a gap
    // of 1 fits.
    EXPECT_EQ(g.set(HEIGHT, 65536), 0);
    EXPECT_EQ(g.set(FRAME_GAP, 1), ZU_ERR_VALUE_OUT_OF_RANGE);
    ASSERT_EQ(g.set(HEIGHT, 65535), 0);
    ASSERT_EQ(g.set(FRAME_GAP, 1), 0);
    // As with the width, the size parameter takes the sum, 65535 + 1, and the gap parameter the
    // active lines alone.
    EXPECT_EQ(g.design("CameraSimulator_Size_ImageHeight"), 65536);
    EXPECT_EQ(g.design("CameraSimulator_FrameGap_Number"), 65535);
    // The budget also works the other way: the gap of 1 set above now limits the height to 65535.
    EXPECT_EQ(g.set(HEIGHT, 65536), ZU_ERR_VALUE_OUT_OF_RANGE);

    // The line-rate mode has no line gap; the frame-rate mode no gaps at all.
    ASSERT_EQ(g.set(HEIGHT, 1000), 0);
    ASSERT_EQ(g.set(SELECT_MODE, LINERATE_MODE), 0);
    // The gap of 8 set earlier reads as 0 here, while the frame gap of 1 is still in force.
    EXPECT_EQ(g.read(LINE_GAP), 0);
    EXPECT_EQ(g.read(FRAME_GAP), 1);
    EXPECT_EQ(g.set(LINE_GAP, 8), 0);
    ASSERT_EQ(g.set(SELECT_MODE, FRAMERATE_MODE), 0);
    EXPECT_EQ(g.read(FRAME_GAP), 0);
    EXPECT_EQ(g.set(FRAME_GAP, 1), ZU_ERR_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(g.set(LINE_GAP, 8), ZU_ERR_VALUE_OUT_OF_RANGE);
    // With the frame gap out of play the whole frame equals the active lines, so both parameters
    // hold 1000 and not 1001 and 1000.
    EXPECT_EQ(g.design("CameraSimulator_Size_ImageHeight"), 1000);
    EXPECT_EQ(g.design("CameraSimulator_FrameGap_Number"), 1000);
}

TEST_F(Simulator, PixelFrequencyMode)
{
    AppletGrabber g;
    ASSERT_EQ(g.set(SELECT_MODE, PIXEL_FREQUENCY_MODE), 0);
    EXPECT_EQ(g.design("CameraSimulator_ControlPixelClock_Mode"), 0);
    // One active pixel in the sequence of 2000 stands for 2500 / 2000 = 1.25 MHz. The request is
    // rounded to whole active pixels, and the divisor is 2000 / active without its fraction: 1000
    // MHz gives 800 active and 2000 / 800 = 2.5, so 2. 0.7 MHz is 0.56 pixels, rounds to 1 and
    // gives the divisor 2000.
    const struct {
        double mhz;
        int64_t active, divisor;
    } accepted[] = {{2500, 2000, 1}, {1000, 800, 2}, {100, 80, 25}, {0.7, 1, 2000}};
    for (const auto& a : accepted) {
        SCOPED_TRACE(a.mhz);
        ASSERT_EQ(g.setDouble(PIXEL_FREQUENCY, a.mhz), 0);
        EXPECT_EQ(g.design("CameraSimulator_PixelFrequency_ActivePixel_Number"), a.active);
        EXPECT_EQ(g.design("CameraSimulator_PixelFrequency_RepeatPat_Divisor"), a.divisor);
        EXPECT_EQ(g.design("CameraSimulator_PixelFrequency_SequenceLength_ImageWidth"), 2000);
        // The read-back is the frequency that was really set and not the request: 0.7 MHz comes
        // back as 1.25.
        EXPECT_NEAR(g.readDouble(PIXEL_FREQUENCY), a.active * 1.25, 1e-9);
        EXPECT_EQ(g.read(ACTIVE) + g.read(PASSIVE), 2000);
        EXPECT_EQ(g.read(ACTIVE), a.active);
    }
    // A known accepted state, 80 active with divisor 25, against which the refusals below are
    // checked.
    ASSERT_EQ(g.setDouble(PIXEL_FREQUENCY, 100), 0);
    // Below one active pixel per sequence (0.625 MHz) or above 2000 of 2000
    // there is no divisor to write: refused, nothing changes.
    for (double mhz : {4000.5, 0.5, 0.0, 3000.0, -1.0}) {
        // 0.5 MHz is 0.4 active pixels and would round to 0, a division by zero for the divisor;
        // 3000 MHz would need 2400 of 2000.
        SCOPED_TRACE(mhz);
        EXPECT_EQ(g.setDouble(PIXEL_FREQUENCY, mhz), ZU_ERR_VALUE_OUT_OF_RANGE);
        EXPECT_EQ(g.design("CameraSimulator_PixelFrequency_ActivePixel_Number"), 80);
        EXPECT_EQ(g.design("CameraSimulator_PixelFrequency_RepeatPat_Divisor"), 25);
    }
    // 100 MHz over 1024 + 8 pixels and 1024 lines.
    ASSERT_EQ(g.set(LINE_GAP, 8), 0);
    // The gap counts towards the line: 100e6 / 1032 is about 96899 lines per second, and over 1024
    // lines about 94.6 frames per second.
    EXPECT_NEAR(g.readDouble(LINERATE), 100e6 / 1032, 1e-6);
    EXPECT_NEAR(g.readDouble(FRAMERATE), 100e6 / (1032.0 * 1024), 1e-9);

    // In the other modes the pixel clock runs at full speed; its settings do not apply.
    ASSERT_EQ(g.set(SELECT_MODE, LINERATE_MODE), 0);
    EXPECT_DOUBLE_EQ(g.readDouble(PIXEL_FREQUENCY), 2500.0);
    // The value 1000 would be valid in the pixel-frequency mode, so the code has to say that the
    // setting does not apply and not that it is out of range.
    EXPECT_EQ(g.setDouble(PIXEL_FREQUENCY, 1000), ZU_ERR_NOT_AVAILABLE);
    EXPECT_EQ(g.read(ACTIVE), ZU_ERR_NOT_AVAILABLE);
    EXPECT_EQ(g.read(PASSIVE), ZU_ERR_NOT_AVAILABLE);
    // Back in the pixel-frequency mode the requested frequency applies again.
    ASSERT_EQ(g.set(SELECT_MODE, PIXEL_FREQUENCY_MODE), 0);
    // The 100 MHz and the line gap of 8 were kept through the line-rate mode, although neither
    // could be read there.
    EXPECT_EQ(g.design("CameraSimulator_PixelFrequency_ActivePixel_Number"), 80);
    EXPECT_EQ(g.read(LINE_GAP), 8);
}

// The maximum the description gives, as its node, its typed property and its
// text property, is the largest frequency a set accepts: the maximum itself
// applies, the next double above it is refused and changes nothing.
TEST_F(Simulator, PixelFrequencyMaximumIsTheLargestAccepted)
{
    AppletGrabber g;
    ASSERT_EQ(g.set(SELECT_MODE, PIXEL_FREQUENCY_MODE), 0);
    double maximum = 0;
    ASSERT_EQ(Zu_getParameterWithType(g.get(), static_cast<int32_t>(PIXEL_FREQUENCY | ZU_PARAM_PROPERTY_MAX),
                                      &maximum, 0, ZU_PARAM_TYPE_DOUBLE),
              0);
    ASSERT_NE(g.node(PIXEL_FREQUENCY), nullptr);
    // Compared exactly on purpose: a maximum that differs in its last bit would offer a value that
    // the set refuses, or hide one that it accepts.
    EXPECT_EQ(g.node(PIXEL_FREQUENCY)->value.dbl.maximum, maximum);
    char text[64] = {};
    int32_t length = sizeof text;
    ASSERT_EQ(Zu_getParameterPropertyEx(g.get(), PIXEL_FREQUENCY, 11, 0, text, &length), 0);
    // The text needs enough digits to give the same double when parsed, otherwise a client working
    // from the text gets another limit.
    EXPECT_EQ(std::strtod(text, nullptr), maximum) << text;

    ASSERT_EQ(g.setDouble(PIXEL_FREQUENCY, maximum), 0);
    EXPECT_DOUBLE_EQ(g.readDouble(PIXEL_FREQUENCY), maximum);
    // A frequency well away from the maximum, so that a set which clamps to the maximum instead of
    // refusing shows up in the design.
    ASSERT_EQ(g.setDouble(PIXEL_FREQUENCY, 100), 0);
    const auto design = designTiming(g);
    // The limit has to be checked on the frequency before rounding. Both 2500 plus one step of a
    // double and 2500.5 (2000.4 active pixels) would round to 2000 and look valid if only the
    // rounded count were tested.
    for (double above : {std::nextafter(maximum, HUGE_VAL), maximum + 0.5, 4000.0}) {
        SCOPED_TRACE(above);
        EXPECT_EQ(g.setDouble(PIXEL_FREQUENCY, above), ZU_ERR_VALUE_OUT_OF_RANGE);
        EXPECT_EQ(designTiming(g), design);
        EXPECT_DOUBLE_EQ(g.readDouble(PIXEL_FREQUENCY), 100);
    }
}

TEST_F(Simulator, LineRateAndFrameRateModes)
{
    AppletGrabber g;
    ASSERT_EQ(g.set(SELECT_MODE, LINERATE_MODE), 0);
    EXPECT_EQ(g.design("CameraSimulator_ControlPixelClock_Mode"), 1);
    EXPECT_EQ(g.setDouble(LINERATE, 0.05), ZU_ERR_VALUE_OUT_OF_RANGE);
    // The clock passes 2.5e9 pixels per second, and the shortest line period is the width plus one
    // block, 1024 + 8, even though the line gap is 0. That gives about 2.42 million lines per
    // second, accepted exactly and refused 0.1 % above.
    const double fastest = 2.5e9 / 1032;
    EXPECT_EQ(g.setDouble(LINERATE, fastest * 1.001), ZU_ERR_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(g.setDouble(LINERATE, fastest), 0);
    ASSERT_EQ(g.setDouble(LINERATE, 100000), 0);
    // The line period counts in blocks of 8 pixels: 2.5e9 / 8 = 312.5e6 blocks per second, divided
    // by 100000 lines is 3125. One active step per sequence then starts each line.
    EXPECT_EQ(g.design("CameraSimulator_PixelFrequency_SequenceLength_ImageWidth"), 3125);
    EXPECT_EQ(g.design("CameraSimulator_PixelFrequency_ActivePixel_Number"), 1);
    EXPECT_NEAR(g.readDouble(LINERATE), 100000, 1e-6);
    EXPECT_NEAR(g.readDouble(FRAMERATE), 100000.0 / 1024, 1e-9);
    // Each mode accepts its own rate alone; the frame rate is a result here, 100000 / 1024 or
    // about 97.7.
    EXPECT_EQ(g.setDouble(FRAMERATE, 10), ZU_ERR_NOT_AVAILABLE);

    ASSERT_EQ(g.set(SELECT_MODE, FRAMERATE_MODE), 0);
    ASSERT_EQ(g.set(HEIGHT, 1000), 0);
    ASSERT_EQ(g.setDouble(FRAMERATE, 100), 0);
    // 100 frames of 1000 lines are again 100000 lines per second, hence the same period of 3125
    // blocks.
    EXPECT_EQ(g.design("CameraSimulator_PixelFrequency_SequenceLength_ImageWidth"), 3125);
    // Equal values mean no line gap, since one holds the line with its gap and the other the line
    // without it.
    EXPECT_EQ(g.design("CameraSimulator_Size_ImageWidth"), g.design("CameraSimulator_LineGap_Number"));
    EXPECT_EQ(g.design("CameraSimulator_Size_ImageHeight"), 1000);
    EXPECT_EQ(g.design("CameraSimulator_FrameGap_Number"), 1000);
    EXPECT_NEAR(g.readDouble(FRAMERATE), 100.0, 1e-9);
    EXPECT_EQ(g.setDouble(LINERATE, 1000), ZU_ERR_NOT_AVAILABLE);
    // A new height keeps the frame rate: the line period follows.
    ASSERT_EQ(g.set(HEIGHT, 500), 0);
    // 100 * 500 = 50000 lines per second, and 312.5e6 / 50000 = 6250. Without this recalculation
    // the old period of 3125 would double the frame rate to 200.
    EXPECT_EQ(g.design("CameraSimulator_PixelFrequency_SequenceLength_ImageWidth"), 6250);
    EXPECT_NEAR(g.readDouble(FRAMERATE), 100.0, 1e-9);
    EXPECT_EQ(g.setDouble(FRAMERATE, 0.05), ZU_ERR_VALUE_OUT_OF_RANGE);
    // The upper limit follows the current height: 2.5e9 / (1032 * 500) is about 4845 frames per
    // second, and 1 % above that is refused.
    EXPECT_EQ(g.setDouble(FRAMERATE, 2.5e9 / (1032.0 * 500) * 1.01), ZU_ERR_VALUE_OUT_OF_RANGE);
}

TEST_F(Simulator, PatternSourceAndTriggerValve)
{
    AppletGrabber g;
    // The rows run in order on one grabber, and each lists just the design values it is checked
    // for. The pattern picks which divisors step the picture: 1 and 3 enable X, 2 and 3 use 256
    // for Y. A divisor of 1 stands for a direction that is switched off, as with the roll.
    const struct {
        int32_t id, value;
        std::map<std::string, int64_t> design;
    } rows[] = {
        {PATTERN, 3, {{"CameraSimulator_EnableX_Enable_Value", 1}, {"CameraSimulator_Y_Divisor", 256}}},
        {PATTERN, 1, {{"CameraSimulator_EnableX_Enable_Value", 1}, {"CameraSimulator_Y_Divisor", 1}}},
        {PATTERN, 2, {{"CameraSimulator_EnableX_Enable_Value", 0}, {"CameraSimulator_Y_Divisor", 256}}},
        {ROLL, 1, {{"CameraSimulator_Frame_Divisor", 256}}},
        {ROLL, 0, {{"CameraSimulator_Frame_Divisor", 1}}},
        {PATTERN_OFFSET, 255, {{"CameraSimulator_Offset_Value", 255}}},
        {ENABLE, 1, {{"CameraSimulator_Enable_SelectSource", 1}}},
        {ENABLE, 0, {{"CameraSimulator_Enable_SelectSource", 0}}},
        {TRIGGER_MODE, 8, {{"CameraSimulator_TriggerValve_FreeRun_Select", 0}, {"CameraSimulator_TriggerValve_TriggerValve_Mode", 1}}},
        {TRIGGER_MODE, 9, {{"CameraSimulator_TriggerValve_FreeRun_Select", 0}, {"CameraSimulator_TriggerValve_TriggerValve_Mode", 2}}},
        {TRIGGER_MODE, 0, {{"CameraSimulator_TriggerValve_FreeRun_Select", 1}, {"CameraSimulator_TriggerValve_TriggerValve_Mode", 2}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.id) + " = " + std::to_string(r.value));
        ASSERT_EQ(g.set(r.id, r.value), 0);
        // Read back as well as checked in the design, since several design values together make up
        // one setting and have to map back to the same number.
        EXPECT_EQ(g.read(r.id), r.value);
        for (const auto& [path, value] : r.design)
            EXPECT_EQ(g.design(path), value) << path;
    }
}

// Values outside their sets, and a mode change that fails half-way (its
// rate does not fit the new mode): design and read-back values stay.
TEST_F(Simulator, RefusalsChangeNothing)
{
    AppletGrabber g;
    // The smallest frame at full clock, 8 pixels by 1 line, runs at 2.5e9 / 8 = 312.5 MHz. The
    // frame-rate mode needs one more block per line, so its limit is 2.5e9 / 16 = 156.25 MHz and
    // the change of mode has to be undone.
    ASSERT_EQ(g.set(SELECT_MODE, PIXEL_FREQUENCY_MODE), 0);
    ASSERT_EQ(g.set(WIDTH, 8), 0);
    ASSERT_EQ(g.set(HEIGHT, 1), 0);
    ASSERT_EQ(g.setDouble(PIXEL_FREQUENCY, 2500), 0);
    const auto design = designTiming(g);
    const auto values = readBack(g);
    // The limits depend on the state set above. 258048 is the largest line, so 258049 would round
    // up past it, and beside the width of 8 a gap of 258048 is too long. Beside the height of 1 a
    // frame gap of 65536 is one line too many.
    const struct {
        int32_t id, value, code;
    } refusals[] = {
        {SELECT_MODE, FRAMERATE_MODE, ZU_ERR_VALUE_OUT_OF_RANGE},  // 312.5 MHz frames do not fit
        {SELECT_MODE, 3, ZU_ERR_VALUE_OUT_OF_RANGE},
        {PATTERN, 0, ZU_ERR_VALUE_OUT_OF_RANGE},
        {PATTERN, 4, ZU_ERR_VALUE_OUT_OF_RANGE},
        {ROLL, 2, ZU_ERR_VALUE_OUT_OF_RANGE},
        {PATTERN_OFFSET, 256, ZU_ERR_VALUE_OUT_OF_RANGE},
        {PATTERN_OFFSET, -1, ZU_ERR_VALUE_OUT_OF_RANGE},
        {ENABLE, 2, ZU_ERR_VALUE_OUT_OF_RANGE},
        {TRIGGER_MODE, 1, ZU_ERR_VALUE_OUT_OF_RANGE},
        {WIDTH, 0, ZU_ERR_VALUE_OUT_OF_RANGE},
        {WIDTH, 258049, ZU_ERR_VALUE_OUT_OF_RANGE},
        {WIDTH, -8, ZU_ERR_VALUE_OUT_OF_RANGE},
        {LINE_GAP, 258048, ZU_ERR_VALUE_OUT_OF_RANGE},
        {HEIGHT, 65537, ZU_ERR_VALUE_OUT_OF_RANGE},
        {FRAME_GAP, 65536, ZU_ERR_VALUE_OUT_OF_RANGE},
        {ACTIVE, 5, ZU_ERR_NOT_AVAILABLE},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(std::to_string(r.id) + " = " + std::to_string(r.value));
        EXPECT_EQ(g.set(r.id, r.value), r.code);
        // Both sides are compared after each row, so a partial write shows at the row that caused
        // it. The snapshots are taken once, which also catches a drift over several refusals.
        EXPECT_EQ(designTiming(g), design);
        EXPECT_EQ(readBack(g), values);
    }
    EXPECT_EQ(g.setDouble(LINERATE, 1000), ZU_ERR_NOT_AVAILABLE);
    EXPECT_EQ(g.setDouble(PIXEL_FREQUENCY, 0.1), ZU_ERR_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(designTiming(g), design);
    EXPECT_EQ(readBack(g), values);
}

TEST_F(Simulator, DescriptionFollowsTheMode)
{
    AppletGrabber g;
    const ParameterInfoNode* frequency = g.node(PIXEL_FREQUENCY);
    ASSERT_NE(frequency, nullptr);
    // Described as 2500 although the opening left the frame-rate mode active, where the frequency
    // cannot be set.
    EXPECT_DOUBLE_EQ(frequency->value.dbl.maximum, 2500.0);
    const int32_t ids[] = {PIXEL_FREQUENCY, LINERATE, FRAMERATE, LINE_GAP, FRAME_GAP};
    // Rows follow the mode, columns the order of ids. Among the three rates each row has one 7, at
    // the rate that mode sets. The line gap keeps its 7 in mode 0 alone, the frame gap in modes 0
    // and 1.
    const uint32_t access[3][5] = {{7, 1, 1, 7, 7}, {1, 7, 1, 1, 7}, {1, 1, 7, 1, 1}};
    for (int32_t mode : {PIXEL_FREQUENCY_MODE, LINERATE_MODE, FRAMERATE_MODE}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(g.set(SELECT_MODE, mode), 0);
        for (int i = 0; i < 5; ++i) {
            ASSERT_NE(g.node(ids[i]), nullptr);
            // The node is fetched again after each change of mode, since its access depends on the
            // mode.
            EXPECT_EQ(g.node(ids[i])->access, access[mode][i]) << ids[i];
        }
    }
    ASSERT_EQ(g.set(SELECT_MODE, PIXEL_FREQUENCY_MODE), 0);
    ASSERT_EQ(g.set(WIDTH, 2048), 0);
    ASSERT_EQ(g.set(HEIGHT, 1000), 0);
    // The maximum sits in a different member of the value depending on the node's kind, so the
    // kind is checked before reading. A missing node gives -1, which fails the comparison instead
    // of reading through a null pointer.
    const auto maximum = [&](int32_t id) -> int64_t {
        const ParameterInfoNode* n = g.node(id);
        if (!n)
            return -1;
        return n->kind == ParameterInfoKind_Int32 ? n->value.i32.maximum : n->value.u32.maximum;
    };
    // The maximum of a gap is what the current width or height leaves of the budget: 256000 pixels
    // here, and 64536 lines below.
    EXPECT_EQ(maximum(LINE_GAP), 258048 - 2048);
    EXPECT_EQ(maximum(FRAME_GAP), 65536 - 1000);
    // The described limits count the extra block as well: 2048 + 8 = 2056 pixels per line, so
    // about 1216 frames and 1.216 million lines per second, although the line gap is 0.
    EXPECT_DOUBLE_EQ(g.node(FRAMERATE)->value.dbl.maximum, 2.5e9 / (2056.0 * 1000));
    EXPECT_DOUBLE_EQ(g.node(LINERATE)->value.dbl.maximum, 2.5e9 / 2056.0);
}

}  // namespace
