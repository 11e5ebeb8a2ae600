// DMA memory exports: memory heads (through the applet's entries where it has
// them, else the hardware-abstraction library), complete memories of one
// block cut into equal buffers, and the default memory of a channel.
//
// Memory that a channel has in use (started, not yet stopped) cannot be
// freed: the DMA would go on writing into memory given back to the system.
#include "acquisition/AcquisitionEntries.h"
#include "acquisition/DmaBlocks.h"
#include "acquisition/SlaveSync.h"
#include "api/ExportFrame.h"
#include "HalCalls.h"
#include "core/HalRefusals.h"
#include "core/AppletCall.h"
#include "core/EntryTable.h"
#include "core/ZuControl.h"

#include <cerrno>
#include <outside/quon_hal.h>
#include <tavrik5.h>

#include <string>

using namespace quon::runtime;
namespace hal = quon::templates::hal;

namespace {

// Builds and frees DMA memories for a grabber in layers. The head-level exports make a head, put
// buffers into it, take them out and free it, calling the applet's entry where the handle has one
// and the checked hardware library otherwise. Zu_AllocMemEx combines them with one block from
// Zu_NumaAllocDmaBuffer, and Zu_AllocMem stores such a memory as a channel's default; freeing runs
// head first, then block. The layers share the memory registry, which tells freed memories from
// live ones, the remembered pairs of head and block, and the busy and default memories kept in
// ZuControl. On a slave handle, making or freeing a head is also passed on to the master.
bool hasGrabber(const Zu_Struct_s* handle) { return ZuControl::fromHandle(handle) != nullptr; }

// Returns a formatter, not text, so the pieces are put together only when it is called. It
// captures by value because it outlives this function; references to the two parameters would
// dangle.
auto memoryTrace(Zu_Struct_s* handle, dma_mem* memory)
{
    return [=] { return traceGrabberHandle(handle) + tracePiece("dma-mem", static_cast<const void*>(memory)); };
}

// A non-zero result is a failure for these exports (also a positive one).
template <typename Frame>
int32_t finishNonZero(Frame& frame, int32_t result, const char* action)
{
    // Recorded for success as well, so a 0 replaces an error left by an earlier call.
    recordLastError(frame.handle(), result);
    if (result != 0)
        frame.logFailure(result, action);
    frame.report(result);
    return result;
}


}  // namespace

