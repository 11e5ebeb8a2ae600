#pragma once
// The record of one DMA channel of a grabber (eight per ZuControl).
// Thread-safe as far as its fields go: fields that acquisition, the waits and
// the frame-callback thread share are atomics; start, stop and the frame-
// callback thread serialise on channelLock.
#include "CriticalSection.h"
#include "Event.h"

#include <tavrik5.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

struct dma_mem;  // memory head of the hardware-abstraction library; owned by the application

namespace quon::runtime {

struct DmaChannelState {
    DmaChannelState() = default;
    DmaChannelState(const DmaChannelState&) = delete;
    DmaChannelState& operator=(const DmaChannelState&) = delete;

    std::atomic<dma_mem*> acquireMemory{nullptr};  // memory of the last start
    std::atomic<dma_mem*> defaultMemory{nullptr};  // memory made by Zu_AllocMem for this channel
    std::atomic<dma_mem*> busyMemory{nullptr};     // marked in use by this channel
    templates::platform::CriticalSection channelLock;
    ApcControl apcControl{};                 // the channel's copy of the frame-callback record
    std::atomic<ApcControl*> activeApc{nullptr};
    std::thread apcThread;                   // not joinable: no frame-callback thread
    std::unique_ptr<templates::platform::Event> apcEndEvent;  // made at registration
    templates::platform::Event startEvent{false};             // auto reset
    templates::platform::Event apcIdleEvent{false};           // auto reset
    std::atomic<int32_t> apcState{0};
    std::atomic<uint32_t> apcStopTimeout{0};  // ZU_APC_STOP_TIMEOUT, milliseconds, 0: no limit
    std::atomic<int32_t> mode{0};
    std::atomic<int32_t> lastPicture{0};
    std::atomic<int32_t> frameCount{0};
    std::atomic<bool> stopping{false};
    std::atomic<bool> stopped{true};
    std::atomic<int32_t> startCount{0};
    std::atomic<int32_t> stopTimeout{2};  // ZU_STOP_TIMEOUT, handed on unchanged
    std::atomic<bool> autoStop{false};
};

}  // namespace quon::runtime
