// The four pulse-form generators and the trigger outputs: camera control
// line, front outputs, output statistics and the CoaXPress trigger counters.
#include "DescriptionNodes.h"
#include "OmParameters.h"
#include "ParameterHandlers.h"
#include "TriggerControl.h"
#include "TriggerSetting.h"
#include "ZuOmWrapperImpl.h"

#include <tavrik5_params.h>

#include <cmath>

namespace zarnex::trigger {
namespace {

// Answers the get and set calls for pulse forms, outputs and trigger counters. A setter reads the
// untyped value, refuses what is out of range, then gives commit a lambda holding any timing check
// and the design write; commit stores the new shadow value first and restores the old one if the
// lambda throws an int32_t. Delays, widths and counters are read back from the design, while the
// other getters answer from the shadow state. Downscale and phase limit each other, so a
// successful set of one also moves the bound of the other's node. The table at the end ties
// parameter ids to these functions.
constexpr int32_t firstPulseFormId = 300216;  // 4 parameters per generator
constexpr uint32_t highestDownscale = 7;
constexpr double longestDelay = 34000000.0, shortestWidth = 1.0, longestWidth = 68000000.0;

// The design's slots lie four apart per generator, in the order of Field, so generator 2 with
// WidthField is the base slot plus 4 * 2 + 3 = 11.
constexpr int pulseFormSlot(int generator, int field)
{
    return om::Process1_Trigger_TriggerCam0_PulseFormGenerators_PulseFormGenerator0_Downscale_Downscale + 4 * generator
           + field;
}
// These values are slot offsets, and the parameter ids follow the same order, so neither can be
// reordered alone.
enum Field { DownscaleField = 0, SelectedPulseField = 1, DelayField = 2, WidthField = 3 };

// Shadow values are stored as int32_t, but commit deduces one type from both shadow and value;
// viewing the shadow as its unsigned counterpart makes the two agree and keeps range comparisons
// unsigned.
uint32_t& field(int32_t& shadow) { return reinterpret_cast<uint32_t&>(shadow); }

void writeTicks(ZuOmWrapperImpl& a, int slot, uint64_t ticks)
{
    a.setOm(slot, &ticks, 0, ZU_PARAM_TYPE_UINT64_T, true);
}

template <int N>
PulseFormGeneratorState& generator(ZuOmWrapperImpl& a)
{
    return a.state().pulseFormGenerators[N];
}

template <int N>
void setDownscale(ZuOmWrapperImpl& a, const void* v, bool t)
{
    const uint32_t downscale = valueOf(v);
    PulseFormGeneratorState& g = generator<N>(a);
    // The stored phase must stay below the new downscale: with phase 2 the smallest downscale
    // accepted is 3. Zero is refused by the same test, which keeps it out of the divisions in the
    // timing check.
    if (downscale < field(g.downscalePhase) + 1 || downscale > highestDownscale)
        return reject(refused, t);
    // The phase node's maximum follows only after the write succeeded, so a failed set leaves it
    // matching the restored shadow. Downscale 4 gives a highest phase of 3.
    if (commit(field(g.downscale), downscale, t, [&] {
            require(checkPulseFormDownscale(a, N, downscale), ZU_ERR_INVALID_TYPE);
            writeDesign(a, pulseFormSlot(N, DownscaleField), downscale);
        }))
        setNodeMaximum(a, firstPulseFormId + 4 * N + 1, downscale - 1);
}

template <int N>
void setPhase(ZuOmWrapperImpl& a, const void* v, bool t)
{
    const uint32_t phase = valueOf(v);
    PulseFormGeneratorState& g = generator<N>(a);
    // Phases count from 0, so downscale 4 allows 0 to 3.
    if (phase > field(g.downscale) - 1)
        return reject(refused, t);
    // The design counts the selected pulse from 1, hence phase 0 is written as 1. The same phase +
    // 1 becomes the smallest downscale the node allows, matching the test in setDownscale.
    if (commit(field(g.downscalePhase), phase, t, [&] { writeDesign(a, pulseFormSlot(N, SelectedPulseField), phase + 1); }))
        setNodeMinimum(a, firstPulseFormId + 4 * N, phase + 1);
}

// Delays and widths go to the design as 64-bit tick counts: 34 s of delay
// and 68 s of width do not fit 32 bits of 3.2 ns.
template <int N>
void setDelay(ZuOmWrapperImpl& a, const void* v, bool t)
{
    const double us = doubleOf(v);
    if (!(us >= 0.0 && us <= longestDelay))  // also refuses NaN
        return reject(refused, t);
    commit(generator<N>(a).delay, us, t, [&] {
        // The check must run before the write, because it pairs the new delay with the width the
        // design holds now.
        require(checkPulseFormDelay(a, N, us), ZU_ERR_VALUE_TOO_HIGH);
        const uint64_t ticks = microsecondsToTicks(us);
        // The design never gets a delay of zero ticks. A delay of 0.001 us gives 0.3125 + 0.5,
        // which truncates to 0 and is written as 1 tick.
        writeTicks(a, pulseFormSlot(N, DelayField), ticks == 0 ? 1 : ticks);
    });
}

template <int N>
void setWidth(ZuOmWrapperImpl& a, const void* v, bool t)
{
    const double us = doubleOf(v);
    // Written as a negated range so that NaN fails it too. The lower bound of 1 us comes to 313
    // ticks, so no replacement for zero is needed here as it is for the delay.
    if (!(us >= shortestWidth && us <= longestWidth))
        return reject(refused, t);
    commit(generator<N>(a).width, us, t, [&] {
        require(checkPulseFormWidth(a, N, us), ZU_ERR_VALUE_TOO_HIGH);
        writeTicks(a, pulseFormSlot(N, WidthField), microsecondsToTicks(us));
    });
}

template <int N>
void getDownscale(ZuOmWrapperImpl& a, void* v) { answer(v, field(generator<N>(a).downscale)); }
template <int N>
void getPhase(ZuOmWrapperImpl& a, void* v) { answer(v, field(generator<N>(a).downscalePhase)); }
// Reads the design, not the shadow, so the answer is the tick-rounded value: a delay set to 0
// reads back as 0.0032 us.
template <int N>
void getDelay(ZuOmWrapperImpl& a, void* v) { answer(v, designDelay(a, N)); }
template <int N>
void getWidth(ZuOmWrapperImpl& a, void* v) { answer(v, designWidth(a, N)); }

// ---- Outputs ---------------------------------------------------------------------------

struct OutputSignal {
    uint32_t select;
    uint32_t invert;
};

// The design's select code and polarity of an output source value.
OutputSignal outputSignal(uint32_t v)
{
    // Several ranges share select codes and differ in polarity: 12 gives select 10 plain, 22 gives
    // select 10 inverted. Values 50 to 53 give the same result as 0 to 3, and 60 to 63 the same as
    // 6 to 9, which normaliseFrontOutput relies on.
    if (v <= 3) return {v, 0};
    if (v == 4) return {20, 0};
    if (v == 5) return {20, 1};
    if (v >= 6 && v <= 9) return {v - 6, 1};
    if (v >= 10 && v <= 17) return {v - 2, 0};
    if (v >= 20 && v <= 27) return {v - 12, 1};
    if (v >= 30 && v <= 33) return {v - 14, 0};
    if (v >= 40 && v <= 43) return {v - 24, 1};
    if (v >= 50 && v <= 53) return {v - 50, 0};
    if (v >= 54 && v <= 57) return {v - 50, 0};
    if (v >= 60 && v <= 63) return {v - 60, 1};
    if (v >= 64 && v <= 67) return {v - 60, 1};
    if (v >= 68 && v <= 83) return {21 + (v - 68) / 2, 0};
    // A value in no range gets the same signal as source 0; the setters keep values missing from
    // the enumeration table from coming this far.
    return {0, 0};
}

// The front outputs name the pulse-form generators of camera port A.
uint32_t normaliseFrontOutput(uint32_t v)
{
    // Moves 2 to 52 and 7 to 61. The design receives the same codes either way; the difference
    // shows in the shadow, and so in what the getter answers.
    if (v <= 3) return v + 50;
    if (v >= 6 && v <= 9) return v + 54;
    return v;
}

constexpr int32_t idCameraOut = 200338;

template <int SelectSlot, int InvertSlot>
void writeOutput(ZuOmWrapperImpl& a, uint32_t source)
{
    const OutputSignal signal = outputSignal(source);
    writeDesign(a, SelectSlot, signal.select);
    writeDesign(a, InvertSlot, signal.invert);
}

void setCameraOut(ZuOmWrapperImpl& a, const void* v, bool t)
{
    const uint32_t source = valueOf(v);
    if (!enumerated(idCameraOut, source))
        return reject(refused, t);
    commit(field(a.state().triggerCameraOutSelect), source, t, [&] {
        writeOutput<om::Process1_Trigger_TriggerOutput_CameraControl0_SelectTrigger_Select_Select_Value,
                    om::Process1_Trigger_TriggerOutput_CameraControl0_SelectTrigger_Polarity_Invert>(a, source);
    });
}
void getCameraOut(ZuOmWrapperImpl& a, void* v) { answer(v, field(a.state().triggerCameraOutSelect)); }

template <int SelectSlot, int InvertSlot>
void setFrontOutput(ZuOmWrapperImpl& a, int32_t& shadow, int32_t id, const void* v, bool t)
{
    // The table is asked about the caller's value, before it is normalised, so both spellings of a
    // source need their own row to be accepted.
    if (!enumerated(id, valueOf(v)))
        return reject(refused, t);
    const uint32_t source = normaliseFrontOutput(valueOf(v));
    commit(field(shadow), source, t, [&] { writeOutput<SelectSlot, InvertSlot>(a, source); });
}

void setFrontOutput0(ZuOmWrapperImpl& a, const void* v, bool t)
{
    setFrontOutput<om::Process1_Trigger_TriggerOutput_SelectFrontOutput_Select0_Select_Select_Value,
                   om::Process1_Trigger_TriggerOutput_SelectFrontOutput_Select0_Polarity_Invert>(
        a, a.state().triggerOutSelectFrontGpo0, 200392, v, t);
}
void setFrontOutput1(ZuOmWrapperImpl& a, const void* v, bool t)
{
    setFrontOutput<om::Process1_Trigger_TriggerOutput_SelectFrontOutput_Select1_Select_Select_Value,
                   om::Process1_Trigger_TriggerOutput_SelectFrontOutput_Select1_Polarity_Invert>(
        a, a.state().triggerOutSelectFrontGpo1, 200393, v, t);
}
void getFrontOutput0(ZuOmWrapperImpl& a, void* v) { answer(v, field(a.state().triggerOutSelectFrontGpo0)); }
void getFrontOutput1(ZuOmWrapperImpl& a, void* v) { answer(v, field(a.state().triggerOutSelectFrontGpo1)); }

void setOutStatsSource(ZuOmWrapperImpl& a, const void* v, bool t)
{
    const uint32_t source = valueOf(v);
    if (!enumerated(300236, source))
        return reject(refused, t);
    // Unlike the output selects, this source goes to the design unchanged, without outputSignal.
    commit(field(a.state().triggerOutStatsSource), source, t,
           [&] { writeDesign(a, om::Process1_Trigger_TriggerCam0_OutputStatistics_Select_Select, source); });
}
void getOutStatsSource(ZuOmWrapperImpl& a, void* v) { answer(v, field(a.state().triggerOutStatsSource)); }

void setOutPulseCountClear(ZuOmWrapperImpl& a, const void* v, bool t)
{
    // The parameter acts as a command: 1 is the one accepted value, and the shadow stays at 1
    // afterwards. Setting 1 again still writes to the design, since commit does not compare old
    // and new.
    if (valueOf(v) != 1)
        return reject(refused, t);
    commit(field(a.state().triggerOutStatsPulseCountClear), 1u, t,
           [&] { writeDesign(a, om::Process1_Trigger_TriggerCam0_OutputStatistics_ClearPulses_Mode, 2); });
}
void getOutPulseCountClear(ZuOmWrapperImpl& a, void* v) { answer(v, field(a.state().triggerOutStatsPulseCountClear)); }

// Fetches the value from the design on each call and keeps no shadow, so it suits counters that
// change without a set call.
template <int Slot>
void status(ZuOmWrapperImpl& a, void* v)
{
    answer(v, readDesign(a, Slot));
}

// The argument must be a constant, since it is also the template argument. With n = 3 the rows
// cover ids 300228 to 300231.
#define PULSE_FORM_GENERATOR(n)                                  \
    {300216 + 4 * n, &getDownscale<n>, &setDownscale<n>},        \
    {300217 + 4 * n, &getPhase<n>, &setPhase<n>},                \
    {300218 + 4 * n, &getDelay<n>, &setDelay<n>},                \
    {300219 + 4 * n, &getWidth<n>, &setWidth<n>}

// Each row holds an id, its getter and its setter; a nullptr setter marks a parameter with no set
// function. Delay and width handlers read and write a double through the void pointer, the others
// an int32_t.
const HandlerRegistration triggerOutputHandlers{{
    PULSE_FORM_GENERATOR(0),
    PULSE_FORM_GENERATOR(1),
    PULSE_FORM_GENERATOR(2),
    PULSE_FORM_GENERATOR(3),
    {200338, &getCameraOut, &setCameraOut},            // ZU_TRIGGERCAMERA_OUT_SELECT
    {200392, &getFrontOutput0, &setFrontOutput0},      // ZU_TRIGGEROUT_SELECT_FRONT_GPO_0
    {200393, &getFrontOutput1, &setFrontOutput1},      // ZU_TRIGGEROUT_SELECT_FRONT_GPO_1
    {300236, &getOutStatsSource, &setOutStatsSource},  // ZU_TRIGGEROUT_STATS_SOURCE
    {300237, &status<om::Process1_Trigger_TriggerCam0_OutputStatistics_ReadPulses_Status>, nullptr},
    {300238, &getOutPulseCountClear, &setOutPulseCountClear},  // ZU_TRIGGEROUT_STATS_PULSECOUNT_CLEAR
    {200451, &status<om::Process0_Camera_TxTrigger_TxTriggerEventCount>, nullptr},           // ZU_TRIGGER_EVENT_COUNT
    {200452, &status<om::Process0_Camera_TxTrigger_TxTriggerAcknowledgementCount>, nullptr},  // ZU_TRIGGER_ACKNOWLEDGEMENT_COUNT
    {200453, &status<om::Process0_Camera_TxTrigger_TxTriggerWaveformViolation>, nullptr},     // ZU_TRIGGER_WAVE_VIOLATION
}};
#undef PULSE_FORM_GENERATOR

}  // namespace
}  // namespace zarnex::trigger