extern "C" {

TAVRIK5_API dma_mem* Zu_AllocMemHead(Zu_Struct_s* handle, size_t size, int32_t buffers)
{
    // The return type is spelled out because the body returns both nullptr and a dma_mem*, from
    // which a lambda cannot deduce one type.
    return exportBoundary(handle, "Zu_AllocMemHead", [&]() -> dma_mem* {
        // Kept under a name because it serves twice: for the frame and for the record of the
        // master's answer further down.
        auto arguments = [&] {
            return traceGrabberHandle(handle) + tracePiece("size", uint64_t{size}) + tracePiece("buffers", buffers);
        };
        ExportFrame frame(handle, "Zu_AllocMemHead", __FILE_NAME__, __LINE__, arguments);
        auto fail = [&](int32_t code, const char* message) -> dma_mem* {
            frame.fail(code, message);
            return nullptr;
        };
        // Comes before the other checks because the steps below read the handle's device.
        if (!hasGrabber(handle))
            return fail(ZU_ERR_NOT_INITIALIZED, "Failed to allocate memory head: Framegrabber is not initialized");
        // Zero needs its own check: 0 leaves no remainder with any count, so it would pass both
        // divisibility tests below.
        if (size == 0)
            return fail(ZU_ERR_INVALID_VALUE, "Failed to allocate memory head: Size is zero and invalid");
        // Must come before the cast and the modulo: a count of 0 would divide by zero, and -1
        // would turn into a huge unsigned number.
        if (buffers <= 0)
            return fail(ZU_ERR_INVALID_VALUE, "Failed to allocate memory head: Invalid number of buffers");
        const auto count = static_cast<size_t>(buffers);
        // With 1000 bytes, 3 buffers leave a remainder of 1 and are refused, while 4 buffers of
        // 250 bytes pass this test. Zu_AllocMemEx relies on it when it cuts its block without a
        // rest.
        if (size % count != 0)
            return fail(ZU_ERR_INVALID_MODULO,
                        "Failed to allocate memory head: Size must be divisible by number of buffers without remainder");
        // Tests one buffer, not the whole size: 1000 bytes in 4 buffers give 250 each, and 250 % 4
        // is 2, so they are refused although 1000 itself is divisible by 4.
        if ((size / count) % 4 != 0)
            return fail(ZU_ERR_INVALID_MODULO, "Failed to allocate memory head: Size of a single frame buffer must be "
                                               "divisible by 4 without remainder");
        dma_mem* memory;
        if (auto entry = entryAs<ZuAllocMemHeadEntry>(handle, EntrySlot::Zu_AllocMemHead)) {
            // Created before the entry is called so that it spans the call; appletNullResult needs
            // it to report a null answer.
            AppletFaultWatch watch;
            memory = callAppletEntry_Zu_AllocMemHead(entry, handle, size, buffers);
            if (!memory) {
                frame.appletNullResult(watch, "Failed to allocate memory head: ");
                return nullptr;
            }
        } else {
            // Two failures are kept apart here: a refused call, whose refusal is translated into
            // an error code, and an accepted call that yields null, which counts as lack of
            // memory.
            const HalResult<dma_mem*> made = hal::checked::QHalGetVirtualUserBuffer(handle->device, size, buffers);
            if (!made.ok())
                return fail(halRefusalCode(made.refusal()), "Failed to allocate memory head: the board refused it");
            memory = made.value();
            if (!memory)
                return fail(ZU_ERR_NOT_ENOUGH_MEMORY, "Failed to allocate memory head: No enough memory for dma_mem");
        }
        // An unregistered head must not reach the caller, since the registry is where a later free
        // retires it. When adding fails, the head is given back at once and the caller sees an
        // ordinary allocation failure.
        if (!memoryRegistry().add(memory, handle)) {
            if (auto entry = entryAs<ZuFreeMemHeadEntry>(handle, EntrySlot::Zu_FreeMemHead))
                callAppletEntry_Zu_FreeMemHead(entry, handle, memory);
            else
                (void)QHalFreeVirtualUserBuffer(handle->device, memory);  // the allocation fails anyway
            return fail(ZU_ERR_NOT_ENOUGH_MEMORY, "Failed to allocate memory head: No enough memory for dma_mem");
        }
        if (slave::isSlave(handle)) {
            // The allocation stands: the record tells that the master does
            // not know it, and a start on it is refused by the master.
            slave::reportAnswer(frame.logger(), arguments(), slave::alloc(handle, memory, size, buffers),
                                "Failed to synchronize buffer allocation with master");
        }
        // Comes last so that the handle ends with error 0, whatever an earlier step recorded.
        recordLastError(handle, 0);
        return memory;
    });
}

// Puts one buffer at one index of an existing head. Zu_AllocMemEx calls it once for each slice and
// takes a negative answer as failure.
TAVRIK5_API int32_t Zu_AddMem(Zu_Struct_s* handle, void* buffer, size_t size, int32_t index, dma_mem* memory)
{
    return exportBoundary(handle, "Zu_AddMem", [&]() -> int32_t {
        ExportFrame frame(handle, "Zu_AddMem", __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(handle) + tracePiece("buffer", static_cast<const void*>(buffer)) +
                   tracePiece("size", uint64_t{size}) + tracePiece("index", index) +
                   tracePiece("dma-mem", static_cast<const void*>(memory));
        });
        if (!hasGrabber(handle))
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to add memory: Framegrabber is not initialized");
        // Index 0 is valid and names the first buffer.
        if (!buffer || index < 0)
            return frame.fail(ZU_ERR_INVALID_PARAMETER,
                              "Failed to add memory: Buffer pointer, Size of memory or buffer index is invalid");
        // Zu_FreeMemHead retires a memory once it is freed; this test stops such a stale pointer
        // before the applet or the library receives it.
        if (isFreedMemory(memory))
            return frame.fail(ZU_ERR_NO_BUFFER, "Failed to add memory: Invalid memory handle");
        int32_t result;
        // halAnswer turns the checked library result into a plain code, so both branches leave the
        // same kind of value for finish.
        if (auto entry = entryAs<ZuAddMemEntry>(handle, EntrySlot::Zu_AddMem))
            result = callAppletEntry_Zu_AddMem(entry, handle, buffer, size, index, memory);
        else
            result = halAnswer(hal::checked::QHalAddUserBuffer(handle->device, memory, buffer, size, index));
        return frame.finish(result, "Failed to add memory : ");
    });
}

