// The camera simulator: the design's test-image source, its geometry, its
// pattern and its timing in three clock modes (a pixel frequency with line
// and frame gaps, a line period, a frame period).
//
// The simulator counts 3.2 ns ticks and makes up to 8 pixels per tick. Its
// size parameters carry the opposite of what their names say: Size_Image*
// holds the whole line or frame including the gap, LineGap_Number and
// FrameGap_Number the active part.
//
// Every set runs in a transaction (SettingTransaction.h): a value the
// current mode cannot apply, or one refused half-way, leaves the design and
// the values read back as they were.
#include "DescriptionNodes.h"
#include "OmParameters.h"
#include "ParameterHandlers.h"
#include "SettingTransaction.h"
#include "ZuOmWrapperImpl.h"

#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace zarnex {
namespace {

// At 8 pixels per tick this gives the full speed of 8 / 3.2 ns = 2500 million pixels per second,
// the 2500.0 MHz that pixelFrequency returns for the two rate modes.
constexpr double tick = 3.2e-9;              // seconds per design clock tick
// Divisible by 8, so width and gap can still fill the line exactly after applySimulatorLine has
// rounded each up to whole ticks.
constexpr uint32_t lineLimit = 258048;       // pixels of a line with its gap
constexpr uint32_t frameLimit = 65536;       // lines of a frame with its gap
// One active tick in the sequence is worth 8 / 2000 / 3.2 ns = 1.25 MHz, which is therefore the
// step of the pixel frequency.
constexpr uint32_t sequenceLength = 2000;    // ticks of the pixel-frequency sequence
// The values also index the rows of the access table in selectMode, so they must stay 0, 1 and 2.
constexpr int32_t pixelFrequencyMode = 0, lineRateMode = 1, frameRateMode = 2;

enum Id : int32_t {
    enableId = 30099, widthId = 30102, lineGapId = 30105, heightId = 200322, frameGapId = 200325,
    patternId = 200326, patternOffsetId = 200356, rollId = 200327, selectModeId = 200328,
    pixelFrequencyId = 30106, lineRateId = 200329, frameRateId = 200352, triggerModeId = 200355,
    activeId = 30101, passiveId = 30100,
};

// The design parameters a timing setting may change; put back when it fails.
#define SIMULATOR_TIMING_SLOTS                                                                              \
    om::Process0_CameraSimulator_Size_ImageWidth, om::Process0_CameraSimulator_LineGap_Number,            \
        om::Process0_CameraSimulator_Size_ImageHeight, om::Process0_CameraSimulator_FrameGap_Number,      \
        om::Process0_CameraSimulator_PixelFrequency_ActivePixel_Number,                                    \
        om::Process0_CameraSimulator_PixelFrequency_SequenceLength_ImageWidth,                             \
        om::Process0_CameraSimulator_PixelFrequency_RepeatPat_Divisor,                                     \
        om::Process0_CameraSimulator_ControlPixelClock_Mode

// The handlers get an untyped slot, so the form in a parameter's SdkParameter row has to match the
// cast: a 32-bit integer for in, inU and out, a double for inD and outD.
int32_t in(const void* v) { return *static_cast<const int32_t*>(v); }
// A negative input wraps to a large number: -1 becomes 4294967295 and then fails the upper bound
// of the caller. The setters that use this need no separate test for negative values.
uint32_t inU(const void* v) { return static_cast<uint32_t>(in(v)); }
double inD(const void* v) { return *static_cast<const double*>(v); }
[[noreturn]] void fail(int32_t code) { throw code; }

int32_t mode(const ZuOmWrapperImpl& a) { return a.state().simulatorSelectMode; }
// The height comes from the parameter state, not from simulator(). A setter must store a new
// height there before it calls anything that computes with the number of lines.
uint32_t heightShadow(const ZuOmWrapperImpl& a) { return static_cast<uint32_t>(a.state().simulatorHeight); }

// What the gap get handlers answer: a gap the mode does not use reads 0.
uint32_t lineGap(const ZuOmWrapperImpl& a) { return mode(a) == pixelFrequencyMode ? a.simulator().lineGap : 0; }
// The line-rate mode keeps its frame gap, unlike its line gap, because the gap lines still count
// in the frame period there.
uint32_t frameGap(const ZuOmWrapperImpl& a) { return mode(a) == frameRateMode ? 0 : a.simulator().frameGap; }

// A double limit as an unsigned 32-bit value (negative gives 0).
uint32_t toLimit(double v) { return !(v > 0) ? 0 : v >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(v); }
// A zero divisor gives 0 instead of infinity, so a rate computed from an empty geometry or
// sequence reads 0, and a maximum built on it falls to 0 as well.
double ratio(double a, double b) { return b == 0 ? 0.0 : a / b; }

// Guards the computation of a rate against a held mode outside 0 to 2. A new mode is checked in
// selectMode, which refuses it with a different code.
void checkMode(int32_t m)
{
    if (m < 0 || m > 2)
        fail(ZU_ERR_INVALID_VALUE);
}

// The frequency is derived from the design's active count and not from the stored request, so it
// shows the rounding to 1.25 MHz steps: 81 active ticks read as 101.25 MHz. The read can throw,
// and callers pass that on.
double pixelFrequency(ZuOmWrapperImpl& a, int32_t m)
{
    checkMode(m);
    if (m != pixelFrequencyMode)
        return 2500.0;
    const uint32_t active = readOmValue(a, om::Process0_CameraSimulator_PixelFrequency_ActivePixel_Number);
    return active * 8.0 / sequenceLength / tick / 1e6;
}

// Each mode has its own source: pixel frequency over the whole line, the sequence length as line
// period, or the time the width takes at 8 pixels per tick. At width 1024 the last is 128 ticks,
// or 409.6 ns, about 2.44 MHz.
double lineRate(ZuOmWrapperImpl& a, int32_t m)
{
    checkMode(m);
    const SimulatorTiming& s = a.simulator();
    if (m == pixelFrequencyMode)
        return ratio(pixelFrequency(a, 0) * 1e6, static_cast<uint32_t>(s.width + lineGap(a)));
    if (m == lineRateMode)
        return ratio(1.0, readOmValue(a, om::Process0_CameraSimulator_PixelFrequency_SequenceLength_ImageWidth) * tick);
    return ratio(8.0, s.width * tick);
}

double frameRate(ZuOmWrapperImpl& a, int32_t m)
{
    checkMode(m);
    const SimulatorTiming& s = a.simulator();
    const uint32_t lines = heightShadow(a) + frameGap(a);
    if (m == pixelFrequencyMode)
        return ratio(pixelFrequency(a, 0) * 1e6, static_cast<double>(static_cast<uint32_t>(s.width + lineGap(a)) * lines));
    // In this mode the frame rate follows from the line rate: 10000 Hz with 900 lines and a frame
    // gap of 100 gives 10 Hz.
    if (m == lineRateMode)
        return ratio(lineRate(a, 1), lines);
    // Here the sequence is the period of one line, so the frame period is that times the height.
    // With 3125 ticks and 1000 lines it is 10 ms, or 100 Hz. The conversion to double comes first
    // to keep the product from wrapping at 32 bits.
    const uint32_t sequence = readOmValue(a, om::Process0_CameraSimulator_PixelFrequency_SequenceLength_ImageWidth);
    return ratio(1.0, static_cast<double>(sequence) * heightShadow(a) * tick);
}

// ---- Maxima -----------------------------------------------------------------

uint32_t widthMaximum(ZuOmWrapperImpl& a)
{
    // This is the gap in effect, which is 0 in both rate modes, so the stored gap does not narrow
    // the width there.
    const uint32_t g = lineGap(a);
    // The inner min keeps the unsigned subtraction from wrapping when the gap exceeds the limit;
    // the maximum is then 0.
    uint32_t maximum = lineLimit - std::min(g, lineLimit);
    const double p = a.simulator().maxPixelRate;
    // A line must fit into its period at maxPixelRate with 8 pixels to spare. This is
    // lineRateMaximum solved for the width, so the two limits have to keep the same margin of 8.
    // toLimit turns a negative remainder into 0.
    if (mode(a) == lineRateMode)
        maximum = std::min(maximum, toLimit(ratio(p, lineRate(a, 1)) - g - 8));
    else if (mode(a) == frameRateMode)
        maximum = std::min(maximum, toLimit(ratio(p, heightShadow(a) * frameRate(a, 2)) - g - 8));
    return maximum;
}

uint32_t lineGapMaximum(ZuOmWrapperImpl& a)
{
    // The width in effect, already rounded to a multiple of 8, is what takes room from the gap,
    // not the width the user asked for.
    const uint32_t w = a.simulator().width;
    if (mode(a) == frameRateMode)
        return 0;
    uint32_t maximum = lineLimit - std::min(w, lineLimit);
    if (mode(a) == lineRateMode)
        maximum = std::min(maximum, toLimit(ratio(a.simulator().maxPixelRate, lineRate(a, 1)) - w - 8));
    return maximum;
}

uint32_t heightMaximum(ZuOmWrapperImpl& a)
{
    // Without a frame gap this is the full 65536 lines; with a gap of 36 it is 65500, so that
    // height and gap together stay within what applySimulatorFrame accepts.
    uint32_t maximum = frameLimit - std::min(frameGap(a), frameLimit);
    if (mode(a) == frameRateMode)
        maximum = std::min(maximum, toLimit(ratio(a.simulator().maxPixelRate,
                                                  (a.simulator().width + 8.0) * frameRate(a, 2))));
    return maximum;
}

uint32_t frameGapMaximum(ZuOmWrapperImpl& a)
{
    // Outside the pixel-frequency mode the maximum is 0, so setFrameGap accepts no other value
    // there.
    return mode(a) == pixelFrequencyMode ? frameLimit - std::min(heightShadow(a), frameLimit) : 0;
}

// The 8 extra pixels leave one tick between lines. The double constant also makes the sum a
// floating-point one, so it cannot wrap.
double lineRateMaximum(const ZuOmWrapperImpl& a) { return a.simulator().maxPixelRate / (a.simulator().width + 8.0); }
// The line-rate maximum divided by the number of lines. A height of 0 gives a maximum of 0, which
// makes applyFrameRate refuse every rate.
double frameRateMaximum(const ZuOmWrapperImpl& a)
{
    return ratio(a.simulator().maxPixelRate, (a.simulator().width + 8.0) * heightShadow(a));
}

void setRateMaximum(ZuOmWrapperImpl& a, int32_t id, double maximum)
{
    // The node's maximum stays positive even when the computed one is 0 or not a number, because
    // the comparison is false for both.
    setNodeDoubleMaximum(a, id, maximum > DBL_MIN ? maximum : DBL_MIN);
}

// Single bits, so that a setter can combine the maxima its value enters into. A new dependency in
// one of the maximum functions needs its bit added in the setters concerned.
enum Maxima : unsigned { mWidth = 1, mLineGap = 2, mHeight = 4, mFrameGap = 8, mLineRate = 16, mFrameRate = 32 };

// Description maxima after a successful set; a failing read leaves the node.
void updateMaxima(ZuOmWrapperImpl& a, unsigned which)
{
    // One try covers the whole list, so the first code thrown also skips the maxima after it. It
    // is dropped because the setting itself has already been applied.
    try {
        if (which & mWidth)
            setNodeMaximum(a, widthId, widthMaximum(a));
        if (which & mLineGap)
            setNodeMaximum(a, lineGapId, lineGapMaximum(a));
        if (which & mHeight)
            setNodeMaximum(a, heightId, heightMaximum(a));
        if (which & mFrameGap)
            setNodeMaximum(a, frameGapId, frameGapMaximum(a));
        if (which & mLineRate)
            setRateMaximum(a, lineRateId, lineRateMaximum(a));
        if (which & mFrameRate)
            setRateMaximum(a, frameRateId, frameRateMaximum(a));
    } catch (int32_t) {
    }
}

// ---- Applied geometry -------------------------------------------------------

uint64_t roundUpTo8(uint32_t v) { return (static_cast<uint64_t>(v) + 7) / 8 * 8; }

// Takes pixels and writes ticks. Width 1020 and gap 10 round up to 1024 and 16; the design then
// gets 130 ticks for the whole line and 128 for the active part.
void applySimulatorLine(ZuOmWrapperImpl& a, uint32_t width, uint32_t gap)
{
    const uint64_t w = roundUpTo8(width), g = roundUpTo8(gap);
    // Checked on the rounded values, since rounding can add up to 7 pixels to each. The 64-bit sum
    // cannot wrap, and nothing has been changed yet when it fails.
    if (w + g > lineLimit)
        fail(ZU_ERR_VALUE_OUT_OF_RANGE);
    // The rounded width becomes the width in effect: getWidth reports it and the rate limits are
    // computed from it, while the state keeps the number that was asked for.
    a.simulator().width = static_cast<uint32_t>(w);
    a.simulator().lineGap = static_cast<uint32_t>(g);
    writeOmValue(a, om::Process0_CameraSimulator_Size_ImageWidth, static_cast<uint32_t>((w + g) / 8));
    writeOmValue(a, om::Process0_CameraSimulator_LineGap_Number, static_cast<uint32_t>(w / 8));
}

// Lines need no rounding. Height 1000 with gap 24 writes 1024 for the whole frame and 1000 for the
// active part.
void applySimulatorFrame(ZuOmWrapperImpl& a, uint32_t height, uint32_t gap)
{
    if (static_cast<uint64_t>(height) + gap > frameLimit)
        fail(ZU_ERR_VALUE_OUT_OF_RANGE);
    a.simulator().height = height;
    a.simulator().frameGap = gap;
    writeOmValue(a, om::Process0_CameraSimulator_Size_ImageHeight, height + gap);
    writeOmValue(a, om::Process0_CameraSimulator_FrameGap_Number, height);
}

// ---- Rates (apply phase; each refuses a mode that does not use it) ---------

// A rate belongs to one mode: in another its design values would overwrite
// the timing of the running mode, so the value is refused like a read-only one.
void requireMode(const ZuOmWrapperImpl& a, int32_t m)
{
    // selectMode stores the new mode before it applies a rate, otherwise this test would refuse
    // the rate that belongs to that mode.
    if (mode(a) != m)
        fail(ZU_ERR_NOT_AVAILABLE);
}

void applyPixelFrequency(ZuOmWrapperImpl& a, double mhz)
{
    requireMode(a, pixelFrequencyMode);
    // The active pixels of the 2000-tick sequence: 1 to 2000, that is 0.625 MHz
    // to the full speed, which the description gives as the maximum.
    if (!(mhz >= 0.0 && mhz <= a.simulator().highestPixelFrequency()))
        fail(ZU_ERR_VALUE_OUT_OF_RANGE);
    // Frequency to active ticks, rounded to the nearest: the factors come to 0.8 per MHz, so 100
    // MHz gives 80.5 and is cut to 80, while 0.5 MHz gives 0.9 and is refused below.
    const double n = mhz * 1e6 * sequenceLength * tick * 0.125 + 0.5;
    if (n < 1.0)
        fail(ZU_ERR_VALUE_OUT_OF_RANGE);
    const auto active = static_cast<uint32_t>(n);
    // Keeps the requested frequency, not the rounded one, so that selectMode can apply it again
    // later. If a write below throws, the transaction puts the old value back.
    a.state().simulatorPixelFrequency = mhz;
    writeOmValue(a, om::Process0_CameraSimulator_PixelFrequency_ActivePixel_Number, active);
    // Whole-number division: 80 active ticks give 25, and from 1001 ticks upward the result is 1.
    // The check for at least one active tick above keeps the divisor from being zero.
    writeOmValue(a, om::Process0_CameraSimulator_PixelFrequency_RepeatPat_Divisor, sequenceLength / active);
    // The rate modes use this same design parameter for their period, so the length has to be
    // written again when the pixel-frequency mode takes over.
    writeOmValue(a, om::Process0_CameraSimulator_PixelFrequency_SequenceLength_ImageWidth, sequenceLength);
    // Computed after the writes because frameRate reads the active count back from the design. A
    // user's switch to the frame-rate mode starts from this value.
    a.simulator().frameRate = frameRate(a, mode(a));
}

// Rounds to the nearest tick: 1 ms becomes 312500.
uint32_t ticksOf(double seconds)
{
    const double t = seconds / tick + 0.5;
    // Tested before the cast, because converting a double outside the 32-bit range is undefined.
    // Written as a negated condition, it also refuses a value that is not a number.
    if (!(t >= 1.0 && t < 4294967296.0))
        fail(ZU_ERR_VALUE_OUT_OF_RANGE);
    return static_cast<uint32_t>(t);
}

void applyLineRate(ZuOmWrapperImpl& a, double hz)
{
    requireMode(a, lineRateMode);
    // The lower bound of 0.1 Hz is a period of 3125000000 ticks, which still fits into 32 bits.
    // The upper bound depends on the width in effect, so the width must be settled before the rate
    // is applied.
    if (!(hz >= 0.1 && hz <= lineRateMaximum(a)))
        fail(ZU_ERR_VALUE_OUT_OF_RANGE);
    a.state().simulatorLineRate = hz;
    writeOmValue(a, om::Process0_CameraSimulator_PixelFrequency_SequenceLength_ImageWidth, ticksOf(1.0 / hz));
    // With one active tick the length of the sequence alone carries the rate, as lineRate and
    // frameRate assume in the two rate modes.
    writeOmValue(a, om::Process0_CameraSimulator_PixelFrequency_ActivePixel_Number, 1);
    // Clears the line gap in the design but not in the state, so a later switch to the
    // pixel-frequency mode finds the user's gap again.
    applySimulatorLine(a, a.simulator().width, 0);
    a.simulator().frameRate = frameRate(a, mode(a));
}

void applyFrameRate(ZuOmWrapperImpl& a, double hz)
{
    requireMode(a, frameRateMode);
    if (!(hz >= 0.1 && hz <= frameRateMaximum(a)))
        fail(ZU_ERR_VALUE_OUT_OF_RANGE);
    const uint32_t h = heightShadow(a);
    a.state().simulatorFrameRate = hz;
    // The design is given a line period, so the frame period is divided by the height: 100 Hz with
    // 1000 lines is 10 us per line, or 3125 ticks.
    writeOmValue(a, om::Process0_CameraSimulator_PixelFrequency_SequenceLength_ImageWidth, ticksOf(1.0 / hz / h));
    writeOmValue(a, om::Process0_CameraSimulator_PixelFrequency_ActivePixel_Number, 1);
    applySimulatorLine(a, a.simulator().width, 0);
    // Removes both gaps from the applied timing; the stored gaps stay in the state for the next
    // change of mode.
    applySimulatorFrame(a, h, 0);
    a.simulator().frameRate = frameRate(a, frameRateMode);
}

// ---- Handlers -----------------------------------------------------------------

template <typename Apply>
void simulatorSetting(ZuOmWrapperImpl& a, bool throwOnError, unsigned maxima, Apply apply)
{
    // The maxima are computed from the values in effect, so they are refreshed only after success.
    // After a rollback those values are the old ones and the nodes still match.
    if (applySetting(a, throwOnError, {SIMULATOR_TIMING_SLOTS}, apply))
        updateMaxima(a, maxima);
}

void setWidth(ZuOmWrapperImpl& a, const void* v, bool throwOnError)
{
    const uint32_t width = inU(v);
    simulatorSetting(a, throwOnError, mLineGap | mHeight | mLineRate | mFrameRate, [&] {
        // The range check runs inside the transaction because widthMaximum may read the design and
        // throw. Such a code is then thrown or dropped according to throwOnError, like a refused
        // value.
        if (width < 1 || width > widthMaximum(a))
            fail(ZU_ERR_VALUE_OUT_OF_RANGE);
        // Stored as asked for, before rounding. Loading a configuration starts from this number
        // and rounds it again.
        a.state().simulatorWidth = static_cast<int32_t>(width);
        applySimulatorLine(a, width, lineGap(a));
    });
}

void setLineGap(ZuOmWrapperImpl& a, const void* v, bool throwOnError)
{
    const uint32_t gap = inU(v);
    // Only the width maximum is refreshed, since no other maximum takes the line gap into account.
    simulatorSetting(a, throwOnError, mWidth, [&] {
        if (gap > lineGapMaximum(a))
            fail(ZU_ERR_VALUE_OUT_OF_RANGE);
        a.state().simulatorLineGap = static_cast<int32_t>(gap);
        applySimulatorLine(a, a.simulator().width, gap);
    });
}

void setHeight(ZuOmWrapperImpl& a, const void* v, bool throwOnError)
{
    const uint32_t height = inU(v);
    simulatorSetting(a, throwOnError, mWidth | mFrameGap | mFrameRate, [&] {
        if (height < 1 || height > heightMaximum(a))
            fail(ZU_ERR_VALUE_OUT_OF_RANGE);
        // Must come before applyFrameRate, which reads the number of lines from here.
        a.state().simulatorHeight = static_cast<int32_t>(height);
        applySimulatorFrame(a, height, frameGap(a));
        // The sequence holds frame period divided by height, so a new height needs a new length to
        // keep the frame rate: at 100 Hz, going from 1000 to 500 lines moves it from 3125 to 6250
        // ticks. If the rate is refused, the height is put back too.
        if (mode(a) == frameRateMode)
            applyFrameRate(a, a.state().simulatorFrameRate);
    });
}

void setFrameGap(ZuOmWrapperImpl& a, const void* v, bool throwOnError)
{
    const uint32_t gap = inU(v);
    simulatorSetting(a, throwOnError, mHeight, [&] {
        if (gap > frameGapMaximum(a))
            fail(ZU_ERR_VALUE_OUT_OF_RANGE);
        a.state().simulatorFrameGap = static_cast<int32_t>(gap);
        applySimulatorFrame(a, heightShadow(a), gap);
    });
}

void setPixelFrequency(ZuOmWrapperImpl& a, const void* v, bool throwOnError)
{
    const double mhz = inD(v);
    // No maximum depends on the pixel frequency, so none is refreshed.
    simulatorSetting(a, throwOnError, 0, [&] { applyPixelFrequency(a, mhz); });
}

void setLineRate(ZuOmWrapperImpl& a, const void* v, bool throwOnError)
{
    const double hz = inD(v);
    // In the line-rate mode the line period bounds width plus gap, so a faster rate lowers both
    // maxima.
    simulatorSetting(a, throwOnError, mWidth | mLineGap, [&] { applyLineRate(a, hz); });
}

void setFrameRate(ZuOmWrapperImpl& a, const void* v, bool throwOnError)
{
    const double hz = inD(v);
    simulatorSetting(a, throwOnError, mWidth | mHeight, [&] { applyFrameRate(a, hz); });
}

// Where a mode takes its timing from: the values in effect (a user's switch
// of mode keeps the width and the frame rate the simulator runs with), or
// the values the parameters hold (a configuration load, which stored them).
enum class TimingSource { InEffect, Stored };

void selectMode(ZuOmWrapperImpl& a, int32_t m, bool throwOnError, TimingSource source)
{
    if (m < 0 || m > 2)
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    const bool done = applySetting(a, throwOnError, {SIMULATOR_TIMING_SLOTS}, [&] {
        const ParameterState& stored = a.state();
        // On a user's switch a stored line rate too fast for the current width is lowered to the
        // maximum instead of making the switch fail.
        double lineRate = std::min(stored.simulatorLineRate, lineRateMaximum(a));
        if (source == TimingSource::Stored) {
            // Checked before the cast to unsigned, which would turn a negative stored width into a
            // huge one.
            if (stored.simulatorWidth < 1)
                fail(ZU_ERR_VALUE_OUT_OF_RANGE);
            // Set directly because everything below works with the width in effect, which at this
            // point is still that of the previous timing.
            a.simulator().width = static_cast<uint32_t>(roundUpTo8(static_cast<uint32_t>(stored.simulatorWidth)));
            a.simulator().frameRate = stored.simulatorFrameRate;
            // Taken without the cap, so a stored rate that does not fit the stored width is
            // refused by applyLineRate and the whole load is rolled back.
            lineRate = stored.simulatorLineRate;
        }
        // Comes before the apply steps because requireMode and the gap functions they use all ask
        // for the current mode.
        a.state().simulatorSelectMode = m;
        // The design knows only two clock modes: line rate and frame rate share the value 1 and
        // differ in how the sequence length is computed.
        writeOmValue(a, om::Process0_CameraSimulator_ControlPixelClock_Mode, m == pixelFrequencyMode ? 0 : 1);
        // Geometry goes first, since the rate limits depend on it. The stored gaps are applied in
        // every mode; applyLineRate then clears the line gap and applyFrameRate both.
        applySimulatorLine(a, a.simulator().width, static_cast<uint32_t>(a.state().simulatorLineGap));
        applySimulatorFrame(a, heightShadow(a), static_cast<uint32_t>(a.state().simulatorFrameGap));
        if (m == pixelFrequencyMode)
            applyPixelFrequency(a, a.state().simulatorPixelFrequency);
        else if (m == lineRateMode)
            applyLineRate(a, lineRate);
        else
            applyFrameRate(a, a.simulator().frameRate);
    });
    // Reached with false only when the code was dropped. The access of the nodes then stays that
    // of the old mode, which is in force again.
    if (!done)
        return;
    // Which rate and gaps the mode lets the user write.
    static constexpr uint32_t access[3][5] = {{7, 1, 1, 7, 7}, {1, 7, 1, 1, 7}, {1, 1, 7, 1, 1}};
    // The order has to match the columns of the access table, whose rows are the modes.
    const int32_t ids[5] = {pixelFrequencyId, lineRateId, frameRateId, lineGapId, frameGapId};
    for (int i = 0; i < 5; ++i)
        setNodeAccess(a, ids[i], access[m][i]);
    // A stored width also moves the rates' maxima.
    updateMaxima(a, mWidth | mLineGap | mHeight | mFrameGap |
                        (source == TimingSource::Stored ? mLineRate | mFrameRate : 0u));
}

void setSelectMode(ZuOmWrapperImpl& a, const void* v, bool throwOnError)
{
    selectMode(a, in(v), throwOnError, TimingSource::InEffect);
}

// A choice among values, written as one or two design values.
void setEnable(ZuOmWrapperImpl& a, const void* v, bool throwOnError)
{
    const int32_t source = in(v);
    if (source != 0 && source != 1)
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    // No slot is named because there is a single design write, and the state changes only after it
    // has succeeded.
    applySetting(a, throwOnError, {}, [&] {
        writeOmValue(a, om::Process0_CameraSimulator_Enable_SelectSource, static_cast<uint32_t>(source));
        a.state().simulatorEnable = source;
    });
}

void setPattern(ZuOmWrapperImpl& a, const void* v, bool throwOnError)
{
    const int32_t pattern = in(v);  // 1 horizontal, 2 vertical, 3 diagonal
    if (pattern < 1 || pattern > 3)
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    // Two design values make up one pattern, so both are named: if the second write fails, the
    // first is put back.
    applySetting(a, throwOnError, {om::Process0_CameraSimulator_EnableX_Enable_Value, om::Process0_CameraSimulator_Y_Divisor}, [&] {
        // The horizontal pattern writes 1 and 1, the vertical 0 and 256, the diagonal 1 and 256.
        writeOmValue(a, om::Process0_CameraSimulator_EnableX_Enable_Value, pattern != 2 ? 1 : 0);
        writeOmValue(a, om::Process0_CameraSimulator_Y_Divisor, pattern != 1 ? 256 : 1);
        a.state().simulatorPattern = pattern;
    });
}

void setPatternOffset(ZuOmWrapperImpl& a, const void* v, bool throwOnError)
{
    const uint32_t offset = inU(v);
    // The offset was read as unsigned, so this one test refuses negative values as well.
    if (offset > 255)
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    applySetting(a, throwOnError, {}, [&] {
        writeOmValue(a, om::Process0_CameraSimulator_Offset_Value, offset);
        a.state().simulatorPatternOffset = static_cast<int32_t>(offset);
    });
}

void setRoll(ZuOmWrapperImpl& a, const void* v, bool throwOnError)
{
    const int32_t roll = in(v);
    if (roll != 0 && roll != 1)
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    applySetting(a, throwOnError, {}, [&] {
        writeOmValue(a, om::Process0_CameraSimulator_Frame_Divisor, roll ? 256 : 1);
        a.state().simulatorRoll = roll;
    });
}

void setTriggerMode(ZuOmWrapperImpl& a, const void* v, bool throwOnError)
{
    const int32_t m = in(v);  // 0 free run, 8 a line per pulse, 9 a frame per pulse
    if (m != 0 && m != 8 && m != 9)
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    applySetting(a, throwOnError,
                 {om::Process0_CameraSimulator_TriggerValve_FreeRun_Select,
                  om::Process0_CameraSimulator_TriggerValve_TriggerValve_Mode},
                 [&] {
        writeOmValue(a, om::Process0_CameraSimulator_TriggerValve_FreeRun_Select, m == 0 ? 1 : 0);
        // Free run also writes 2 here, the same as a frame per pulse; the two cases differ in the
        // select value above.
        writeOmValue(a, om::Process0_CameraSimulator_TriggerValve_TriggerValve_Mode, m == 8 ? 1 : 2);
        a.state().simulatorTriggerMode = m;
    });
}

// ---- Get handlers ---------------------------------------------------------------

int32_t& out(void* v) { return *static_cast<int32_t*>(v); }
double& outD(void* v) { return *static_cast<double*>(v); }

void getEnable(ZuOmWrapperImpl& a, void* v) { out(v) = a.state().simulatorEnable; }
// Reports the rounded width, so a user who set 1020 reads 1024. The height is not rounded and can
// come from the state.
void getWidth(ZuOmWrapperImpl& a, void* v) { out(v) = static_cast<int32_t>(a.simulator().width); }
void getLineGap(ZuOmWrapperImpl& a, void* v) { out(v) = static_cast<int32_t>(lineGap(a)); }
void getHeight(ZuOmWrapperImpl& a, void* v) { out(v) = a.state().simulatorHeight; }
void getFrameGap(ZuOmWrapperImpl& a, void* v) { out(v) = static_cast<int32_t>(frameGap(a)); }
void getPattern(ZuOmWrapperImpl& a, void* v) { out(v) = a.state().simulatorPattern; }
void getPatternOffset(ZuOmWrapperImpl& a, void* v) { out(v) = a.state().simulatorPatternOffset; }
void getRoll(ZuOmWrapperImpl& a, void* v) { out(v) = a.state().simulatorRoll; }
void getSelectMode(ZuOmWrapperImpl& a, void* v) { out(v) = mode(a); }
// The three rates are computed from design values and geometry at each read, so they can differ
// slightly from the request and can fail when the design cannot be read.
void getPixelFrequency(ZuOmWrapperImpl& a, void* v) { outD(v) = pixelFrequency(a, mode(a)); }
void getLineRate(ZuOmWrapperImpl& a, void* v) { outD(v) = lineRate(a, mode(a)); }
void getFrameRate(ZuOmWrapperImpl& a, void* v) { outD(v) = frameRate(a, mode(a)); }
void getTriggerMode(ZuOmWrapperImpl& a, void* v) { out(v) = a.state().simulatorTriggerMode; }

// The active and passive pixels of the sequence exist only in the
// pixel-frequency mode; in the others there is nothing to report.
uint32_t activePixels(ZuOmWrapperImpl& a)
{
    if (mode(a) != pixelFrequencyMode)
        fail(ZU_ERR_NOT_AVAILABLE);
    return readOmValue(a, om::Process0_CameraSimulator_PixelFrequency_ActivePixel_Number);
}
void getActive(ZuOmWrapperImpl& a, void* v) { out(v) = static_cast<int32_t>(activePixels(a)); }
// The rest of the 2000-tick sequence: 80 active ticks leave 1920 passive ones.
void getPassive(ZuOmWrapperImpl& a, void* v) { out(v) = static_cast<int32_t>(sequenceLength - activePixels(a)); }

// The last two entries have no set handler, a case in which setSdkParameter refuses the write
// before any handler runs.
const HandlerRegistration simulator{{
    {enableId, &getEnable, &setEnable},                            // ZU_CAMERASIMULATOR_ENABLE
    {widthId, &getWidth, &setWidth},                               // ZU_CAMERASIMULATOR_WIDTH
    {lineGapId, &getLineGap, &setLineGap},                         // ZU_CAMERASIMULATOR_LINE_GAP
    {heightId, &getHeight, &setHeight},                            // ZU_CAMERASIMULATOR_HEIGHT
    {frameGapId, &getFrameGap, &setFrameGap},                      // ZU_CAMERASIMULATOR_FRAME_GAP
    {patternId, &getPattern, &setPattern},                         // ZU_CAMERASIMULATOR_PATTERN
    {patternOffsetId, &getPatternOffset, &setPatternOffset},       // ZU_CAMERASIMULATOR_PATTERN_OFFSET
    {rollId, &getRoll, &setRoll},                                  // ZU_CAMERASIMULATOR_ROLL
    {selectModeId, &getSelectMode, &setSelectMode},                // ZU_CAMERASIMULATOR_SELECT_MODE
    {pixelFrequencyId, &getPixelFrequency, &setPixelFrequency},    // ZU_CAMERASIMULATOR_PIXEL_FREQUENCY
    {lineRateId, &getLineRate, &setLineRate},                      // ZU_CAMERASIMULATOR_LINERATE
    {frameRateId, &getFrameRate, &setFrameRate},                   // ZU_CAMERASIMULATOR_FRAMERATE
    {triggerModeId, &getTriggerMode, &setTriggerMode},             // ZU_CAMERASIMULATOR_TRIGGER_MODE
    {activeId, &getActive, nullptr},                               // ZU_CAMERASIMULATOR_ACTIVE
    {passiveId, &getPassive, nullptr},                             // ZU_CAMERASIMULATOR_PASSIVE
}};

}  // namespace

// Entry for a configuration load. The stored width, height, gaps and rates must already be in the
// state when it is called, since the mode is the only value passed in.
void setStoredSimulatorTiming(ZuOmWrapperImpl& a, const void* mode, bool throwOnError)
{
    selectMode(a, in(mode), throwOnError, TimingSource::Stored);
}

}  // namespace zarnex
