// Short forms for three camera signals: each is one write of an integer
// parameter of the applet on a DMA index.
#include "api/ExportFrame.h"
#include "api/ParameterFunctions.h"

#include <tavrik5.h>

using namespace quon::runtime;

namespace {

constexpr int32_t sendSoftwareTriggerId = 8800;  // ZU_SENDSOFTWARETRIGGER
constexpr int32_t exsyncSignalId = 8300;         // ZU_EXSYNC_SIGNAL
constexpr int32_t strobeSignalId = 8600;         // ZU_STROBE_SIGNAL

// Shared body of the exports that trace their call. The prefix opens the error message, and
// traceFlags decides whether the written value shows up in the trace as "flags": a caller with a
// fixed value passes false, since its own caller gave no such argument.
int32_t writeSignal(const char* exportName, const char* prefix, Zu_Struct_s* handle, int32_t id, int32_t value,
                    uint32_t dmaIndex, bool traceFlags)
{
    return exportBoundary(handle, exportName, [&]() -> int32_t {
        ExportFrame frame(handle, exportName, __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(handle) + (traceFlags ? tracePiece("flags", value) : std::string()) +
                   tracePiece("dma-index", dmaIndex);
        });
        // Checked ahead of the write, so a null handle gets this export's own message and code.
        if (!handle)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, (std::string(prefix) + "Framegrabber is not initialized").c_str());
        // The address is that of this call's own copy of the value, an int32_t, which matches the
        // type declared in the last argument.
        return frame.finish(setParameterWithType(handle, id, &value, dmaIndex, ZU_PARAM_TYPE_INT32_T), prefix);
    });
}

}  // namespace

extern "C" {

TAVRIK5_API int32_t Zu_sendSoftwareTrigger(Zu_Struct_s* handle, uint32_t dmaIndex)
{
    // The value written is fixed at 1 and left out of the trace.
    return writeSignal("Zu_sendSoftwareTrigger", "Failed to send trigger signal to the camera: ", handle,
                       sendSoftwareTriggerId, 1, dmaIndex, false);
}

TAVRIK5_API int32_t Zu_sendSoftwareTriggerEx(Zu_Struct_s* handle, uint32_t dmaIndex, int32_t count)
{
    return setParameterWithType(handle, sendSoftwareTriggerId, &count, dmaIndex, ZU_PARAM_TYPE_INT32_T);
}

TAVRIK5_API int32_t Zu_setExsync(Zu_Struct_s* handle, int32_t flags, uint32_t dmaIndex)
{
    // The flags go to the parameter unchanged; no range is checked here.
    return writeSignal("Zu_setExsync", "Failed to set Exsync camera signal: ", handle, exsyncSignalId, flags, dmaIndex,
                       true);
}

TAVRIK5_API int32_t Zu_setFlash(Zu_Struct_s* handle, int32_t flags, uint32_t dmaIndex)
{
    return writeSignal("Zu_setFlash", "Failed to set strobe camera signal: ", handle, strobeSignalId, flags, dmaIndex,
                       true);
}

}  // extern "C"
