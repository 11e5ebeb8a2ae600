// Trigger mode and state, the frequency generator with its multiplier and
// queue, the trigger input with its statistics, and the software trigger.
#include "DescriptionNodes.h"
#include "OmParameters.h"
#include "ParameterHandlers.h"
#include "TriggerControl.h"
#include "TriggerSetting.h"
#include "ZuOmWrapperImpl.h"

#include <tavrik5_params.h>

namespace zarnex::trigger {
namespace {

// Rates whose generator period is 2^32 and 10 ticks.
constexpr double lowestRate = 0.07275957614183425, highestRate = 31249999.999999996;
// This is also nanoseconds per unit: one unit is three design ticks of 3.2 ns, or 9.6 ns.
constexpr double debounceUnit = 3.2 * 3;  // microseconds per 1000 units
// These limits are 1 unit (0.0096 us) and 63 units (0.6048 us), so a value inside them converts to
// a count from 1 to 63.
constexpr double lowestDebounce = 0.009600000000000001, highestDebounce = 0.6048000000000001;
constexpr uint32_t apply = 1;  // ZU_APPLY, the one value of the clear actions
constexpr uint32_t clearOnce = 2;

// Bits of the monitoring block's queue status.
constexpr uint32_t exceededPeriodLimits = 1u << 0, queueFull = 1u << 1, missingCameraFrame = 1u << 2;

// The same ids stand as literals in the registration table below, and both places must agree:
// these are used for the enumeration checks and for moving the limits of the parameter nodes.
constexpr int32_t idMode = 300200, idState = 300201, idDownscale = 300205, idPhase = 300206, idSend = 8800;

// This and the next two functions return the shadow itself, not a copy, so assigning through them
// changes the applet's state. Viewing an int32_t as uint32_t is an aliasing the language permits.
uint32_t& mode(ZuOmWrapperImpl& a) { return reinterpret_cast<uint32_t&>(a.state().areaTriggerMode); }
uint32_t& state(ZuOmWrapperImpl& a) { return reinterpret_cast<uint32_t&>(a.state().triggerState); }
uint32_t& field(int32_t& shadow) { return reinterpret_cast<uint32_t&>(shadow); }

// ---- Mode and state ------------------------------------------------------------

// A transition applies completely or not at all: the frame rate it writes
// again is checked before the first write, and a design write that still
// fails is taken back along the reverse transition (best effort).
void transition(ZuOmWrapperImpl& a, uint32_t& shadow, uint32_t value, bool throwOnError)
{
    // Both values are copied before the assignment below, because shadow refers to one of these
    // two fields and the old value would be lost. Reading the pair again afterwards gives the new
    // combination, whichever field was changed.
    const uint32_t oldMode = mode(a), oldState = state(a);
    shadow = value;
    const uint32_t newMode = mode(a), newState = state(a);
    if (transitionReappliesRate(a, oldMode, oldState, newMode, newState)
        && !frameRateFits(a, roundTripRate(a.state().triggerFramesPerSecond))) {
        // Nothing has been written to the design yet, so putting the shadows back undoes
        // everything. Both are restored because this function doesn't know which of the two it was
        // given.
        mode(a) = oldMode;
        state(a) = oldState;
        return reject(ZU_ERR_VALUE_TOO_HIGH, throwOnError);
    }
    try {
        // Runs with the shadows already on the new values, as applyTriggerTransition requires.
        applyTriggerTransition(a, oldMode, oldState, newMode, newState);
    } catch (int32_t code) {
        // A second failure is swallowed here, so the caller gets the code of the first one, which
        // explains why the change was refused. The shadows go back to the old pair in either case.
        try {
            applyTriggerTransition(a, newMode, newState, oldMode, oldState);
        } catch (int32_t) {
        }
        mode(a) = oldMode;
        state(a) = oldState;
        reject(code, throwOnError);
    }
}

void setMode(ZuOmWrapperImpl& a, const void* v, bool t)
{
    if (!enumerated(idMode, valueOf(v)))
        return reject(refused, t);
    // The shadow goes in by reference, which lets mode and state share one transition: each setter
    // names its own field, and the other keeps its value. The enumeration check comes first, since
    // transition stores the value without checking it.
    transition(a, mode(a), valueOf(v), t);
}

void setState(ZuOmWrapperImpl& a, const void* v, bool t)
{
    if (!enumerated(idState, valueOf(v)))
        return reject(refused, t);
    transition(a, state(a), valueOf(v), t);
}

void getMode(ZuOmWrapperImpl& a, void* v) { answer(v, mode(a)); }
void getState(ZuOmWrapperImpl& a, void* v) { answer(v, state(a)); }

// ---- Frequency generator, multiplier and queue -----------------------------------

void getFramesPerSecond(ZuOmWrapperImpl& a, void* v) { answer(v, roundTripRate(a.state().triggerFramesPerSecond)); }
void setFramesPerSecondHandler(ZuOmWrapperImpl& a, const void* v, bool t) { setFramesPerSecond(a, doubleOf(v), t); }

// One status word serves getExceeded, getMissingFrame and queueFillLevel. Each masks its own bit
// from a fresh read, so two answers can stem from different moments.
uint32_t queueStatus(ZuOmWrapperImpl& a) { return readDesign(a, om::Process1_Trigger_Monitoring_ReadQueueStatus_Status); }

void getExceeded(ZuOmWrapperImpl& a, void* v)
{
    // In Generator mode the answer is 0 without a design read, whatever the status bit says.
    answer(v, mode(a) == modeGenerator ? 0u : (queueStatus(a) & exceededPeriodLimits) ? 1u : 0u);
}

void getMissingFrame(ZuOmWrapperImpl& a, void* v) { answer(v, (queueStatus(a) & missingCameraFrame) ? 1u : 0u); }

// A clear action: the one value ZU_APPLY, which writes the design's clear mode.
template <int Slot>
void setClear(ZuOmWrapperImpl& a, int32_t& shadow, const void* v, bool t)
{
    if (valueOf(v) != apply)
        return reject(refused, t);
    // The shadow keeps ZU_APPLY (1) while the design gets clearOnce (2). The matching getter
    // therefore reports the last action requested, not whether the monitored condition has come
    // back.
    commit(field(shadow), apply, t, [&] { writeDesign(a, Slot, clearOnce); });
}

void setExceededClear(ZuOmWrapperImpl& a, const void* v, bool t)
{
    setClear<om::Process1_Trigger_Monitoring_ClearOverrideCam0_Mode>(a, a.state().triggerExceededPeriodLimitsClear, v, t);
}
void getExceededClear(ZuOmWrapperImpl& a, void* v) { answer(v, field(a.state().triggerExceededPeriodLimitsClear)); }

void setMissingFrameClear(ZuOmWrapperImpl& a, const void* v, bool t)
{
    setClear<om::Process1_Trigger_Monitoring_ClearMissingFrame_Cam0_Mode>(a, a.state().missingCameraFrameResponseClear,
                                                                           v, t);
}
void getMissingFrameClear(ZuOmWrapperImpl& a, void* v) { answer(v, field(a.state().missingCameraFrameResponseClear)); }

void setMultiply(ZuOmWrapperImpl& a, const void* v, bool t)
{
    const uint32_t m = valueOf(v);
    if (m < 1 || m > 65535)
        return reject(refused, t);
    uint32_t& shadow = field(a.state().triggerMultiplyPulses);
    // A copy, since commit receives the shadow by reference: the lambda has to compare with the
    // previous factor to choose its write order.
    const uint32_t old = shadow;
    commit(shadow, m, t, [&] {
        // The selected pulse never exceeds the downscale, during the change either.
        constexpr int downscale = om::Process1_Trigger_TriggerCam0_Generators_Sequence_Downscale;
        constexpr int selected = om::Process1_Trigger_TriggerCam0_Generators_Sequence_SelectedPulse;
        // Going from 2 to 5 writes the downscale first, so the pair of downscale and selected
        // pulse runs 2/2, 5/2, 5/5. Going from 5 to 2 writes the selected pulse first: 5/5, 5/2,
        // 2/2. The opposite order would pass through 2/5, a selected pulse beyond the downscale.
        // This relies on both registers holding the old factor.
        writeDesign(a, old < m ? downscale : selected, m);
        writeDesign(a, old < m ? selected : downscale, m);
        writeDesign(a, om::Process1_Trigger_TriggerCam0_Generators_ClearDownscale_Mode, clearOnce);
    });
}
void getMultiply(ZuOmWrapperImpl& a, void* v) { answer(v, field(a.state().triggerMultiplyPulses)); }

void setQueueMode(ZuOmWrapperImpl& a, const void* v, bool t)
{
    const uint32_t q = valueOf(v);
    if (!enumerated(300214, q))
        return reject(refused, t);
    // When the lambda writes nothing in Generator mode, the shadow still takes the new setting. It
    // then differs from triggerQueueModeInDesign until writeQueueSettings runs.
    const bool done = commit(field(a.state().triggerQueueMode), q, t, [&] {
        // In Generator mode the setting waits for the first queued mode.
        if (mode(a) != modeGenerator)
            writeQueueSettings(a);
    });
    // The node's maximum follows the limit setSend checks: 2040 pulses per call with the queue on,
    // 1 with it off. A setting that was not committed leaves the maximum alone.
    if (done)
        setNodeMaximum(a, idSend, a.state().triggerQueueMode == 1 ? queueCapacity : 1);
}
void getQueueMode(ZuOmWrapperImpl& a, void* v) { answer(v, field(a.state().triggerQueueMode)); }

uint32_t queueValue(ZuOmWrapperImpl& a) { return readDesign(a, om::Process1_Trigger_TriggerCam0_Generators_QueueValue_Status); }
uint32_t maximumReached(ZuOmWrapperImpl& a)
{
    return readDesign(a, om::Process1_Trigger_TriggerCam0_Generators_Generator_MaximumReached_Status);
}

uint32_t queueFillLevel(ZuOmWrapperImpl& a)
{
    // These two cases are answered from the shadows without touching the design.
    if (mode(a) == modeGenerator || state(a) == stateAsyncStop)
        return 0;
    // The full flag is tested before the count, so a full queue reports the capacity of 2040
    // whatever the count register says.
    if (queueStatus(a) & queueFull)
        return queueCapacity;
    if (const uint32_t queued = queueValue(a))
        return queued;
    // With no entry waiting, a generator that has not reached its maximum is still working on one
    // trigger, which counts as 1. Once the maximum is reached, the level is 0.
    return maximumReached(a) != 0 ? 0 : 1;
}

void getQueueFillLevel(ZuOmWrapperImpl& a, void* v) { answer(v, queueFillLevel(a)); }

void getSoftwareQueueFillLevel(ZuOmWrapperImpl& a, void* v)
{
    // The level is given in output pulses, not in queued triggers: with a multiplier of 4 and
    // three queued triggers the answer is 12. Other modes answer 0.
    answer(v, mode(a) == modeSoftware ? field(a.state().triggerMultiplyPulses) * queueFillLevel(a) : 0u);
}

// ---- Software trigger --------------------------------------------------------------

bool softwareTriggerBusy(ZuOmWrapperImpl& a)
{
    if (mode(a) != modeSoftware)
        return false;
    const uint32_t reached = maximumReached(a);
    const uint32_t queued = queueValue(a);
    // Idle takes both conditions: the generator has reached its maximum and nothing is queued. A
    // period still running over an empty queue is busy, and so is a reached maximum with entries
    // waiting.
    return !(reached != 0 && queued == 0);
}

void getBusy(ZuOmWrapperImpl& a, void* v) { answer(v, softwareTriggerBusy(a) ? 1u : 0u); }

void setSend(ZuOmWrapperImpl& a, const void* v, bool t)
{
    const uint32_t count = valueOf(v);
    const bool queued = a.state().triggerQueueMode == 1;
    // Negative counts arrive as large unsigned values and fail the upper limit. This check comes
    // before those of mode and state, so a count out of range is refused as such even in the wrong
    // mode.
    if (count < 1 || count > (queued ? queueCapacity : 1))
        return reject(refused, t);
    commit(field(a.state().sendSoftwareTrigger), count, t, [&] {
        // These conditions are tested inside the lambda, so their codes take the same way through
        // commit as a failed design write. Mode comes before state, and both before the busy test,
        // which needs design reads.
        if (mode(a) != modeSoftware)
            throw static_cast<int32_t>(ZU_ERR_WRONG_TRIGGER_MODE);
        if (state(a) != stateActive)
            throw static_cast<int32_t>(ZU_ERR_WRONG_TRIGGER_STATE);
        // Without the queue there is no place for a second pulse, so the previous one must have
        // ended. With the queue on, this test is skipped.
        if (!queued && softwareTriggerBusy(a))
            throw static_cast<int32_t>(ZU_ERR_SOFTWARE_TRIGGER_BUSY);
        // Each write is one pulse into the design's queue, which keeps them apart.
        for (uint32_t i = 0; i < count; ++i)
            writeDesign(a, om::Process1_Trigger_TriggerCam0_TriggerMode_SoftwareTrigger_Mode, 2);
    });
}
void getSend(ZuOmWrapperImpl& a, void* v) { answer(v, field(a.state().sendSoftwareTrigger)); }

// ---- Trigger input -------------------------------------------------------------------

template <int SelectSlot>
void setSource(ZuOmWrapperImpl& a, int32_t& shadow, int32_t id, const void* v, bool t)
{
    const uint32_t source = valueOf(v);
    if (!enumerated(id, source))
        return reject(refused, t);
    // The parameter's sources start at 16 and the design's selector at 0, so source 16 is written
    // as 0 and source 18 as 2. The subtraction is unsigned and relies on the enumeration listing
    // no value below 16.
    commit(field(shadow), source, t, [&] { writeDesign(a, SelectSlot, source - 16); });
}

template <int InvertSlot>
void setPolarity(ZuOmWrapperImpl& a, int32_t& shadow, int32_t id, const void* v, bool t)
{
    const uint32_t polarity = valueOf(v);
    if (!enumerated(id, polarity))
        return reject(refused, t);
    // The enumeration's values are the design's invert values as they stand: 0, high active, means
    // no inversion.
    commit(field(shadow), polarity, t, [&] { writeDesign(a, InvertSlot, polarity); });
}

void setInputSource(ZuOmWrapperImpl& a, const void* v, bool t)
{
    setSource<om::Process1_Trigger_TriggerCam0_InputSelect_Select_Value>(a, a.state().triggerInSource, 8110, v, t);
}
void getInputSource(ZuOmWrapperImpl& a, void* v) { answer(v, field(a.state().triggerInSource)); }

void setInputPolarity(ZuOmWrapperImpl& a, const void* v, bool t)
{
    setPolarity<om::Process1_Trigger_TriggerCam0_InputSelect_Polarity_Invert>(a, a.state().triggerInPolarity, 8116, v,
                                                                              t);
}
void getInputPolarity(ZuOmWrapperImpl& a, void* v) { answer(v, field(a.state().triggerInPolarity)); }

void setDebounce(ZuOmWrapperImpl& a, const void* v, bool t)
{
    const double us = doubleOf(v);
    if (!(us >= lowestDebounce && us <= highestDebounce))  // also refuses NaN
        return reject(refused, t);
    commit(a.state().triggerInDebounce, us, t, [&] {
        // Rounds to the nearest unit: 0.1 us gives 100 / 9.6 = 10.42, plus 0.5 is 10.92, cut to 10
        // units.
        const auto units = static_cast<uint32_t>(us * 1000.0 / debounceUnit + 0.5);
        writeDesign(a, om::Process1_Trigger_TriggerInput_DebounceFront_Prescale_Period, units);
    });
}

void getDebounce(ZuOmWrapperImpl& a, void* v)
{
    // Answers from the design and not from the shadow, so the caller sees the rounding: 0.1 us was
    // written as 10 units and reads back as 0.096 us.
    const uint32_t units = readDesign(a, om::Process1_Trigger_TriggerInput_DebounceFront_Prescale_Period);
    answer(v, units * 3.2 * 3 / 1000);
}

void setInputDownscale(ZuOmWrapperImpl& a, const void* v, bool t)
{
    const uint32_t downscale = valueOf(v);
    // The phase counts from 0 and must stay below the downscale: with a phase of 3 the smallest
    // downscale is 4. To go from 1/0 to 4/3, set the downscale first; on the way back, the phase
    // first. The upper limit also refuses negative input, which arrives above 2147483647.
    if (downscale < field(a.state().triggerInDownscalePhase) + 1 || downscale > 2147483647u)
        return reject(refused, t);
    // The phase node's maximum moves only after a successful commit, so the advertised range and
    // the check in setInputPhase stay in step.
    if (commit(field(a.state().triggerInDownscale), downscale, t,
               [&] { writeDesign(a, om::Process1_Trigger_TriggerCam0_Downscale_Downscale_Downscale, downscale); }))
        setNodeMaximum(a, idPhase, downscale - 1);
}
void getInputDownscale(ZuOmWrapperImpl& a, void* v) { answer(v, field(a.state().triggerInDownscale)); }

void setInputPhase(ZuOmWrapperImpl& a, const void* v, bool t)
{
    const uint32_t phase = valueOf(v);
    // Subtracting 1 does not wrap as long as the downscale is at least 1; setInputDownscale keeps
    // it so by refusing anything below phase + 1.
    if (phase > field(a.state().triggerInDownscale) - 1)
        return reject(refused, t);
    // The design numbers the pulses from 1, so phase 0 selects pulse 1. The same sum is the new
    // lower limit of the downscale node.
    if (commit(field(a.state().triggerInDownscalePhase), phase, t,
               [&] { writeDesign(a, om::Process1_Trigger_TriggerCam0_Downscale_Downscale_SelectedPulse, phase + 1); }))
        setNodeMinimum(a, idDownscale, phase + 1);
}
void getInputPhase(ZuOmWrapperImpl& a, void* v) { answer(v, field(a.state().triggerInDownscalePhase)); }

// A design status value, straight into the caller's value.
template <int Slot>
void status(ZuOmWrapperImpl& a, void* v)
{
    answer(v, readDesign(a, Slot));
}

// ---- Input statistics ----------------------------------------------------------------

void setStatsSource(ZuOmWrapperImpl& a, const void* v, bool t)
{
    // The statistics have their own selector, shadow and id, so they can watch a different input
    // than the one that triggers. The polarity below is separate in the same way.
    setSource<om::Process1_Trigger_TriggerCam0_StatisticsSelect_Select_Value>(a, a.state().triggerInStatsSource,
                                                                              200398, v, t);
}
void getStatsSource(ZuOmWrapperImpl& a, void* v) { answer(v, field(a.state().triggerInStatsSource)); }

void setStatsPolarity(ZuOmWrapperImpl& a, const void* v, bool t)
{
    setPolarity<om::Process1_Trigger_TriggerCam0_StatisticsSelect_Polarity_Invert>(
        a, a.state().triggerInStatsPolarity, 200399, v, t);
}
void getStatsPolarity(ZuOmWrapperImpl& a, void* v) { answer(v, field(a.state().triggerInStatsPolarity)); }

void setPulseCountClear(ZuOmWrapperImpl& a, const void* v, bool t)
{
    setClear<om::Process1_Trigger_TriggerCam0_InputStatistic_ClearPulses_Mode>(
        a, a.state().triggerInStatsPulseCountClear, v, t);
}
void getPulseCountClear(ZuOmWrapperImpl& a, void* v) { answer(v, field(a.state().triggerInStatsPulseCountClear)); }

// The registers hold periods in ticks of 3.2 ns: 312500 ticks are 1 ms and answer 1000 Hz. The
// longest period thus gives the lowest frequency, which is why the Max and Min slots seem swapped
// in the table.
template <int Slot>
void frequency(ZuOmWrapperImpl& a, void* v)
{
    answer(v, frequencyOfPeriod(readDesign(a, Slot)));
}

void setMinMaxClear(ZuOmWrapperImpl& a, const void* v, bool t)
{
    if (valueOf(v) != apply)
        return reject(refused, t);
    commit(field(a.state().triggerInStatsMinMaxFrequencyClear), apply, t, [&] {
        // The design clears on a change of the value.
        constexpr int slot = om::Process1_Trigger_TriggerCam0_InputStatistic_ClearMinMax_Value;
        // The current value is read first and its opposite written, 0 to 1 and anything else to 0.
        // Writing a constant would clear once and then change nothing.
        writeDesign(a, slot, readDesign(a, slot) == 0 ? 1 : 0);
    });
}
void getMinMaxClear(ZuOmWrapperImpl& a, void* v) { answer(v, field(a.state().triggerInStatsMinMaxFrequencyClear)); }

const HandlerRegistration triggerHandlers{{
    {300200, &getMode, &setMode},                                    // ZU_AREATRIGGERMODE
    {300201, &getState, &setState},                                  // ZU_TRIGGERSTATE
    {90, &getFramesPerSecond, &setFramesPerSecondHandler},           // ZU_TRIGGER_FRAMESPERSECOND
    {300202, &getExceeded, nullptr},                                 // ZU_TRIGGER_EXCEEDED_PERIOD_LIMITS
    {300203, &getExceededClear, &setExceededClear},                  // ..._CLEAR
    {300213, &getMultiply, &setMultiply},                            // ZU_TRIGGER_MULTIPLY_PULSES
    {300214, &getQueueMode, &setQueueMode},                          // ZU_TRIGGERQUEUE_MODE
    {300215, &getQueueFillLevel, nullptr},                           // ZU_TRIGGERQUEUE_FILLLEVEL
    {8800, &getSend, &setSend},                                      // ZU_SENDSOFTWARETRIGGER
    {110075, &getBusy, nullptr},                                     // ZU_SOFTWARETRIGGER_IS_BUSY
    {8802, &getSoftwareQueueFillLevel, nullptr},                     // ZU_SOFTWARETRIGGER_QUEUE_FILLLEVEL
    {8110, &getInputSource, &setInputSource},                        // ZU_TRIGGERIN_SRC
    {8116, &getInputPolarity, &setInputPolarity},                    // ZU_TRIGGERIN_POLARITY
    {300204, &getDebounce, &setDebounce},                            // ZU_TRIGGERIN_DEBOUNCE
    {300205, &getInputDownscale, &setInputDownscale},                // ZU_TRIGGERIN_DOWNSCALE
    {300206, &getInputPhase, &setInputPhase},                        // ZU_TRIGGERIN_DOWNSCALE_PHASE
    {200382, &status<om::Process1_Trigger_TriggerInput_InputStatusFrontGPI_Status>, nullptr},  // ZU_FRONT_GPI
    {200398, &getStatsSource, &setStatsSource},                      // ZU_TRIGGERIN_STATS_SOURCE
    {200399, &getStatsPolarity, &setStatsPolarity},                  // ZU_TRIGGERIN_STATS_POLARITY
    {300207, &status<om::Process1_Trigger_TriggerCam0_InputStatistic_ReadPulses_Status>, nullptr},
    {300208, &getPulseCountClear, &setPulseCountClear},              // ZU_TRIGGERIN_STATS_PULSECOUNT_CLEAR
    {300209, &frequency<om::Process1_Trigger_TriggerCam0_InputStatistic_ReadPeriod_Status>, nullptr},
    {300210, &frequency<om::Process1_Trigger_TriggerCam0_InputStatistic_ReadMax_Status>, nullptr},  // longest period
    {300211, &frequency<om::Process1_Trigger_TriggerCam0_InputStatistic_ReadMin_Status>, nullptr},  // shortest period
    {300212, &getMinMaxClear, &setMinMaxClear},                      // ..._MINMAXFREQUENCY_CLEAR
    {300248, &getMissingFrame, nullptr},                             // ZU_MISSING_CAMERA_FRAME_RESPONSE
    {300249, &getMissingFrameClear, &setMissingFrameClear},          // ..._CLEAR
}};

}  // namespace

bool frameRateFits(ZuOmWrapperImpl& a, double fps)
{
    // The range is tested first, so a rate outside it costs no design reads. NaN fails the
    // comparisons and gives false.
    return fps >= lowestRate && fps <= highestRate && checkFrameRate(a, fps);
}

void setFramesPerSecond(ZuOmWrapperImpl& a, double fps, bool throwOnError)
{
    if (!(fps >= lowestRate && fps <= highestRate))  // also refuses NaN
        return reject(refused, throwOnError);
    // A rate outside the fixed range was refused above; one that merely does not fit the pulse
    // forms ends in here with ZU_ERR_VALUE_TOO_HIGH, before the design is written.
    commit(a.state().triggerFramesPerSecond, fps, throwOnError, [&] {
        require(checkFrameRate(a, fps), ZU_ERR_VALUE_TOO_HIGH);
        // The register takes the period less 9: the shortest, 10 ticks, is written as 1, and the
        // longest, 2^32, as 4294967287. The period itself can exceed 32 bits, hence the 64-bit
        // value before the subtraction.
        const auto period = static_cast<uint64_t>(periodTicks(fps));
        writeDesign(a, om::Process1_Trigger_TriggerCam0_Generators_Generator_MinimumPeriod_Number,
                    static_cast<uint32_t>(period - 9));
    });
}

void writeQueueSettings(ZuOmWrapperImpl& a)
{
    constexpr int full = om::Process1_Trigger_TriggerCam0_Generators_Queue_QueueFullValue_Number;
    constexpr int enabled = om::Process1_Trigger_TriggerCam0_Generators_Queue_QueueEnabled_Select;
    if (a.state().triggerQueueMode == 1) {
        // The frame rate limits the queue's output again.
        setFramesPerSecond(a, roundTripRate(a.state().triggerFramesPerSecond), true);
        // The rate is set with throwOnError true, so a refused rate leaves before this point and
        // the queue is not enabled without its limit. The capacity is written before the queue is
        // switched on.
        writeDesign(a, full, queueCapacity);
        writeDesign(a, enabled, 1);
    } else {
        // With the queue off, the frame rate no longer sets the minimum period. By the relation in
        // setFramesPerSecond, 10 stands for 19 ticks, about 61 ns. The rate's shadow is kept and
        // is written again when the queue returns.
        writeDesign(a, om::Process1_Trigger_TriggerCam0_Generators_Generator_MinimumPeriod_Number, 10);
        writeDesign(a, full, 1);
        writeDesign(a, enabled, 0);
    }
    // Records what the design now holds, and is reached only if none of the writes above threw.
    a.state().triggerQueueModeInDesign = a.state().triggerQueueMode;
}

}  // namespace zarnex::trigger
