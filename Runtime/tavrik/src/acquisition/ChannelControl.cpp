// Starting and stopping acquisition on a DMA channel, the automatic stop
// after the requested frames, the blocking wait for a picture, and the
// channel accessors the memory, parameter and image exports use.
#include "acquisition/AcquisitionEntries.h"
#include "HalCalls.h"
#include "core/HalRefusals.h"
#include "acquisition/ChannelLock.h"
#include "api/ExportFrame.h"
#include "core/AppletCall.h"
#include "core/EntryTable.h"
#include "core/ZuControl.h"

#include <outside/quon_hal.h>
#include <tavrik5_errors.h>

#include <mutex>
#include <thread>

using namespace quon::runtime;
namespace hal = quon::templates::hal;

namespace {

constexpr int32_t StartNoAutoStop = 0x10000;
constexpr int32_t StartModeMask = 0xFFFF;
constexpr int32_t FramesAllBuffers = -2;
constexpr int32_t ModeStandard = 1;

constexpr uint32_t StopSynchronous = 0x80000000u;
constexpr uint32_t StopFallBackWhenRefused = 0x40000000u;
constexpr int32_t StopWaitForCallback = 4;

// Pictures counted this far past the frame count are taken as a wrapped
// counter, not as "done".
constexpr int32_t AutoStopWindow = 0x3FFFFFFE;

// A start's claim on its memory: refused while another channel runs on it
// or is starting on it; given up when the start ends, by which time a
// successful start has marked the memory busy.
class MemoryClaim {
public:
    MemoryClaim(ZuControl& control, uint32_t index, dma_mem* memory) : channel_(control.channels[index])
    {
        if (!memory)
            return;  // nothing to share: the applet refuses it
        std::lock_guard guard(control.memoryClaimLock);
        for (uint32_t other = 0; other < ZuControl::ChannelCount; ++other) {
            const DmaChannelState& c = control.channels[other];
            if (other != index && (c.busyMemory.load() == memory || c.startingMemory.load() == memory)) {
                refused_ = true;
                return;
            }
        }
        channel_.startingMemory.store(memory);
        memory_ = memory;
    }
    ~MemoryClaim()
    {
        // Only its own claim: a second start of the same channel may have
        // come in while the lock was let go for the stop of the last run.
        dma_mem* expected = memory_;
        if (memory_)
            channel_.startingMemory.compare_exchange_strong(expected, nullptr);
    }
    MemoryClaim(const MemoryClaim&) = delete;
    MemoryClaim& operator=(const MemoryClaim&) = delete;

    bool held() const { return !refused_; }

private:
    DmaChannelState& channel_;
    dma_mem* memory_ = nullptr;  // set while this start holds the claim
    bool refused_ = false;
};

}  // namespace

int32_t ZuControl::startAcquisition(uint32_t index, int32_t frames, int32_t flags, dma_mem* memory)
{
    if (!isValidDmaIndex(index))
        return ZU_ERR_INVALID_PORT;
    DmaChannelState& channel = channels[index];
    ChannelLockHolder lock(channel.channelLock);
    // From here until the start has marked the memory busy (or failed), no
    // other channel's start can take it.
    MemoryClaim claim(*this, index, memory);
    if (!claim.held())
        return ZU_ERR_BUFFER_IN_USE;

    // A run that ended exactly at its frame count was never stopped: stop it
    // before the next start.
    if (!channel.stopped.load() && channel.frameCount.load() > 0 &&
        channel.lastPicture.load() == channel.frameCount.load() && channel.mode.load() == ModeStandard) {
        lock.release();
        stopAcquisition(index, channel.acquireMemory.load(), 0);
        lock.acquire();
    }

    auto entry = entryAs<ZuAcquireExEntry>(&handle, EntrySlot::Zu_AcquireEx);
    if (!entry)
        return ZU_ERR_NOT_IMPLEMENTED;
    // "All buffers" is counted before the start: a count the board refuses
    // leaves the channel as it was, with the refusal as the answer.
    int32_t frameCount = frames;
    if (frames == FramesAllBuffers) {
        const HalResult<int> buffers = hal::checked::QHalGetNrOfSubbuffer(handle.device, memory);
        if (!buffers.ok())
            return halRefusalCode(buffers.refusal(), handle.device);
        frameCount = buffers.value();
    }
    const int32_t mode = flags & StartModeMask;
    const int32_t result = callAppletEntry_Zu_AcquireEx(entry, &handle, index, frames, mode, memory);
    if (result != 0)
        return result;

    channel.acquireMemory.store(memory);
    channel.busyMemory.store(memory);  // before the claim ends: the memory is never unmarked in between
    channel.startCount.fetch_add(1);
    channel.mode.store(mode);
    channel.lastPicture.store(0);
    channel.autoStop.store((flags & StartNoAutoStop) == 0);
    channel.frameCount.store(frameCount);
    channel.stopped.store(false);
    signalChannelEvent(index);
    return 0;
}