// Takes the buffer at one index out of a head. The head is not retired by this and still has to be
// freed.
TAVRIK5_API int32_t Zu_DelMem(Zu_Struct_s* handle, dma_mem* memory, int32_t index)
{
    return exportBoundary(handle, "Zu_DelMem", [&]() -> int32_t {
        // The second pair of parentheses calls the formatter that memoryTrace returns, so that the
        // index can be appended to its text.
        ExportFrame frame(handle, "Zu_DelMem", __FILE_NAME__, __LINE__,
                          [&] { return memoryTrace(handle, memory)() + tracePiece("index", index); });
        if (!hasGrabber(handle))
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to delete memory: Framegrabber is not initialized");
        if (isFreedMemory(memory))
            return frame.fail(ZU_ERR_NO_BUFFER, "Failed to delete memory: Invalid memory handle");
        int32_t result;
        if (auto entry = entryAs<ZuDelMemEntry>(handle, EntrySlot::Zu_DelMem))
            result = callAppletEntry_Zu_DelMem(entry, handle, memory, index);
        else
            result = halAnswer(hal::checked::QHalDelUserBuffer(handle->device, memory, index));
        return finishNonZero(frame, result, "Failed to remove user buffer: ");
    });
}

TAVRIK5_API int32_t Zu_FreeMemHead(Zu_Struct_s* handle, dma_mem* memory)
{
    return exportBoundary(handle, "Zu_FreeMemHead", [&]() -> int32_t {
        ExportFrame frame(handle, "Zu_FreeMemHead", __FILE_NAME__, __LINE__, memoryTrace(handle, memory));
        if (!hasGrabber(handle))
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to free memory head: Framegrabber is not initialized");
        if (isFreedMemory(memory))
            return frame.fail(ZU_ERR_NO_BUFFER, "Failed to free memory head: Invalid memory handle");
        ZuControl* control = handle->control;
        // Tested before anything is released, so a refusal leaves the control's records of this
        // memory as they were.
        if (control->isMemoryBusy(memory))
            return frame.fail(ZU_ERR_BUFFER_IN_USE,
                              "Failed to free memory head: Memory is in use by an acquisition; stop it first");
        // Runs while the pointer still names an existing head; a null memory has nothing to
        // release.
        if (memory) {
            control->releaseBusyMemory(memory);
            control->releaseAcquireMemory(memory);
        }
        int32_t result;
        if (auto entry = entryAs<ZuFreeMemHeadEntry>(handle, EntrySlot::Zu_FreeMemHead)) {
            // The answer is not used: what this export returns comes from the free entry called
            // next.
            Zu_DelMem(handle, memory, 0);
            result = callAppletEntry_Zu_FreeMemHead(entry, handle, memory);
        } else {
            result = halAnswer(hal::checked::QHalFreeVirtualUserBuffer(handle->device, memory));
        }
        // Only a successful free retires the memory. After a failure it still counts as live, so
        // the caller can try again. The forgetting is asked of the class, not of this handle's
        // control.
        if (result == 0 && memory) {
            memoryRegistry().retire(memory);
            ZuControl::forgetMemoryEverywhere(memory);
        }
        // The memory is gone here whatever the master answers: the answer is
        // only recorded, so that the caller does not think it still holds it.
        if (slave::isSlave(handle))
            slave::reportAnswer(frame.logger(), memoryTrace(handle, memory)(), slave::free(handle, memory),
                                "Failed to synchronize buffer free with master");
        return finishNonZero(frame, result, "Failed to free memory head: ");
    });
}

