// The image time-out, the buffer's fill level and overflow, the camera link
// status and the design's identity texts: ZU_TIMEOUT, ZU_FILLLEVEL,
// ZU_OVERFLOW, ZU_CAMSTATUS(_EXTENDED), ZU_CXP_*, ZU_APPLET_ID,
// ZU_APPLET_BUILD_TIME, ZU_HAP_FILE, ZU_GENTL_INFO_*.
#include "DesignTexts.h"
#include "OmParameters.h"
#include "ParameterHandlers.h"
#include "SettingTransaction.h"
#include "ZuOmWrapperImpl.h"

#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <string>

namespace zarnex {
namespace {

// Answers queries about the design's time-out, buffer, camera link and identity, and sets the few
// of these that can be changed. The getters write through an untyped pointer, so the caller must
// pass a std::string for the text parameters and an int32_t for the others. Buffer and link status
// are read from the design at each call, while the time-out and the two link switches are answered
// from shadows that their setters update after the write. The table at the end ties each id to its
// handlers, with a null setter where there is nothing to set.
constexpr int32_t timeoutId = 600;

int32_t& out(void* v) { return *static_cast<int32_t*>(v); }
int32_t in(const void* v) { return *static_cast<const int32_t*>(v); }

void getTimeout(ZuOmWrapperImpl& a, void* v) { out(v) = a.state().timeout; }

// The time-out belongs to the runtime's handle of the design: it is handed on.
void setTimeout(ZuOmWrapperImpl& applet, const void* value, bool throwOnError)
{
    const auto timeout = static_cast<uint32_t>(in(value));
    // The value is compared as unsigned, so negatives fail the upper bound: -1 arrives as
    // 4294967295. What passes also fits the int32_t shadow.
    if (timeout < 2 || timeout > 2147483646u)
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    const int32_t result = applet.setLowerParameter(timeoutId, &timeout, 0, ZU_PARAM_TYPE_UINT32_T);
    if (result != 0)
        return refuseSetting(result, throwOnError);
    // Reached only when the runtime took the value, so a refused time-out leaves the getter on the
    // previous one.
    applet.state().timeout = static_cast<int32_t>(timeout);
}

bool overflowOccurred(ZuOmWrapperImpl& applet) { return readOmValue(applet, om::Process0_Overflow_OverflowOccurred) == 1; }

uint32_t fillLevel(ZuOmWrapperImpl& applet)
{
    // An overflow counts as a full buffer, whatever the level register holds; that register is
    // then not read.
    return overflowOccurred(applet) ? 100 : readOmValue(applet, om::Process0_Buffer_0_DRAM_FillLevel);
}

// Bit 0 always set, bit 5 the overflow, bits 6 and 7 the quarter of the fill level.
uint32_t statusWord(ZuOmWrapperImpl& applet)
{
    const uint32_t fill = fillLevel(applet);
    const uint32_t overflow = readOmValue(applet, om::Process0_Overflow_OverflowOccurred);
    // A fill of 30 without overflow gives 1 | 0x40 = 0x41. An overflow forces the fill to 100,
    // which gives 1 | 0x20 | 0xC0 = 0xE1.
    const uint32_t quarter = fill < 25 ? 0x00 : fill < 50 ? 0x40 : fill < 75 ? 0x80 : 0xC0;
    return 1u | (overflow << 5) | quarter;
}

void getFillLevel(ZuOmWrapperImpl& a, void* v) { out(v) = static_cast<int32_t>(fillLevel(a)); }
void getOverflow(ZuOmWrapperImpl& a, void* v) { out(v) = static_cast<int32_t>(readOmValue(a, om::Process0_Overflow_OverflowOccurred)); }
void getCamStatusExtended(ZuOmWrapperImpl& a, void* v) { out(v) = static_cast<int32_t>(statusWord(a)); }
// Bit 0 is a constant of statusWord, so this answers 1 once the design reads have returned.
void getCamStatus(ZuOmWrapperImpl& a, void* v) { out(v) = static_cast<int32_t>(statusWord(a) & 1u); }

void getCxpStatus(ZuOmWrapperImpl& a, void* v) { out(v) = static_cast<int32_t>(readOmValue(a, om::Process0_Camera_Camera_Status)); }
void getTriggerPacketMode(ZuOmWrapperImpl& a, void* v) { out(v) = a.state().cxpTriggerPacketMode; }
void getDebugPort(ZuOmWrapperImpl& a, void* v) { out(v) = a.state().cxpDebugPort; }

// A switch of the link: 0 or 1, written to its design parameter.
template <int Slot, int32_t ParameterState::*Shadow>
void setLinkSwitch(ZuOmWrapperImpl& applet, const void* value, bool throwOnError)
{
    const int32_t v = in(value);
    if (v != 0 && v != 1)
        return refuseSetting(ZU_ERR_VALUE_OUT_OF_RANGE, throwOnError);
    applySetting(applet, throwOnError, {}, [&] {
        writeOmValue(applet, Slot, static_cast<uint32_t>(v));
        // Follows the write inside the same step: a write that throws skips it, and the getter
        // keeps the old value.
        applet.state().*Shadow = v;
    });
}

// A design text of a slot.
template <int Slot>
void getDesignText(ZuOmWrapperImpl& applet, void* value)
{
    int32_t refusal = 0;
    const auto text = readDesignText(applet, applet.omIds()[Slot], &refusal);
    // The code filled in by readDesignText leaves as a thrown int32_t, and the caller's string
    // stays untouched.
    if (!text)
        throw refusal;
    *static_cast<std::string*>(value) = *text;
}

void getHapFile(ZuOmWrapperImpl&, void* v) { *static_cast<std::string*>(v) = "Zarnex_A1.hap"; }

const HandlerRegistration status{{
    {timeoutId, &getTimeout, &setTimeout},        // ZU_TIMEOUT
    {110086, &getFillLevel, nullptr},             // ZU_FILLLEVEL
    {110087, &getOverflow, nullptr},              // ZU_OVERFLOW
    {2050, &getCamStatusExtended, nullptr},       // ZU_CAMSTATUS_EXTENDED
    {2000, &getCamStatus, nullptr},               // ZU_CAMSTATUS
    {200450, &getCxpStatus, nullptr},             // ZU_CXP_STATUS
    {200369, &getTriggerPacketMode,               // ZU_CXP_TRIGGER_PACKET_MODE
     &setLinkSwitch<om::Process0_Camera_TxTrigger_TxTriggerPacketMode, &ParameterState::cxpTriggerPacketMode>},
    {200456, &getDebugPort,                       // ZU_CXP_DEBUG_PORT
     &setLinkSwitch<om::Process0_CXPDebugPort_SelectDebugPort_SelectSource, &ParameterState::cxpDebugPort>},
    {24010, &getDesignText<om::Process0_AppletProperties_AppletUid>, nullptr},  // ZU_APPLET_ID
    {24011, &getDesignText<om::Process0_AppletProperties_BuildTime>, nullptr},  // ZU_APPLET_BUILD_TIME
    {24108, &getHapFile, nullptr},                                             // ZU_HAP_FILE
    {910000, &getDesignText<om::Process0_GenTL_Version>, nullptr},            // ZU_GENTL_INFO_VERSION
    {910001, &getDesignText<om::Process0_GenTL_IgnoreZUFormat>, nullptr},     // ZU_GENTL_INFO_IGNOREZUFORMAT
}};

}  // namespace
}  // namespace zarnex
