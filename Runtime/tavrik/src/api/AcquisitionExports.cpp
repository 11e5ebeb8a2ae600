// Acquisition exports: start and stop a DMA channel on a named memory (Ex) or
// on the channel's own memory.
#include "acquisition/SlaveSync.h"
#include "api/ExportFrame.h"
#include "core/BoardHolder.h"
#include "core/EntryTable.h"
#include "core/ZuControl.h"

#include <tavrik5.h>

#include <string>

using namespace quon::runtime;

namespace {

bool hasGrabber(const Zu_Struct_s* handle) { return ZuControl::fromHandle(handle) != nullptr; }


}  // namespace

extern "C" {

TAVRIK5_API int32_t Zu_AcquireEx(Zu_Struct_s* handle, uint32_t dmaIndex, int32_t frames, int32_t flags,
                                 dma_mem* memory)
{
    return exportBoundary(handle, "Zu_AcquireEx", [&]() -> int32_t {
        auto arguments = [&] {
            return traceGrabberHandle(handle) + tracePiece("dma-index", dmaIndex) + tracePiece("frames", frames) +
                   tracePieceHex("flags", static_cast<uint32_t>(flags)) +
                   tracePiece("dma-mem", static_cast<const void*>(memory));
        };
        ExportFrame frame(handle, "Zu_AcquireEx", __FILE_NAME__, __LINE__, arguments);
        if (!hasGrabber(handle))
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to start acquisition: Framegrabber is not initialized");
        if (!isUsableMemory(memory))
            return frame.fail(ZU_ERR_NO_BUFFER, "Failed to start acquisition: Invalid memory handle");
        if (!entryAddress(handle, EntrySlot::Zu_AcquireEx))
            return frame.fail(ZU_ERR_NOT_IMPLEMENTED, "Failed to start acquisition: Feature is not implemented");
        const int32_t result = handle->control->startAcquisition(dmaIndex, frames, flags, memory);
        recordLastError(handle, result);
        if (result != 0) {
            // One record a failure: a channel in use names who holds it.
            const std::string holder = result == ZU_ERR_RESOURCES_IN_USE
                                           ? boardHolder(handle->device, static_cast<int32_t>(dmaIndex))
                                           : std::string();
            frame.logFailure(result, "Failed to start acquisition: ",
                             holder.empty() ? holder
                                            : ": DMA channel " + std::to_string(dmaIndex) + " acquires for " + holder);
        }
        // Only a start that happened here is announced to the master: the
        // master must not run a channel for a slave that did not start.
        if (result == 0 && slave::isSlave(handle)) {
            const int32_t answer = slave::start(handle, dmaIndex, memory, flags, frames);
            slave::reportAnswer(frame.logger(), arguments(), answer,
                                "Failed to synchronize acquisition start with master");
            if (answer != 0) {
                // The master runs nothing for this slave: the local run is
                // taken back and the caller learns why. Stop flags, not the
                // start's: a start mode read as a stop's wait would block.
                handle->control->stopAcquisition(dmaIndex, memory, 0);
                recordLastError(handle, answer);
                frame.report(answer);
                return answer;
            }
        }
        frame.report(result);
        return result;
    });
}

TAVRIK5_API int32_t Zu_Acquire(Zu_Struct_s* handle, uint32_t dmaIndex, int32_t frames)
{
    ZuControl* control = ZuControl::fromHandle(handle);
    return Zu_AcquireEx(handle, dmaIndex, frames, 1, control ? control->getChannelDefaultMemory(dmaIndex) : nullptr);
}

TAVRIK5_API int32_t Zu_stopAcquireEx(Zu_Struct_s* handle, uint32_t dmaIndex, dma_mem* memory, int32_t flags)
{
    return exportBoundary(handle, "Zu_stopAcquireEx", [&]() -> int32_t {
        auto arguments = [&] {
            return traceGrabberHandle(handle) + tracePiece("dma-index", dmaIndex) +
                   tracePiece("dma-mem", static_cast<const void*>(memory)) +
                   tracePieceHex("flags", static_cast<uint32_t>(flags));
        };
        ExportFrame frame(handle, "Zu_stopAcquireEx", __FILE_NAME__, __LINE__, arguments);
        if (!hasGrabber(handle))
            return frame.fail(ZU_ERR_NOT_INITIALIZED, "Failed to stop acquisition: Framegrabber is not initialized");
        if (!isUsableMemory(memory))
            return frame.fail(ZU_ERR_NO_BUFFER, "Failed to stop acquisition: memory handle is invalid");
        int32_t answer = 0;
        if (slave::isSlave(handle)) {
            answer = slave::stop(handle, dmaIndex, memory, flags);
            slave::reportAnswer(frame.logger(), arguments(), answer, "Failed to synchronize acquisition stop with master");
        }
        const int32_t result = handle->control->stopAcquisition(dmaIndex, memory, flags);
        // A master that did not stop is the caller's business too.
        return frame.finish(result != 0 ? result : answer, "Failed to stop acquisition: ");
    });
}

TAVRIK5_API int32_t Zu_stopAcquire(Zu_Struct_s* handle, uint32_t dmaIndex)
{
    ZuControl* control = ZuControl::fromHandle(handle);
    return Zu_stopAcquireEx(handle, dmaIndex, control ? control->getChannelAcquireMemory(dmaIndex) : nullptr,
                            static_cast<int32_t>(0xC0000000u));
}

}  // extern "C"