int32_t ZuControl::stopAcquisition(uint32_t index, dma_mem* memory, int32_t flags)
{
    if (!isValidDmaIndex(index))
        return ZU_ERR_INVALID_PORT;
    DmaChannelState& channel = channels[index];
    ChannelLockHolder lock(channel.channelLock);
    const bool callbackRegistered = isApcRegistered(index);
    // A stop from inside the channel's own callback must not wait for the
    // thread it runs on.
    const bool onCallbackThread = channel.apcThread.get_id() == std::this_thread::get_id();
    const auto bits = static_cast<uint32_t>(flags);

    int32_t result = 0;
    if (!channel.stopped.load()) {
        if (bits & StopSynchronous) {
            const int refused = QHalDmaStopMode(handle.device, index, QHAL_DMA_STOP_SYNC, channel.stopTimeout.load());
            if (refused == 0) {
                // A stop refused (the board held elsewhere) leaves the channel running: the caller gets the code.
                if (const int code = halAnswer(hal::checked::QHalDmaStop(handle.device, index, nullptr, 0)); code < 0)
                    return code;
            } else if (!(bits & StopFallBackWhenRefused))
                return ZU_ERR_NOT_IMPLEMENTED;
        } else {
            // The applet's stop below stops the channel whether or not the mode was taken.
            (void)QHalDmaStopMode(handle.device, index, QHAL_DMA_STOP_ASYNC, 0);
        }
        auto entry = entryAs<ZuStopAcquireExEntry>(&handle, EntrySlot::Zu_stopAcquireEx);
        if (!entry)
            return ZU_ERR_NOT_IMPLEMENTED;
        channel.stopping.store(true);
        result = callAppletEntry_Zu_stopAcquireEx(entry, &handle, index, memory, flags & ~StopWaitForCallback);
        if (result != 0) {
            channel.stopping.store(false);
            return result;
        }
        channel.stopped.store(true);
    }

    // A thread that has ended (state 5) never becomes idle again: waiting
    // for it would only run into the time-out. A sleeping thread with a start
    // it has not yet taken up will still deliver that run's pictures: it
    // counts as busy.
    const int32_t state = channel.apcState.load();
    const bool startPending = channel.startCount.load() != channel.apcServedStarts.load();
    const bool callbackBusy = state != ApcEnded && ((state != ApcRegistered && state != ApcIdle) || startPending);
    if ((flags & StopWaitForCallback) && callbackRegistered && !onCallbackThread && callbackBusy) {
        channel.apcIdleEvent.reset();
        lock.release();
        const uint32_t timeout = channel.apcStopTimeout.load();
        if (!channel.apcIdleEvent.wait(timeout == 0 ? quon::templates::platform::Event::Infinite : timeout))
            result = ZU_ERR_TIMEOUT;
    }
    releaseBusyMemory(memory);
    channel.stopping.store(false);
    return result;
}

int32_t ZuControl::updatePictureNumber(uint32_t index, int32_t picture)
{
    if (!isValidDmaIndex(index))
        return ZU_ERR_INVALID_PORT;
    DmaChannelState& channel = channels[index];
    if (!channel.autoStop.load())
        return 0;
    if (picture > 0)
        channel.notePicture(picture);
    const int32_t frames = channel.frameCount.load();
    if (frames <= 0)
        return 0;
    // Signed 32-bit distance, computed without overflow.
    const auto past = static_cast<int32_t>(static_cast<uint32_t>(channel.lastPicture.load()) -
                                           static_cast<uint32_t>(frames));
    if (past >= 0 && past <= AutoStopWindow)
        return stopAcquisition(index, channel.acquireMemory.load(), 0);
    return 0;
}

