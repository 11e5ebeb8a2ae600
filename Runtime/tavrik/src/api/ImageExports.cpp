// Frame numbers, image access and buffer status: the exports an application
// calls while a DMA channel runs. Each Ex export names the DMA memory; its
// twin without Ex takes the channel's default memory.
//
// These calls sit on the hot path of every acquisition loop: no allocation,
// no lock and no text is built unless a record is written.
#include "api/ExportFrame.h"
#include "HalCalls.h"
#include "QuonHalBinding.h"
#include "core/HalRefusals.h"
#include "core/AppletCall.h"
#include "core/EntryTable.h"
#include "core/ZuControl.h"

#include <tavrik5.h>

#include <algorithm>
#include <climits>

using namespace quon::runtime;

namespace {

using GetLastPicNumberEntry = int32_t (*)(Zu_Struct_s*, uint32_t, dma_mem*);
using GetImagePtrEntry = void* (*)(Zu_Struct_s*, int32_t, uint32_t, dma_mem*);
using SendImageEntry = int32_t (*)(Zu_Struct_s*, int32_t, int32_t, int32_t, uint32_t, dma_mem*);

constexpr uint32_t channelCount = ZuControl::ChannelCount;

// Buffer status changes of Zu_setStatusEx.
constexpr int32_t statusUnlock = 0x200;
constexpr int32_t statusUnlockAll = 0x220;
constexpr int32_t statusFree = 0x230;
constexpr int32_t statusReserved = 0x100;

// The default memory of a channel; null for a null handle or a bad index, so
// that the Ex export reports the fault.
dma_mem* defaultMemoryOf(const Zu_Struct_s* handle, uint32_t index)
{
    ZuControl* control = ZuControl::fromHandle(handle);
    return control ? control->getChannelDefaultMemory(index) : nullptr;
}

// The grabber behind a handle that exportBoundary has let through (it refuses
// one this library freed): the per-frame exports do not ask the registry twice.
ZuControl* admittedControl(const Zu_Struct_s* handle) { return handle ? handle->control : nullptr; }

// A successful call on a grabber that is there: its last error is 0.
void clearLastError(ZuControl& control) { control.lastError.store(0, std::memory_order_relaxed); }

// A query's result: a number (last error 0) or an error code (recorded and
// logged with the action text).
template <typename Frame>
int32_t finishQuery(Frame& frame, const Zu_Struct_s* handle, int32_t result, const char* action)
{
    if (result < 0)
        return frame.finish(result, action);
    recordLastError(handle, 0);
    frame.report(result);
    return result;
}

// frame.finish on an admitted grabber: a success is recorded without asking
// the registry for the grabber again.
template <typename Frame>
int32_t finishAdmitted(Frame& frame, ZuControl& control, int32_t result, const char* action)
{
    if (result < 0)
        return frame.finish(result, action);
    control.lastError.store(result, std::memory_order_relaxed);
    frame.report(result);
    return result;
}

std::string handleAndDma(const Zu_Struct_s* handle, uint32_t index)
{
    return traceGrabberHandle(handle) + tracePiece("dma-index", index);
}

// The argument text of the status exports: the selector as a parameter id.
std::string statusArguments(const Zu_Struct_s* handle, int32_t selector, int32_t value, uint32_t index)
{
    return traceGrabberHandle(handle) + tracePiece("parameter-id", selector) + tracePiece("frame", value) +
           tracePiece("dma-index", index);
}

// ---- The calls of an acquisition loop --------------------------------------
//
// Waiting for a picture, taking its address and giving its buffer back run
// once per frame. With the library logger silent (its default) and nothing
// wrong, an export frame would only record the last error, so these calls
// then skip it: building the frame stores the arguments and a dozen fields,
// and on a loop that hands buffers to and fro with the board every store
// waits behind the board's lines. Anything else runs framed.

// The grabber of a call that has nothing to log: library logger silent,
// grabber there, memory usable. Null: run the export framed.
ZuControl* quietGrabber(const Zu_Struct_s* handle, const dma_mem* memory)
{
    if (getLibraryLogger().level() < quon::tools::logging::LevelSilent)
        return nullptr;
    ZuControl* control = admittedControl(handle);
    return control && isUsableMemory(memory) ? control : nullptr;
}

// The newest picture that came on the channel, as the board counts it: the
// channel's own note grows only with the program's questions, and a program
// that waits for picture 6 has not asked for 1 to 5. Where the board cannot
// say, the note.
int32_t lastPictureCame(const Zu_Struct_s* handle, const ZuControl& control, uint32_t index, dma_mem* memory)
{
    // A count the board refuses says nothing: the channel's own count stands.
    const HalResult<int> counted = quon::templates::hal::checked::QHalDmaTestBuffer(handle->device, index, memory);
    return std::max(counted.ok() ? counted.value() : 0, control.channels[index].lastPicture.load());
}

// What a wait that failed waited for, for its record: the code's
// description does not say which picture, nor why it will not come.
std::string waitDetail(int32_t code, int32_t picture, int32_t timeout, int32_t last)
{
    const std::string lastCame = "; the last picture that came is " + std::to_string(last) + ")";
    if (code == ZU_ERR_TIMEOUT)
        return " (picture " + std::to_string(picture) + " did not come within " + std::to_string(timeout) + " s" +
               lastCame;
    if (code == ZU_ERR_TRANSFER_NOT_ACTIVE)
        return " (picture " + std::to_string(picture) +
               " will not come: the channel was stopped, or its run took its requested frames" + lastCame;
    return {};
}

[[gnu::noinline]] int32_t framedWaitForPicture(Zu_Struct_s* handle, int32_t picture, uint32_t index, int32_t timeout,
                                           dma_mem* memory)
{
    ExportFrame frame(handle, "Zu_getLastPicNumberBlockingEx", __FILE_NAME__, __LINE__, [&] {
        return traceGrabberHandle(handle) + tracePiece("next-frame", picture) + tracePiece("dma-index", index) +
               tracePiece("timeout", timeout);
    });
    ZuControl* control = admittedControl(handle);
    if (!control)
        return frame.fail(ZU_ERR_NOT_INITIALIZED,
                          "Failed to get last pic number blocking: Framegrabber is not initialized");
    if (!isUsableMemory(memory))
        return frame.fail(ZU_ERR_NO_BUFFER,
                          "Failed to get last pic number blocking: Invalid dma_mem parameter");
    if (index >= channelCount)
        return frame.fail(ZU_ERR_INVALID_PORT, "Failed to get last pic number blocking: Invalid DMA");
    if (control->isChannelRunning(index) != 1) {
        // A picture that arrived before the channel stopped (by itself,
        // after its requested frames) needs no running transfer: its
        // number is answered, not refused.
        const int32_t seen = lastPictureCame(handle, *control, index, memory);
        if (picture >= 1 && picture <= seen && control->getChannelAcquireMemory(index) == memory) {
            recordLastError(handle, 0);
            frame.report(seen);
            return seen;
        }
        recordLastError(handle, ZU_ERR_TRANSFER_NOT_ACTIVE);
        frame.logFailure(ZU_ERR_TRANSFER_NOT_ACTIVE, "Failed to get last pic number blocking: ",
                         waitDetail(ZU_ERR_TRANSFER_NOT_ACTIVE, picture, timeout, seen));
        frame.report(ZU_ERR_TRANSFER_NOT_ACTIVE);
        return ZU_ERR_TRANSFER_NOT_ACTIVE;
    }
    clearLastError(*control);
    const int32_t result = control->waitForPictureChecked(picture, index, timeout, memory);
    if (result >= 0) {
        frame.report(result);
        return result;
    }
    recordLastError(handle, result);
    frame.report(result);
    // A wait ended by a stop is the normal end of an acquisition, not a failure worth a record.
    if (control->isChannelRunning(index) == 1)
        frame.logFailure(result, "Failed to get last pic number: ",
                         waitDetail(result, picture, timeout, lastPictureCame(handle, *control, index, memory)));
    return result;
}

[[gnu::noinline]] void* framedImagePointer(Zu_Struct_s* handle, int32_t picture, uint32_t index, dma_mem* memory)
{
    ExportFrame frame(handle, "Zu_getImagePtrEx", __FILE_NAME__, __LINE__,
                      [&] { return handleAndDma(handle, index) + tracePiece("frame", picture); });
    ZuControl* control = admittedControl(handle);
    if (!control) {
        frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to get image pointer: Framegrabber is not initialized");
        return nullptr;
    }
    if (!isUsableMemory(memory)) {
        frame.fail(ZU_ERR_NO_BUFFER, "Failed to get image pointer: Invalid dma_mem parameter");
        return nullptr;
    }
    if (auto entry = entryAs<GetImagePtrEntry>(handle, EntrySlot::Zu_getImagePtrEx)) {
        AppletFaultWatch watch;
        void* address = callAppletEntry_Zu_getImagePtrEx(entry, handle, picture, index, memory);
        if (!address) {
            frame.appletNullResult(watch, "Failed to get image pointer: ");
            return nullptr;
        }
        clearLastError(*control);
        return address;
    }
    // Picture p lies in buffer p - 1; a picture below 1 names no buffer
    // (and picture - 1 must not overflow).
    const HalResult<void*> buffer = picture >= 1
                                        ? quon::templates::hal::checked::QHalGetBufferByNumber(handle->device, memory, picture - 1)
                                        : HalResult<void*>(nullptr);
    if (!buffer.ok()) {
        const int32_t code = recordHalRefusal(handle, buffer.refusal());
        frame.logFailure(code, "Failed to get image pointer: ");
        frame.report(code);
        return nullptr;
    }
    void* address = buffer.value();
    if (!address) {
        recordLastError(handle, ZU_ERR_INDEX_RANGE);
        frame.logFailure(ZU_ERR_INDEX_RANGE, "Failed to get image pointer: ");
        frame.report(ZU_ERR_INDEX_RANGE);
        return nullptr;
    }
    recordLastError(handle, 0);
    return address;
}

[[gnu::noinline]] int32_t framedSetStatus(Zu_Struct_s* handle, int32_t selector, int32_t picture, uint32_t index,
                                      dma_mem* memory)
{
    ExportFrame frame(handle, "Zu_setStatusEx", __FILE_NAME__, __LINE__,
                      [&] { return statusArguments(handle, selector, picture, index); });
    ZuControl* control = admittedControl(handle);
    if (!control)
        return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to set buffer status: Framegrabber is not initialized");
    if (!isUsableMemory(memory))
        return frame.fail(ZU_ERR_NO_BUFFER, "Failed to set buffer status: dma_mem pointer is invalid");
    int32_t result;
    switch (selector) {
    case statusUnlock:
        // Picture p is buffer p - 1.
        if (picture < 1)
            return frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to set buffer status: Invalid frame index");
        result = halAnswer(quon::templates::hal::checked::QHalUnlockBuffer(handle->device, memory, picture - 1));
        break;
    case statusFree:
        // Not tested: picture 0 is buffer -1, which frees every buffer of
        // the memory. The lowest picture wraps as a 32-bit number does.
        result = halAnswer(quon::templates::hal::checked::QHalSetBufferStatus(
            handle->device, memory, int32_t(uint32_t(picture) - 1u), statusFree));
        break;
    case statusUnlockAll:
        result = halAnswer(quon::templates::hal::checked::QHalUnlockBuffer(handle->device, memory, -1));
        break;
    case statusReserved:
        result = ZU_ERR_NOT_IMPLEMENTED;
        break;
    default:
        result = ZU_ERR_INVALID_PARAMETER;
        break;
    }
    return finishAdmitted(frame, *control, result, "Failed to set buffer status: ");
}

}  // namespace

