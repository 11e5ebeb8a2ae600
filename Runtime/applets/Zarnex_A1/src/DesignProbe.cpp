// The two last steps of bringing an applet object up: what the design says
// about itself (debug entries, converter inputs) with the simulator's
// starting values, then the defaults of every adjustable parameter.
#include "DescriptionNodes.h"
#include "DesignTexts.h"
#include "OmParameters.h"
#include "ParameterHandlers.h"
#include "SdkParameters.h"
#include "ZuOmWrapperImpl.h"

#include <tavrik5_errors.h>
#include <tavrik5_params.h>

namespace zarnex {
namespace {

constexpr int32_t pixelFrequencyId = 30106;

struct Default {
    int32_t id;
    double value;
    const char* text = nullptr;  // for text parameters
};

// In this order: a later row may depend on an earlier one (the geometry on
// the pixel format, the shift on the format, the rates on the mode).
constexpr Default defaults[] = {
    {600, 1000000},          // ZU_TIMEOUT
    {200456, 0},             // ZU_CXP_DEBUG_PORT: ZU_NO
    {200368, 257},           // ZU_PIXELFORMAT: Mono8
    {200369, 0},             // ZU_CXP_TRIGGER_PACKET_MODE: ZU_STANDARD
    {900000, 0, ""},         // ZU_DEBUGFILE
    {100, 1024},             // ZU_WIDTH
    {200, 1024},             // ZU_HEIGHT
    {300, 0},                // ZU_XOFFSET
    {400, 0},                // ZU_YOFFSET
    {700, 3},                // ZU_FORMAT: ZU_GRAY
    {4010, 1},               // ZU_BITALIGNMENT: ZU_LEFT_ALIGNED
    {200396, 0},             // ZU_CUSTOM_BIT_SHIFT_RIGHT
    {30099, 0},              // ZU_CAMERASIMULATOR_ENABLE: ZU_CAMPORT
    {200326, 3},             // ZU_CAMERASIMULATOR_PATTERN: ZU_DIAGONAL
    {200356, 0},             // ZU_CAMERASIMULATOR_PATTERN_OFFSET
    {200327, 1},             // ZU_CAMERASIMULATOR_ROLL: ZU_ON
    {200328, 2},             // ZU_CAMERASIMULATOR_SELECT_MODE: ZU_FRAMERATE
    {200355, 0},             // ZU_CAMERASIMULATOR_TRIGGER_MODE: SIMULATION_FREE_RUN
    {300200, 1},             // ZU_AREATRIGGERMODE: ATM_GENERATOR
    {300201, 2},             // ZU_TRIGGERSTATE: TS_SYNC_STOP
    {90, 8.0},               // ZU_TRIGGER_FRAMESPERSECOND
    {300204, 1.0},           // ZU_TRIGGERIN_DEBOUNCE
    {8110, 16},              // ZU_TRIGGERIN_SRC: TRGINSRC_FRONT_GPI_0
    {8116, 0},               // ZU_TRIGGERIN_POLARITY: HIGH_ACTIVE
    {300205, 1},             // ZU_TRIGGERIN_DOWNSCALE
    {300206, 0},             // ZU_TRIGGERIN_DOWNSCALE_PHASE
    {200398, 16},            // ZU_TRIGGERIN_STATS_SOURCE: TRGINSRC_FRONT_GPI_0
    {200399, 0},             // ZU_TRIGGERIN_STATS_POLARITY: HIGH_ACTIVE
    {300208, 1},             // ZU_TRIGGERIN_STATS_PULSECOUNT_CLEAR: ZU_APPLY
    {300213, 1},             // ZU_TRIGGER_MULTIPLY_PULSES
    {300214, 0},             // ZU_TRIGGERQUEUE_MODE: ZU_OFF
    {300216, 1}, {300217, 0}, {300218, 0.0}, {300219, 4.0},  // ZU_TRIGGER_PULSEFORMGEN0_ DOWNSCALE, _PHASE, DELAY, WIDTH
    {300220, 1}, {300221, 0}, {300222, 0.0}, {300223, 4.0},  // ZU_TRIGGER_PULSEFORMGEN1_...
    {300224, 1}, {300225, 0}, {300226, 0.0}, {300227, 4.0},  // ZU_TRIGGER_PULSEFORMGEN2_...
    {300228, 1}, {300229, 0}, {300230, 0.0}, {300231, 4.0},  // ZU_TRIGGER_PULSEFORMGEN3_...
    {200338, 0},             // ZU_TRIGGERCAMERA_OUT_SELECT: PULSEGEN0
    {200392, 60},            // ZU_TRIGGEROUT_SELECT_FRONT_GPO_0: CAM_A_NOT_PULSEGEN0
    {200393, 61},            // ZU_TRIGGEROUT_SELECT_FRONT_GPO_1: CAM_A_NOT_PULSEGEN1
    {300236, 0},             // ZU_TRIGGEROUT_STATS_SOURCE: PULSEGEN0
};

// Sets one default through the parameter's set handler, in the form the
// handler takes; a parameter without a writer is passed over.
void applyDefault(ZuOmWrapperImpl& applet, const Default& d)
{
    const SdkParameter* parameter = findSdkParameter(d.id);
    const ParameterHandler* handler = findHandler(d.id);
    if (!parameter || !handler || !handler->set)
        return;
    const auto integer = static_cast<int32_t>(d.value);
    const auto unsignedInteger = static_cast<uint32_t>(d.value);
    const auto wide = static_cast<uint64_t>(d.value);
    const int32_t pair[2] = {integer, 0};
    const void* value = nullptr;
    switch (parameter->form) {
    case ValueForm::Int32: value = &integer; break;
    case ValueForm::UInt32: value = &unsignedInteger; break;
    case ValueForm::UInt64: value = &wide; break;
    case ValueForm::Double: value = &d.value; break;
    case ValueForm::Int32Pair: value = pair; break;
    case ValueForm::Text: value = d.text ? d.text : ""; break;
    case ValueForm::Forwarded: return;
    }
    try {
        handler->set(applet, value, false);
    } catch (int32_t) {
        // A handler that throws despite the flag: the default is skipped.
    }
}

}  // namespace

int32_t ZuOmWrapperImpl::probeDesign()
{
    int32_t refused = 0;
    const DesignTextSource texts = designTexts(*this, &refused);
    if (!readDebugEntries(texts, debugEntries_) || !readOutputFormatTable(texts, designIds(*this), outputFormats_))
        return refused != 0 ? refused : ZU_ERR_INTERNAL_2;

    simulator_ = SimulatorTiming{};
    // The description is built with 4000 MHz; the simulator makes at most 8
    // pixels per 3.2 ns, the most a set accepts.
    setNodeDoubleMaximum(*this, pixelFrequencyId, simulator_.highestPixelFrequency());

    // The trigger pulse-form generators start cleared: hold, clear the
    // queued pulses, release.
    try {
        const uint32_t hold = 1, clear = 1, release = 0;
        setOm(om::Process1_Trigger_TriggerCam0_PulseFormGenerators_Clear_Mode, &hold, 0, ZU_PARAM_TYPE_UINT32_T, true);
        setOm(om::Process1_Trigger_TriggerCam0_Generators_ClearQueuePulse_Mode, &clear, 0, ZU_PARAM_TYPE_UINT32_T, true);
        setOm(om::Process1_Trigger_TriggerCam0_PulseFormGenerators_Clear_Mode, &release, 0, ZU_PARAM_TYPE_UINT32_T,
              true);
    } catch (int32_t code) {
        return code;
    }
    state_.triggerOutSelectFrontGpo0 = 60;  // CAM_A_NOT_PULSEGEN0
    state_.triggerOutSelectFrontGpo1 = 61;  // CAM_A_NOT_PULSEGEN1
    return 0;
}

void ZuOmWrapperImpl::setDefaults()
{
    for (const Default& d : defaults)
        applyDefault(*this, d);
}

}  // namespace zarnex
