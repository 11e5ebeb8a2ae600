#pragma once
// The applet's hold on the runtime: the functions of libtavrik5.so it calls
// (bound by name, so the applet never links the runtime), the lower runtime
// handle through which every request reaches the design, the board and design
// handles and the applet's last error.
#include "AppletLastError.h"
#include "ParameterInfoTable.h"

#include <tavrik5.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace zarnex {

// Functions of the runtime, each null when the runtime does not export it.
struct RuntimeEntryTable {
    decltype(&::Zu_getAppletId) getAppletId = nullptr;
    decltype(&::Zu_setParameter) setParameter = nullptr;
    decltype(&::Zu_setParameterWithType) setParameterWithType = nullptr;
    decltype(&::Zu_getParameter) getParameter = nullptr;
    decltype(&::Zu_getParameterWithType) getParameterWithType = nullptr;
    decltype(&::Zu_freeParameterStringWithType) freeParameterStringWithType = nullptr;
    decltype(&::Zu_saveConfig) saveConfig = nullptr;
    decltype(&::Zu_loadConfig) loadConfig = nullptr;
    decltype(&::Zu_Acquire) acquire = nullptr;
    decltype(&::Zu_stopAcquire) stopAcquire = nullptr;
    decltype(&::Zu_getLastPicNumberEx) getLastPicNumberEx = nullptr;
    decltype(&::Zu_getLastPicNumberBlockingEx) getLastPicNumberBlockingEx = nullptr;
    decltype(&::Zu_FreeGrabber) freeGrabber = nullptr;
    decltype(&::Zu_getLastErrorNumber) getLastErrorNumber = nullptr;
    decltype(&::Zu_getStatusEx) getStatusEx = nullptr;
    decltype(&::Zu_AcquireEx) acquireEx = nullptr;
    decltype(&::Zu_stopAcquireEx) stopAcquireEx = nullptr;
    decltype(&::Zu_getParameterInfo) getParameterInfo = nullptr;
    decltype(&::Zu_AllocShading) allocShading = nullptr;
    decltype(&::Zu_FreeShading) freeShading = nullptr;
    decltype(&::Shad_GetMaxLine) shadGetMaxLine = nullptr;
    decltype(&::Shad_SetSubValueLine) shadSetSubValueLine = nullptr;
    decltype(&::Shad_SetMultValueLine) shadSetMultValueLine = nullptr;
    decltype(&::Shad_SetFixedPatternNoiseLine) shadSetFixedPatternNoiseLine = nullptr;
    decltype(&::Shad_GetAccess) shadGetAccess = nullptr;
    decltype(&::Shad_FreeAccess) shadFreeAccess = nullptr;
    decltype(&::Shad_WriteActLine) shadWriteActLine = nullptr;
};

struct RuntimeBinding {
    explicit RuntimeBinding(int32_t portCount) : parameterInfo(portCount) {}

    RuntimeEntryTable table;
    Zu_Struct_s* lowerHandle = nullptr;
    QHalDevice* boardHandle = nullptr;
    HapDesign* designHandle = nullptr;
    void* runtimeModule = nullptr;
    decltype(&::Zu_InitHandleSlaveAware) initHandleSlaveAware = nullptr;
    decltype(&::Zu_InitHandle) initHandle = nullptr;
    decltype(&::Zu_getParameterIdByName) getParameterIdByName = nullptr;
    decltype(&::Zu_getLastErrorNumber) initLastErrorNumber = nullptr;
    quon::templates::patterns::ParameterInfoTable parameterInfo;
    // Written by the lookups that take no lock and by typed access alike.
    quon::templates::patterns::AppletLastError lastError;
};

// The file name under which the runtime is loaded (the copy already in the
// process is found by it).
inline constexpr const char* runtimeLibraryName = "libtavrik5.so";

// Waits for the duration without spinning; returns 0. The nanoseconds count in
// whole microseconds.
int32_t sleepFor(int64_t seconds, int32_t nanoseconds);

}  // namespace zarnex