extern "C" {

TAVRIK5_API int32_t Zu_getLastPicNumberEx(Zu_Struct_s* handle, uint32_t index, dma_mem* memory)
{
    return exportBoundary(handle, "Zu_getLastPicNumberEx", [&]() -> int32_t {
        ExportFrame frame(handle, "Zu_getLastPicNumberEx", __FILE_NAME__, __LINE__,
                          [&] { return handleAndDma(handle, index); });
        ZuControl* control = admittedControl(handle);
        if (!control)
            return frame.fail(ZU_ERR_NOT_INITIALIZED,
                              "Failed to get last pic number: Framegrabber is not initialized");
        if (!isUsableMemory(memory))
            return frame.fail(ZU_ERR_NO_BUFFER, "Failed to get last pic number: dma_mem parameter is invalid");
        if (index >= channelCount)
            return frame.fail(ZU_ERR_INVALID_PORT, "Failed to get last pic number: Dma index is invalid");
        auto entry = entryAs<GetLastPicNumberEntry>(handle, EntrySlot::Zu_getLastPicNumberEx);
        if (!entry)
            return frame.fail(ZU_ERR_NOT_IMPLEMENTED, "Failed to get last pic number: Feature is not implemented");
        const int32_t picture = callAppletEntry_Zu_getLastPicNumberEx(entry, handle, index, memory);
        // The newest picture may complete the requested frames: the channel
        // then stops itself here.
        if (picture >= 0)
            control->updatePictureNumber(index, picture);
        return finishQuery(frame, handle, picture, "Failed to get last pic number: ");
    });
}

TAVRIK5_API int32_t Zu_getLastPicNumber(Zu_Struct_s* handle, uint32_t index)
{
    return Zu_getLastPicNumberEx(handle, index, defaultMemoryOf(handle, index));
}

TAVRIK5_API int32_t Zu_getLastPicNumberBlockingEx(Zu_Struct_s* handle, int32_t picture, uint32_t index,
                                                  int32_t timeout, dma_mem* memory)
{
    return exportBoundary(handle, "Zu_getLastPicNumberBlockingEx", [&]() -> int32_t {
        ZuControl* control = quietGrabber(handle, memory);
        if (!control || index >= channelCount || control->isChannelRunning(index) != 1)
            return framedWaitForPicture(handle, picture, index, timeout, memory);
        clearLastError(*control);
        const int32_t result = control->waitForPicture(picture, index, timeout, memory);
        if (result < 0)
            control->lastError.store(result, std::memory_order_relaxed);
        return result;
    });
}

TAVRIK5_API int32_t Zu_getLastPicNumberBlocking(Zu_Struct_s* handle, int32_t picture, uint32_t index,
                                                int32_t timeout)
{
    return Zu_getLastPicNumberBlockingEx(handle, picture, index, timeout, defaultMemoryOf(handle, index));
}

TAVRIK5_API int32_t Zu_getImageEx(Zu_Struct_s* handle, int32_t selector, int32_t picture, uint32_t index,
                                  int32_t timeout, dma_mem* memory)
{
    return exportBoundary(handle, "Zu_getImageEx", [&]() -> int32_t {
        ExportFrame frame(handle, "Zu_getImageEx", __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(handle) + tracePiece("parameter-id", selector) + tracePiece("frame", picture) +
                   tracePiece("dma-index", index) + tracePiece("timeout", static_cast<uint32_t>(timeout));
        });
        ZuControl* control = ZuControl::fromHandle(handle);
        if (!control)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to get image: Framegrabber is not initialized");
        if (!isUsableMemory(memory))
            return frame.fail(ZU_ERR_NO_BUFFER, "Failed to get image: Invalid dma_mem parameter");
        recordLastError(handle, 0);
        return finishQuery(frame, handle, control->queryImageNumber(selector, picture, index, timeout, memory),
                           "Failed to get image: ");
    });
}

