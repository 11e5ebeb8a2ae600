// The CoaXPress link monitor: lost links noticed at every poll, ports
// without a link retried about once a second.
#include "CxpDiscovery.h"
#include "ThreadJoin.h"

#include <algorithm>
#include <chrono>

namespace quon::genicam {

void CxpDiscovery::StartMonitor()
{
    if (monitorThread_.joinable())
        return;
    const int32_t interval = host_.Setting("CXP::ReadyThreadSleepTimeMs");
    pollIntervalMs_ = interval > 0 ? static_cast<uint32_t>(interval) : 0;
    // An interval of 0 polls without pause and retries at every poll.
    pollDivider_ = pollIntervalMs_ > 0 ? std::max(1000u / pollIntervalMs_, 1u) : 1u;
    {
        std::lock_guard<std::mutex> lock(threadStateLock_);
        monitorRunning_ = true;
    }
    threadWake_.notify_all();
    monitorThread_ = templates::platform::LibraryThread("QgcCxpMonitor", [this] { MonitorLoop(); });
}

bool CxpDiscovery::IsMonitorRunning()
{
    std::lock_guard<std::mutex> lock(threadStateLock_);
    return monitorRunning_;
}

void CxpDiscovery::StopMonitor()
{
    {
        std::lock_guard<std::mutex> lock(threadStateLock_);
        monitorRunning_ = false;
    }
    threadWake_.notify_all();
    quon::templates::platform::joinUnlessSelf(monitorThread_);
}

void CxpDiscovery::MonitorLoop()
{
    // A poll refused a named lock (its holder stopped) is tried at the next one.
    templates::platform::RepeatedStep poll("QgcCxpMonitor");
    while (IsMonitorRunning()) {
        (void)poll.run([this] { PollLinks(); });
        std::unique_lock<std::mutex> lock(threadStateLock_);
        if (pollIntervalMs_ > 0 && monitorRunning_)
            threadWake_.wait_for(lock, std::chrono::milliseconds(pollIntervalMs_));
    }
}

void CxpDiscovery::PollLinks()
{
    std::lock_guard<templates::platform::RecursiveMutex> lock(host_.Mutex());
    const uint32_t count = host_.PortCount();
    PortMask lost = 0;
    PortMask all = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const PortMask bit = 1u << host_.PortIndex(i);
        all |= bit;
        if ((reportedLinkMask_ & bit) && !host_.IsTransceiverLocked(i))
            lost |= bit;
    }
    if (lost) {
        host_.RaiseEvent(kCxpLinksLost, lost);
        reportedLinkMask_ &= ~lost;
    }
    const PortMask down = all & ~reportedLinkMask_;
    if (down == 0) {
        pollCounter_ = 0;
        return;
    }
    if (pollCounter_ == 0) {
        PortMask found = 0;
        PerformSpeedDetect(0, down & 0xF, &found);
        reportedLinkMask_ |= found;
        if (found)
            host_.RaiseEvent(kCxpLinksUp, found);
    }
    pollCounter_ = (pollCounter_ + 1) % pollDivider_;
}

}  // namespace quon::genicam
