#pragma once
// The record of one DMA channel of a grabber (eight per ZuControl).
// Thread-safe as far as its fields go: fields that acquisition, the waits and
// the frame-callback thread share are atomics; start, stop and the frame-
// callback thread serialise on channelLock. The record never owns a dma_mem:
// memory belongs to the application, the record only points to it.
#include "CriticalSection.h"
#include "LibraryThread.h"
#include "Event.h"
#include "ThreadJoin.h"

#include <tavrik5.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

struct dma_mem;  // memory head of the hardware-abstraction library; owned by the application

namespace quon::runtime {

// Frame-callback thread states (apcState).
enum ApcState : int32_t {
    ApcNone = 0,        // no callback registered, no thread
    ApcRegistered = 1,  // thread waits for the first start
    ApcWaiting = 2,     // thread waits for the next picture
    ApcCalling = 3,     // thread runs the callback
    ApcIdle = 4,        // after a stop: thread waits for the next start
    ApcEnded = 5,       // loop finished; registration stays until removed
};

// Shared between a frame-callback thread and its channel, so that the thread
// can end cleanly even when the channel goes away under it (a grabber freed
// from inside its own callback).
struct ApcThreadLink {
    templates::platform::Event endEvent{true};  // manual reset: set when the thread ends
    std::atomic<bool> orphaned{false};          // the channel is gone: touch nothing of it
};

struct DmaChannelState {
    DmaChannelState() = default;
    // Normally releaseForFree has removed the callback; should a thread still
    // be there, it is woken and joined (or, on its own thread, left to end
    // without touching the channel).
    ~DmaChannelState()
    {
        if (!apcThread.joinable())
            return;
        activeApc.store(nullptr);
        if (apcThread.get_id() == std::this_thread::get_id()) {
            if (apcLink)
                apcLink->orphaned.store(true);
        } else {
            startEvent.set();
        }
        templates::platform::joinUnlessSelf(apcThread);
    }
    // Records a picture seen by any thread. Threads observe pictures in any
    // order, so an older number never replaces a newer one.
    void notePicture(int32_t picture)
    {
        int32_t seen = lastPicture.load();
        while (picture > seen && !lastPicture.compare_exchange_weak(seen, picture)) {
        }
    }
    DmaChannelState(const DmaChannelState&) = delete;
    DmaChannelState& operator=(const DmaChannelState&) = delete;

    std::atomic<dma_mem*> acquireMemory{nullptr};  // memory of the last start
    std::atomic<dma_mem*> defaultMemory{nullptr};  // memory made by Zu_AllocMem for this channel
    std::atomic<dma_mem*> busyMemory{nullptr};     // marked in use by this channel
    // Claimed by a start of this channel that is still inside the applet;
    // taken and checked under ZuControl::memoryClaimLock.
    std::atomic<dma_mem*> startingMemory{nullptr};
    templates::platform::CriticalSection channelLock;
    ApcControl apcControl{};                 // the channel's copy of the frame-callback record
    std::atomic<ApcControl*> activeApc{nullptr};
    quon::templates::platform::LibraryThread apcThread;                   // not joinable: no frame-callback thread
    std::shared_ptr<ApcThreadLink> apcLink;  // made at registration (holds the end event)
    templates::platform::Event startEvent{false};             // auto reset
    templates::platform::Event apcIdleEvent{false};           // auto reset
    std::atomic<int32_t> apcState{ApcNone};
    // The callback was removed from inside itself: the thread ends on its own
    // and is joined by the next registration, removal or the grabber's release.
    std::atomic<bool> apcRemovePending{false};
    // startCount of the last start the callback thread has taken up; a wake
    // without a newer start is stale (the start it announced was served).
    std::atomic<int32_t> apcServedStarts{0};
    std::atomic<uint32_t> apcStopTimeout{0};  // ZU_APC_STOP_TIMEOUT, milliseconds, 0: no limit
    std::atomic<int32_t> mode{0};
    std::atomic<int32_t> lastPicture{0};  // newest seen in this run: only grows until the next start
    std::atomic<int32_t> frameCount{0};
    std::atomic<bool> stopping{false};
    std::atomic<bool> stopped{true};
    std::atomic<int32_t> startCount{0};
    std::atomic<int32_t> stopTimeout{2};  // ZU_STOP_TIMEOUT, handed on unchanged
    std::atomic<bool> autoStop{false};
};

}  // namespace quon::runtime