TAVRIK5_API int32_t Zu_getImage(Zu_Struct_s* handle, int32_t selector, int32_t picture, uint32_t index,
                                int32_t timeout)
{
    return Zu_getImageEx(handle, selector, picture, index, timeout, defaultMemoryOf(handle, index));
}

TAVRIK5_API void* Zu_getImagePtrEx(Zu_Struct_s* handle, int32_t picture, uint32_t index, dma_mem* memory)
{
    return exportBoundary(handle, "Zu_getImagePtrEx", [&]() -> void* {
        ZuControl* control = quietGrabber(handle, memory);
        auto entry = control ? entryAs<GetImagePtrEntry>(handle, EntrySlot::Zu_getImagePtrEx) : nullptr;
        if (!entry)
            return framedImagePointer(handle, picture, index, memory);
        AppletFaultWatch watch;
        void* address = callAppletEntry_Zu_getImagePtrEx(entry, handle, picture, index, memory);
        if (address)
            clearLastError(*control);
        else if (!watch.faulted())
            takeAppletLastError(handle);
        return address;
    });
}

TAVRIK5_API void* Zu_getImagePtr(Zu_Struct_s* handle, int32_t picture, uint32_t index)
{
    return Zu_getImagePtrEx(handle, picture, index, defaultMemoryOf(handle, index));
}

