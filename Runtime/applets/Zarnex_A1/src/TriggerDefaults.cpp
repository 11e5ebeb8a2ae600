// The trigger system's part of the design probe and of the start-up defaults.
#include "ParameterHandlers.h"
#include "TriggerControl.h"
#include "ZuOmWrapperImpl.h"

namespace zarnex::trigger {
namespace {

struct Default {
    int32_t id;
    bool isDouble;
    double value;
};

// In the order the handlers depend on each other: mode and state first, the
// rate before the pulse forms that must fit its period, a downscale before its phase.
constexpr Default defaults[] = {
    {300200, false, 1},    // ZU_AREATRIGGERMODE: ATM_GENERATOR
    {300201, false, 2},    // ZU_TRIGGERSTATE: TS_SYNC_STOP
    {90, true, 8.0},       // ZU_TRIGGER_FRAMESPERSECOND
    {300204, true, 1.0},   // ZU_TRIGGERIN_DEBOUNCE
    {8110, false, 16},     // ZU_TRIGGERIN_SRC: TRGINSRC_FRONT_GPI_0
    {8116, false, 0},      // ZU_TRIGGERIN_POLARITY: HIGH_ACTIVE
    {300205, false, 1},    // ZU_TRIGGERIN_DOWNSCALE
    {300206, false, 0},    // ZU_TRIGGERIN_DOWNSCALE_PHASE
    {200398, false, 16},   // ZU_TRIGGERIN_STATS_SOURCE
    {200399, false, 0},    // ZU_TRIGGERIN_STATS_POLARITY
    {300208, false, 1},    // ZU_TRIGGERIN_STATS_PULSECOUNT_CLEAR: ZU_APPLY
    {300213, false, 1},    // ZU_TRIGGER_MULTIPLY_PULSES
    {300214, false, 0},    // ZU_TRIGGERQUEUE_MODE: ZU_OFF
    {300216, false, 1}, {300217, false, 0}, {300218, true, 0.0}, {300219, true, 4.0},  // pulse form 0
    {300220, false, 1}, {300221, false, 0}, {300222, true, 0.0}, {300223, true, 4.0},  // pulse form 1
    {300224, false, 1}, {300225, false, 0}, {300226, true, 0.0}, {300227, true, 4.0},  // pulse form 2
    {300228, false, 1}, {300229, false, 0}, {300230, true, 0.0}, {300231, true, 4.0},  // pulse form 3
    {200338, false, 0},    // ZU_TRIGGERCAMERA_OUT_SELECT: PULSEGEN0
    {200392, false, 60},   // ZU_TRIGGEROUT_SELECT_FRONT_GPO_0: CAM_A_NOT_PULSEGEN0
    {200393, false, 61},   // ZU_TRIGGEROUT_SELECT_FRONT_GPO_1: CAM_A_NOT_PULSEGEN1
    {300236, false, 0},    // ZU_TRIGGEROUT_STATS_SOURCE: PULSEGEN0
};

}  // namespace

void probeTriggerSystem(ZuOmWrapperImpl& applet)
{
    // The pulse-form generators cleared, the generator's pulses stopped; a
    // failed write ends the probe here (the accessor has logged it).
    try {
        enablePulseFormGenerators(applet, false);
        restartGenerator(applet, false);
        enablePulseFormGenerators(applet, true);
    } catch (int32_t) {
        return;
    }
    applet.state().triggerOutSelectFrontGpo0 = 60;  // CAM_A_NOT_PULSEGEN0
    applet.state().triggerOutSelectFrontGpo1 = 61;  // CAM_A_NOT_PULSEGEN1
}

void setTriggerDefaults(ZuOmWrapperImpl& applet)
{
    for (const Default& d : defaults) {
        const ParameterHandler* handler = findHandler(d.id);
        if (!handler || !handler->set)
            continue;
        const auto integer = static_cast<int32_t>(d.value);
        handler->set(applet, d.isDouble ? static_cast<const void*>(&d.value) : &integer, false);
    }
}

}  // namespace zarnex::trigger
