// The applet parameters the dispatch answers itself: identity, the channel
// state and the board and port monitor values of the design.
#include "OmParameters.h"
#include "ParameterHandlers.h"
#include "ZuOmWrapperImpl.h"

#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <cstdint>

namespace zarnex {
namespace {

template <int32_t Value>
void constant(ZuOmWrapperImpl&, void* value)
{
    *static_cast<int32_t*>(value) = Value;
}

// A monitor value read through its design parameter's accessor.
template <int Slot, int32_t Type>
void monitor(ZuOmWrapperImpl& applet, void* value)
{
    applet.getOm(Slot, value, 0, Type, true);
}

// A 64-bit design value that the description gives 32 bits: a value that
// does not fit is out of range rather than cut.
template <int Slot>
void monitor32Of64(ZuOmWrapperImpl& applet, void* value)
{
    uint64_t wide = 0;
    applet.getOm(Slot, &wide, 0, ZU_PARAM_TYPE_UINT64_T, true);
    if (wide > UINT32_MAX)
        throw static_cast<int32_t>(ZU_ERR_VALUE_OUT_OF_RANGE);
    *static_cast<uint32_t*>(value) = static_cast<uint32_t>(wide);
}

void dmaStatus(ZuOmWrapperImpl& applet, void* value)
{
    constexpr int32_t dmaStatusId = 24092;
    const int32_t result = applet.getLowerParameter(dmaStatusId, value, 0, ZU_PARAM_TYPE_UINT32_T);
    if (result != 0)
        throw result;
}

constexpr int32_t u32 = ZU_PARAM_TYPE_UINT32_T;
constexpr int32_t u64 = ZU_PARAM_TYPE_UINT64_T;
constexpr int32_t dbl = ZU_PARAM_TYPE_DOUBLE;

const HandlerRegistration dispatchAnswers{{
    {24020, &constant<3>, nullptr},  // ZU_APPLET_VERSION
    {24030, &constant<2>, nullptr},  // ZU_APPLET_REVISION
    {24092, &dmaStatus, nullptr},    // ZU_DMASTATUS
    {200341, &monitor<om::Process0_BoardStatus_FpgaTemperature, dbl>, nullptr},
    {200342, &monitor<om::Process0_BoardStatus_FpgaVccInt, dbl>, nullptr},
    {200343, &monitor<om::Process0_BoardStatus_FpgaVccAux, dbl>, nullptr},
    {200372, &monitor<om::Process0_BoardStatus_FpgaVccBram, dbl>, nullptr},
    {200374, &monitor<om::Process0_BoardStatus_PcieNegotiatedLinkSpeed, dbl>, nullptr},
    {200377, &monitor<om::Process0_BoardStatus_PcieTrainedPayloadSize, u32>, nullptr},
    {200458, &monitor<om::Process0_BoardStatus_PcieTrainedRequestSize, u32>, nullptr},
    {200454, &monitor<om::Process0_BoardStatus_FpgaDNALow, u64>, nullptr},
    {200455, &monitor32Of64<om::Process0_BoardStatus_FpgaDNAHigh>, nullptr},
    {200457, &monitor<om::Process0_BoardStatus_ExternalPowerGood, u32>, nullptr},
    {200459, &monitor<om::Process0_PortStatus_PoCXPState, u32>, nullptr},
    {200460, &monitor<om::Process0_PortStatus_NotInTable8b10bError, u32>, nullptr},
    {200461, &monitor<om::Process0_PortStatus_Disparity8b10bError, u32>, nullptr},
    {200462, &monitor<om::Process0_PortStatus_ByteAlignment8b10bLocked, u32>, nullptr},
    {200463, &monitor<om::Process0_PortStatus_CurrentPortBitRate, dbl>, nullptr},
}};

}  // namespace
}  // namespace zarnex