TAVRIK5_API int32_t Zu_getStatusEx(Zu_Struct_s* handle, int32_t selector, int32_t value, uint32_t index,
                                   dma_mem* memory)
{
    return exportBoundary(handle, "Zu_getStatusEx", [&]() -> int32_t {
        ExportFrame frame(handle, "Zu_getStatusEx", __FILE_NAME__, __LINE__,
                          [&] { return statusArguments(handle, selector, value, index); });
        ZuControl* control = ZuControl::fromHandle(handle);
        if (!control)
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to get buffer status: Framegrabber is not initialized");
        if (isFreedMemory(memory))
            return frame.fail(ZU_ERR_NO_BUFFER, "Failed to get buffer status: Invalid dma_mem parameter");
        return finishQuery(frame, handle, control->getBufferStatus(selector, value, index, memory),
                           "Failed to get buffer status: ");
    });
}

TAVRIK5_API int32_t Zu_getStatus(Zu_Struct_s* handle, int32_t selector, int32_t value, uint32_t index)
{
    return Zu_getStatusEx(handle, selector, value, index, defaultMemoryOf(handle, index));
}

TAVRIK5_API int32_t Zu_setStatusEx(Zu_Struct_s* handle, int32_t selector, int32_t picture, uint32_t index,
                                   dma_mem* memory)
{
    return exportBoundary(handle, "Zu_setStatusEx", [&]() -> int32_t {
        ZuControl* control = quietGrabber(handle, memory);
        if (!control || selector != statusUnlock || picture < 1)
            return framedSetStatus(handle, selector, picture, index, memory);
        // Picture p is buffer p - 1.
        const int32_t result = QHalUnlockBuffer(handle->device, memory, picture - 1);
        control->lastError.store(result, std::memory_order_relaxed);
        return result;
    });
}