// Works in three steps: head, block, then one Zu_AddMem per slice. Each failure path releases what
// the steps before it made, and Zu_FreeMemEx is the counterpart for the finished memory.
TAVRIK5_API dma_mem* Zu_AllocMemEx(Zu_Struct_s* handle, size_t size, int32_t buffers)
{
    return exportBoundary(handle, "Zu_AllocMemEx", [&]() -> dma_mem* {
        ExportFrame frame(handle, "Zu_AllocMemEx", __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(handle) + tracePiece("size", uint64_t{size}) + tracePiece("buffers", buffers);
        }, Nesting::None);
        if (!hasGrabber(handle)) {
            frame.fail(ZU_ERR_NOT_INITIALIZED, handle ? "Failed to allocate memory: Framegrabber is not initialized"
                                                      : "Failed to allocate memory: the grabber handle is null");
            return nullptr;
        }
        // Keeps the division further down from meeting a zero. The code differs from the head's
        // own check: 0 buffers give ZU_ERR_INVALID_PARAMETER here and ZU_ERR_INVALID_VALUE in
        // Zu_AllocMemHead.
        if (buffers <= 0) {
            frame.fail(ZU_ERR_INVALID_PARAMETER, "Failed to allocate memory: Buffer counts is invalid");
            return nullptr;
        }
        // Also validates the size, so the later division into slices is exact.
        dma_mem* memory = Zu_AllocMemHead(handle, size, buffers);
        if (!memory) {
            // A null pointer carries no reason, so the code is taken from the last error the
            // nested call left.
            frame.report(ownLastError());
            return nullptr;
        }
        auto* block = static_cast<char*>(Zu_NumaAllocDmaBuffer(handle, size));
        if (!block) {
            // Freed before the failure is reported, because this call records its own result as
            // the last error.
            Zu_FreeMemHead(handle, memory);
            frame.fail(ZU_ERR_OUT_OF_MEMORY, "Failed to allocate memory: NO memory enough");
            return nullptr;
        }
        // Sizes stay pointer-sized all the way: a slice never lies past the block.
        const size_t slice = size / static_cast<size_t>(buffers);
        // For 4096 bytes and 4 buffers the slice is 1024, and buffers 0 to 3 start at offsets 0,
        // 1024, 2048 and 3072.
        for (int32_t i = 0; i < buffers; ++i) {
            const int32_t added = Zu_AddMem(handle, block + static_cast<size_t>(i) * slice, slice, i, memory);
            if (added < 0) {
                // The head goes first because its buffers point into the block; the other order
                // would leave it holding addresses of released memory.
                Zu_FreeMemHead(handle, memory);
                Zu_NumaFreeDmaBuffer(handle, block);
                // Recorded after the cleanup, which would otherwise leave the result of freeing
                // the head in place of the real cause.
                recordLastError(handle, added);
                frame.report(added);
                return nullptr;
            }
        }
        // Stored only when every slice is in. Zu_FreeMemEx needs the pair to find the block, and
        // Zu_AllocMem to return its address.
        rememberHeadBlock(memory, block);
        recordLastError(handle, 0);
        return memory;
    });
}

TAVRIK5_API int32_t Zu_FreeMemEx(Zu_Struct_s* handle, dma_mem* memory)
{
    return exportBoundary(handle, "Zu_FreeMemEx", [&]() -> int32_t {
        ExportFrame frame(handle, "Zu_FreeMemEx", __FILE_NAME__, __LINE__, memoryTrace(handle, memory),
                          Nesting::None);
        if (!hasGrabber(handle))
            return frame.fail(ZU_ERR_NOT_INITIALIZED,
                              "Failed to free memory extended: Framegrabber is not initialized");
        // Null counts as already freed, which lets Zu_FreeMem pass on the memory of a channel that
        // has none.
        if (!memory)
            return frame.finish(0, "");
        if (isFreedMemory(memory))
            return frame.fail(ZU_ERR_NO_BUFFER, "Failed to free memory extended: Invalid memory handle");
        // The block this memory was made from; for a head the application
        // filled itself, the block that starts at its buffer 0 (given back
        // only when it is a block of Zu_NumaAllocDmaBuffer).
        void* block = takeHeadBlock(memory);
        if (!block) {
            // Has to happen before the head is freed, since the lookup goes through it. The
            // applet's entry is asked for image 1 and the library for buffer 0; both mean the
            // first buffer.
            if (auto entry = entryAs<void* (*)(Zu_Struct_s*, int32_t, uint32_t, dma_mem*)>(
                    handle, EntrySlot::Zu_getImagePtrEx))
                block = callAppletEntry_Zu_getImagePtrEx(entry, handle, 1, 0u, memory);
            else if (const HalResult<void*> first = hal::checked::QHalGetBufferByNumber(handle->device, memory, 0);
                     first.ok())
                block = first.value();  // refused: no block known to give back
        }
        const int32_t result = Zu_FreeMemHead(handle, memory);
        if (result != 0) {
            // The head is still there: keep its block for a later attempt.
            if (block)
                rememberHeadBlock(memory, block);
        } else if (block) {
            Zu_NumaFreeDmaBuffer(handle, block);
        }
        // Recorded again after the block is given back: a block the application made itself is
        // refused there with an error, which must not hide that the head was freed.
        recordLastError(handle, result);
        frame.report(result);
        return result;
    });
}