int32_t ZuControl::waitForPicture(int32_t picture, uint32_t index, int32_t timeout, dma_mem* memory)
{
    int32_t result;
    if (auto entry = entryAs<ZuGetLastPicNumberBlockingExEntry>(&handle, EntrySlot::Zu_getLastPicNumberBlockingEx)) {
        // The entry counts as a nested runtime call: muted like one.
        ApiNestingScope nesting(getLogger(), muteWhenNested(&handle));
        result = callAppletEntry_Zu_getLastPicNumberBlockingEx(entry, &handle, picture, index, timeout, memory);
    } else {
        // The time-out and the end of the run are answers of their own.
        result = hal::valueOrCode(hal::checked::QHalDmaWaitForBuffer(handle.device, index, picture, memory, timeout));
        if (result < 0 && result != ZU_ERR_TIMEOUT && result != ZU_ERR_TRANSFER_NOT_ACTIVE)
            result = halRefusalCode(HalRefusal{"QHalDmaWaitForBuffer", result});
    }
    if (!isValidDmaIndex(index))
        return result;
    if (result >= 0) {
        DmaChannelState& channel = channels[index];
        channel.notePicture(result);
        if (channel.autoStop.load())
            updatePictureNumber(index, -1);
        return result;
    }
    if (result == ZU_ERR_TIMEOUT && isChannelRunning(index) != 1)
        return ZU_ERR_TRANSFER_NOT_ACTIVE;
    return result;
}

// ---- Accessors -------------------------------------------------------------

dma_mem* ZuControl::getChannelDefaultMemory(uint32_t index) const
{
    return isValidDmaIndex(index) ? channels[index].defaultMemory.load() : nullptr;
}

dma_mem* ZuControl::getChannelAcquireMemory(uint32_t index) const
{
    return isValidDmaIndex(index) ? channels[index].acquireMemory.load() : nullptr;
}

dma_mem* ZuControl::getChannelBusyMemory(uint32_t index) const
{
    return isValidDmaIndex(index) ? channels[index].busyMemory.load() : nullptr;
}

void ZuControl::setChannelDefaultMemory(uint32_t index, dma_mem* memory) { channels[index].defaultMemory.store(memory); }
void ZuControl::setChannelAcquireMemory(uint32_t index, dma_mem* memory) { channels[index].acquireMemory.store(memory); }
void ZuControl::setChannelBusyMemory(uint32_t index, dma_mem* memory) { channels[index].busyMemory.store(memory); }
void ZuControl::clearChannelDefaultMemory(uint32_t index) { channels[index].defaultMemory.store(nullptr); }

void ZuControl::releaseAcquireMemory(dma_mem* memory)
{
    for (auto& channel : channels) {
        dma_mem* expected = memory;
        channel.acquireMemory.compare_exchange_strong(expected, nullptr);
    }
}

void ZuControl::releaseBusyMemory(dma_mem* memory)
{
    for (auto& channel : channels) {
        dma_mem* expected = memory;
        channel.busyMemory.compare_exchange_strong(expected, nullptr);
    }
}

bool ZuControl::isMemoryBusy(dma_mem* memory) const
{
    if (!memory)
        return false;
    for (const auto& channel : channels)
        if (channel.busyMemory.load() == memory)
            return true;
    return false;
}

int32_t ZuControl::getApcStopTimeout(uint32_t index, uint64_t* value) const
{
    if (!isValidDmaIndex(index))
        return ZU_ERR_INVALID_PORT;
    *value = channels[index].apcStopTimeout.load();
    return 0;
}

int32_t ZuControl::setApcStopTimeout(uint32_t index, uint64_t value)
{
    if (!isValidDmaIndex(index))
        return ZU_ERR_INVALID_PORT;
    if (value >> 32)
        return ZU_ERR_INVALID_PARAMETER;
    channels[index].apcStopTimeout.store(static_cast<uint32_t>(value));
    return 0;
}

int32_t ZuControl::getStopTimeout(uint32_t index, uint64_t* value) const
{
    if (!isValidDmaIndex(index))
        return ZU_ERR_INVALID_PORT;
    *value = static_cast<uint64_t>(static_cast<int64_t>(channels[index].stopTimeout.load()));
    return 0;
}

int32_t ZuControl::setStopTimeout(uint32_t index, uint64_t value)
{
    if (!isValidDmaIndex(index))
        return ZU_ERR_INVALID_PORT;
    if (value > 0x7FFFFFFFu)
        return ZU_ERR_INVALID_PARAMETER;
    channels[index].stopTimeout.store(static_cast<int32_t>(value));
    return 0;
}