TAVRIK5_API int32_t Zu_setStatus(Zu_Struct_s* handle, int32_t selector, int32_t picture, uint32_t index)
{
    return Zu_setStatusEx(handle, selector, picture, index, defaultMemoryOf(handle, index));
}

TAVRIK5_API int32_t Zu_sendImageEx(Zu_Struct_s* handle, int32_t first, int32_t count, int32_t flags, uint32_t index,
                                   dma_mem* memory)
{
    return exportBoundary(handle, "Zu_sendImageEx", [&]() -> int32_t {
        ExportFrame frame(handle, "Zu_sendImageEx", __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(handle) + tracePiece("frame-start", first) + tracePiece("frames", count) +
                   tracePiece("flags", flags) + tracePiece("dma-index", index);
        });
        if (!ZuControl::fromHandle(handle))
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to send image: Framegrabber is not initialized");
        if (isFreedMemory(memory))
            return frame.fail(ZU_ERR_NO_BUFFER, "Failed to send image: Invalid dma_mem parameter");
        auto entry = entryAs<SendImageEntry>(handle, EntrySlot::Zu_sendImageEx);
        if (!entry)
            return frame.fail(ZU_ERR_NOT_IMPLEMENTED, "Failed to send image: Feature is not implemented");
        const int32_t result = callAppletEntry_Zu_sendImageEx(entry, handle, first, count, flags, index, memory);
        recordLastError(handle, result);
        frame.report(result);
        if (result != 0)
            frame.logFailure(result, "Failed to send image: ");
        return result;
    });
}

TAVRIK5_API int32_t Zu_sendImage(Zu_Struct_s* handle, int32_t first, int32_t count, int32_t flags, uint32_t index)
{
    return Zu_sendImageEx(handle, first, count, flags, index, defaultMemoryOf(handle, index));
}

TAVRIK5_API int32_t Zu_registerApcHandler(Zu_Struct_s* handle, uint32_t index, ApcControl* control, int32_t flags)
{
    return exportBoundary(handle, "Zu_registerApcHandler", [&]() -> int32_t {
        ExportFrame frame(handle, "Zu_registerApcHandler", __FILE_NAME__, __LINE__,
                          [&] { return handleAndDma(handle, index) + tracePiece("flags", flags); });
        ZuControl* grabber = ZuControl::fromHandle(handle);
        if (!grabber)
            return frame.fail(ZU_ERR_NOT_INITIALIZED,
                              "Failed to register apc handler: Framegrabber is not initialized");
        const int32_t result = grabber->registerApc(index, control, flags);
        recordLastError(handle, result);
        frame.report(result);
        if (result != 0)
            frame.logFailure(result, "Failed to register apc handler: ");
        return result;
    });
}

TAVRIK5_API int32_t Zu_getBitsPerPixel(int32_t format)
{
    switch (format) {
    case ZU_GRAY16: return 16;
    case ZU_COL24: return 24;
    case ZU_GRAY: return 8;
    case 4: return 32;
    case ZU_COL30: return 30;
    case ZU_COL48: return 48;
    case ZU_COL36: return 36;
    case 8: return 1;
    case ZU_COL42: return 42;
    case 10: return 16;
    case 20: return 32;
    case ZU_GRAY10: return 10;
    case ZU_GRAY12: return 12;
    case ZU_GRAY14: return 14;
    case 30: return 8;
    case ZU_RGBX32: return 32;
    case ZU_RGBX40: return 40;
    case ZU_RGBX48: return 48;
    case ZU_RGBX56: return 56;
    case ZU_RGBX64: return 64;
    default: return ZU_ERR_INVALID_PARAMETER;
    }
}

}  // extern "C"