// Returns the address of buffer 0, not the head; the head is kept as the channel's default memory,
// where Zu_FreeMem finds it.
TAVRIK5_API void* Zu_AllocMem(Zu_Struct_s* handle, size_t size, int32_t buffers, uint32_t dmaIndex)
{
    return exportBoundary(handle, "Zu_AllocMem", [&]() -> void* {
        ExportFrame frame(handle, "Zu_AllocMem", __FILE_NAME__, __LINE__, [&] {
            return traceGrabberHandle(handle) + tracePiece("size", uint64_t{size}) + tracePiece("buffers", buffers) +
                   tracePiece("dma-index", dmaIndex);
        }, Nesting::None);
        auto fail = [&](int32_t code, const char* message) -> void* {
            frame.fail(code, message);
            return nullptr;
        };
        if (!hasGrabber(handle))
            return fail(ZU_ERR_NOT_INITIALIZED, "Failed to allocate memory: Frame grabber is not initialized");
        if (buffers <= 0)
            return fail(ZU_ERR_INVALID_PARAMETER, "Failed to allocate memory: Number of buffer parameter is invalid");
        if (!ZuControl::isValidDmaIndex(dmaIndex))
            return fail(ZU_ERR_INVALID_PORT, "Failed to allocate memory: Invalid port number");
        ZuControl* control = handle->control;
        // The old default memory is freed once the new one exists; a running
        // acquisition on it would keep it from being freed, so refuse first.
        dma_mem* old = control->getChannelDefaultMemory(dmaIndex);
        if (control->isMemoryBusy(old))
            return fail(ZU_ERR_BUFFER_IN_USE,
                        "Failed to allocate memory: The channel's memory is in use by an acquisition; stop it first");
        // The new memory is made while the old one still exists, so a failure leaves the channel
        // with its old memory. Both take up space for a moment.
        dma_mem* memory = Zu_AllocMemEx(handle, size, buffers);
        if (!memory) {
            frame.report(ownLastError());
            return nullptr;
        }
        // Set before the old memory is freed, so the channel does not name a head that is being
        // released.
        control->setChannelDefaultMemory(dmaIndex, memory);
        if (old)
            Zu_FreeMemEx(handle, old);
        // Buffer 0 starts the block the memory was cut from.
        recordLastError(handle, 0);
        // Reads the pair without taking it out, because Zu_FreeMemEx will need it later.
        return headBlock(memory);
    });
}

TAVRIK5_API int32_t Zu_FreeMem(Zu_Struct_s* handle, uint32_t dmaIndex)
{
    return exportBoundary(handle, "Zu_FreeMem", [&]() -> int32_t {
        ExportFrame frame(handle, "Zu_FreeMem", __FILE_NAME__, __LINE__,
                          [&] { return traceGrabberHandle(handle) + tracePiece("dma-index", dmaIndex); },
                          Nesting::None);
        if (!hasGrabber(handle))
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to free memory: Framegrabber is not initialized");
        if (!ZuControl::isValidDmaIndex(dmaIndex))
            return frame.fail(ZU_ERR_INVALID_PORT, "Failed to free memory: Invalid DMA index");
        ZuControl* control = handle->control;
        // Null when the channel has no default memory; Zu_FreeMemEx then answers 0 and this export
        // succeeds.
        dma_mem* memory = control->getChannelDefaultMemory(dmaIndex);
        // The channel keeps its memory when it cannot be freed (still in use).
        const int32_t result = Zu_FreeMemEx(handle, memory);
        if (result == 0)
            control->clearChannelDefaultMemory(dmaIndex);
        frame.report(result);
        return result;
    });
}

}  // extern "C"
