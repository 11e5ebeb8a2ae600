// The step that takes the design's trigger system from one (mode, state) to
// another, as a fixed sequence of design writes per pair, and the access
// modes that the new mode gives the trigger parameters.
#include "DescriptionNodes.h"
#include "OmParameters.h"
#include "TriggerControl.h"
#include "ZuOmWrapperImpl.h"

namespace zarnex::trigger {
namespace {

constexpr int pulseFormClear = om::Process1_Trigger_TriggerCam0_PulseFormGenerators_Clear_Mode;
constexpr int pulseFormEnable = om::Process1_Trigger_TriggerCam0_PulseFormGenerators_Enable_Select;
constexpr int selectExternal = om::Process1_Trigger_TriggerCam0_TriggerMode_SelectExternal_Select;
constexpr int resetMissing = om::Process1_Trigger_Monitoring_CheckForMissingFrame_Cam0_ResetMissing_Mode;
constexpr int clearQueuePulse = om::Process1_Trigger_TriggerCam0_Generators_ClearQueuePulse_Mode;
constexpr int enableQueue = om::Process1_Trigger_TriggerCam0_Generators_EnableQueue_Select;
constexpr int inputDownscaleClear = om::Process1_Trigger_TriggerCam0_Downscale_Clear_Mode;
constexpr int generatorDownscaleClear = om::Process1_Trigger_TriggerCam0_Generators_ClearDownscale_Mode;

// Modes of the design's clear switches: 2 clears once, 1 holds, 0 runs.
constexpr uint32_t clearOnce = 2, hold = 1, run = 0;

constexpr int32_t sendSoftwareTriggerId = 8800;
// The trigger parameters whose access follows the trigger mode.
constexpr int32_t managedIds[] = {
    300200, 300201, 90,     300203, 300204, 8110,   8116,   8800,   300205, 300206,
    300213, 300214, 300216, 300217, 300218, 300219, 300220, 300221, 300222, 300223,
    300224, 300225, 300226, 300227, 300228, 300229, 300230, 300231, 200338, 300249,
};
constexpr uint32_t fullAccess = 7, readOnly = 1;

void enablePulseFormGenerators(ZuOmWrapperImpl& a, bool on);
void restartGenerator(ZuOmWrapperImpl& a, bool start);

void clearInputDownscale(ZuOmWrapperImpl& a) { writeDesign(a, inputDownscaleClear, clearOnce); }
void clearGeneratorDownscale(ZuOmWrapperImpl& a) { writeDesign(a, generatorDownscaleClear, clearOnce); }

void resetMonitorAndPulseForms(ZuOmWrapperImpl& a)
{
    writeDesign(a, resetMissing, clearOnce);
    writeDesign(a, pulseFormClear, clearOnce);
}

void selectExternalTrigger(ZuOmWrapperImpl& a, bool on) { writeDesign(a, selectExternal, on ? 1 : 0); }

// The generator's minimum period again from the frame rate the shadow holds.
void reapplyFrameRate(ZuOmWrapperImpl& a)
{
    setFramesPerSecond(a, roundTripRate(a.state().triggerFramesPerSecond), true);
}

void startGenerator(ZuOmWrapperImpl& a, uint32_t queued)
{
    writeDesign(a, clearQueuePulse, hold);
    writeDesign(a, enableQueue, queued);
    reapplyFrameRate(a);
    writeDesign(a, pulseFormEnable, 1);
    writeDesign(a, clearQueuePulse, run);
}

void restartQueuedGenerator(ZuOmWrapperImpl& a) { startGenerator(a, 1); }

void queuedStart(ZuOmWrapperImpl& a)
{
    enablePulseFormGenerators(a, false);
    clearInputDownscale(a);
    restartQueuedGenerator(a);
    clearGeneratorDownscale(a);
    resetMonitorAndPulseForms(a);
    enablePulseFormGenerators(a, true);
}

void generatorStart(ZuOmWrapperImpl& a)
{
    enablePulseFormGenerators(a, false);
    resetMonitorAndPulseForms(a);
    enablePulseFormGenerators(a, true);
    restartGenerator(a, true);
}

void changeMode(ZuOmWrapperImpl& a, uint32_t from, uint32_t to, uint32_t state)
{
    if (state != stateActive) {
        // Stopped: the new mode's start runs when the state becomes Active.
        if (to == modeGenerator && from != modeGenerator)
            writeDesign(a, clearQueuePulse, hold);
        return;
    }
    if (from == modeExternal)
        selectExternalTrigger(a, false);
    if (to == modeGenerator) {
        generatorStart(a);
        return;
    }
    queuedStart(a);
    if (to == modeExternal)
        selectExternalTrigger(a, true);
}

void stopGenerator(ZuOmWrapperImpl& a, uint32_t from, uint32_t to)
{
    if (to == stateAsyncStop && from == stateActive) {
        writeDesign(a, pulseFormClear, hold);
        writeDesign(a, clearQueuePulse, hold);
    } else if (to == stateSyncStop && from == stateActive) {
        writeDesign(a, clearQueuePulse, hold);
    } else if (to == stateActive) {
        writeDesign(a, resetMissing, clearOnce);
        writeDesign(a, pulseFormClear, clearOnce);
        if (from == stateAsyncStop)
            writeDesign(a, pulseFormClear, run);
        restartGenerator(a, true);
    } else if (to == stateAsyncStop && from == stateSyncStop) {
        writeDesign(a, pulseFormClear, hold);
    }
}

// External and Software: the queue is fed by the input or by software pulses.
void changeQueuedState(ZuOmWrapperImpl& a, uint32_t mode, uint32_t from, uint32_t to)
{
    const bool external = mode == modeExternal;
    if (to == stateAsyncStop) {
        enablePulseFormGenerators(a, false);
        if (external && from == stateActive)
            selectExternalTrigger(a, false);
    } else if (to == stateSyncStop) {
        if (external && from == stateActive)
            selectExternalTrigger(a, false);
    } else if (from == stateSyncStop) {
        queuedStart(a);
        if (external)
            selectExternalTrigger(a, true);
    } else if (from == stateAsyncStop) {
        // The pulse-form generators are held already.
        clearInputDownscale(a);
        restartQueuedGenerator(a);
        clearGeneratorDownscale(a);
        resetMonitorAndPulseForms(a);
        if (external) {
            writeDesign(a, pulseFormClear, run);
            selectExternalTrigger(a, true);
        } else {
            enablePulseFormGenerators(a, true);
        }
    }
}

// Clear mode 1 holds the pulse-form generators, 0 releases them.
void enablePulseFormGenerators(ZuOmWrapperImpl& a, bool on) { writeDesign(a, pulseFormClear, on ? run : hold); }

// The generator's pulses stopped and, with start, the free-running generator started.
void restartGenerator(ZuOmWrapperImpl& a, bool start)
{
    if (start)
        startGenerator(a, 0);
    else
        writeDesign(a, clearQueuePulse, hold);
}

void changeState(ZuOmWrapperImpl& a, uint32_t mode, uint32_t from, uint32_t to)
{
    if (from == stateAsyncStop && to == stateSyncStop)
        return;
    if (mode == modeGenerator)
        stopGenerator(a, from, to);
    else
        changeQueuedState(a, mode, from, to);
}

}  // namespace

void applyTriggerTransition(ZuOmWrapperImpl& applet, uint32_t oldMode, uint32_t oldState, uint32_t newMode,
                            uint32_t newState)
{
    if (oldMode != newMode)
        changeMode(applet, oldMode, newMode, newState);
    else if (oldState != newState)
        changeState(applet, newMode, oldState, newState);
    // A queue setting made in Generator mode reaches the design with the
    // first mode that uses the queue.
    if (newMode != modeGenerator && applet.state().triggerQueueModeInDesign != applet.state().triggerQueueMode)
        writeQueueSettings(applet);
    resetAccessModes(applet);
    if (newMode == modeExternal)
        setNodeAccess(applet, sendSoftwareTriggerId, readOnly);
}

bool transitionReappliesRate(const ZuOmWrapperImpl& applet, uint32_t oldMode, uint32_t oldState, uint32_t newMode,
                             uint32_t newState)
{
    const bool starts = newState == stateActive && (oldMode != newMode || oldState != newState);
    const ParameterState& s = applet.state();
    const bool queueOn = newMode != modeGenerator && s.triggerQueueModeInDesign != s.triggerQueueMode
                         && s.triggerQueueMode == 1;
    return starts || queueOn;
}

void resetAccessModes(ZuOmWrapperImpl& applet)
{
    for (const int32_t id : managedIds)
        setNodeAccess(applet, id, fullAccess);
}

}  // namespace zarnex::trigger
