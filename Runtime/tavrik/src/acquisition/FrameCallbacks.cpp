// Frame callbacks: one thread per DMA channel with a registered callback. It
// sleeps until acquisition starts, waits for each next picture with the
// channel's blocking wait and calls the application's function once per
// picture. The thread holds the channel's lock only between its waits and
// calls, never while it waits or runs a normal callback.
#include "acquisition/ChannelLock.h"
#include "LibraryThread.h"
#include "core/ErrorTable.h"
#include "core/ZuControl.h"

#include "Logging.h"
#include "ThreadId.h"
#include "ThreadJoin.h"

#include <tavrik5_errors.h>

#include <cerrno>
#include <memory>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <system_error>
#include <thread>

using namespace quon::runtime;
using quon::templates::platform::currentThreadId;

namespace {

constexpr int32_t ApcNewestOnly = 0x1;
constexpr int32_t ApcQuietTimeouts = 0x2;
constexpr int32_t ApcIgnoreCallbackResult = 0x4;
constexpr int32_t ApcSurviveStop = 0x8;
constexpr int32_t ApcTimeCritical = 0x10;
constexpr int32_t ApcReportErrors = 0x20;
constexpr uint32_t ApcFlagLimit = 0x40;

bool isWaitTimeout(int32_t code) { return code == ZU_ERR_TIMEOUT || code == ZU_ERR_TRANSFER_NOT_ACTIVE; }

void apcThreadMain(ZuControl* control, uint32_t index, std::shared_ptr<ApcThreadLink> link)
{
    // A callback that throws ends the thread, not the process; it is recorded.
    (void)quon::templates::platform::runLibraryThreadBody("quon-apc", [&] { control->runApcLoop(index, *link); });
    link->endEvent.set();
}

// Joins a thread whose callback removed itself; the lock is held on entry
// and on return. Nothing to do on that thread itself.
void reapSelfRemoved(DmaChannelState& channel, ChannelLockHolder& lock)
{
    if (!channel.apcRemovePending.load() || !channel.apcThread.joinable() ||
        channel.apcThread.get_id() == std::this_thread::get_id())
        return;
    quon::templates::platform::LibraryThread thread = std::move(channel.apcThread);
    std::shared_ptr<ApcThreadLink> link = std::move(channel.apcLink);
    lock.release();
    quon::templates::platform::joinUnlessSelf(thread);
    lock.acquire();
    channel.apcState.store(ApcNone);
    channel.apcRemovePending.store(false);
}

}  // namespace

bool ZuControl::isApcRegistered(uint32_t index) const { return channels[index].apcState.load() != ApcNone; }

void ZuControl::signalChannelEvent(uint32_t index)
{
    const int32_t state = channels[index].apcState.load();
    if (state == ApcRegistered || state == ApcIdle)
        channels[index].startEvent.set();
}

int32_t ZuControl::waitApcStart(uint32_t index)
{
    DmaChannelState& channel = channels[index];
    channel.startEvent.wait();
    channel.channelLock.lock();
    // A start may signal while the thread is already on its way to serve an
    // earlier one: such a left-over wake is slept through.
    while (channel.activeApc.load() && channel.startCount.load() == channel.apcServedStarts.load()) {
        channel.channelLock.unlock();
        channel.startEvent.wait();
        channel.channelLock.lock();
    }
    channel.apcServedStarts.store(channel.startCount.load());
    return channel.startCount.load();
}

int32_t ZuControl::registerApc(uint32_t index, const ApcControl* control, int32_t reserved)
{
    if (!isValidDmaIndex(index))
        return ZU_ERR_INVALID_PORT;
    DmaChannelState& channel = channels[index];
    if (!control) {
        channel.channelLock.lock();
        return unregisterApc(index, reserved);
    }
    if (control->version != 0 || !control->callback)
        return ZU_ERR_INVALID_PARAMETER;

    ChannelLockHolder lock(channel.channelLock);
    reapSelfRemoved(channel, lock);
    if (channel.apcState.load() != ApcNone)
        return ZU_ERR_APC_ALREADY_REGISTERED;
    if (reserved != 0)
        return ZU_ERR_INVALID_PARAMETER;

    channel.apcControl = *control;
    channel.activeApc.store(&channel.apcControl);
    if (static_cast<uint32_t>(control->flags) >= ApcFlagLimit || control->timeout == 0) {
        channel.activeApc.store(nullptr);
        return ZU_ERR_INVALID_PARAMETER;
    }
    std::shared_ptr<ApcThreadLink> link;
    try {
        link = std::make_shared<ApcThreadLink>();
    } catch (const std::bad_alloc&) {
        channel.activeApc.store(nullptr);
        return ZU_ERR_OUT_OF_MEMORY;
    }
    // Only a start after this registration may wake the new thread.
    channel.startEvent.reset();
    channel.apcIdleEvent.reset();
    try {
        channel.apcThread = quon::templates::platform::LibraryThread(
            "quon-apc", [this, index, link] { apcThreadMain(this, index, link); });
    } catch (const std::system_error&) {
        channel.activeApc.store(nullptr);
        return ZU_ERR_NOT_ENOUGH_MEMORY;
    }
    channel.apcLink = std::move(link);
    channel.apcServedStarts.store(channel.startCount.load());  // only later starts count
    channel.apcRemovePending.store(false);
    channel.apcState.store(ApcRegistered);

    if (control->flags & ApcTimeCritical) {
        sched_param priority{};
        priority.sched_priority = sched_get_priority_max(SCHED_FIFO);
        const int error = pthread_setschedparam(channel.apcThread.native_handle(), SCHED_FIFO, &priority);
        if (error != 0) {
            const int32_t result = error == EPERM ? ZU_ERR_ACCESS_DENIED : ZU_ERR_APC_PRIORITY;
            lock.transfer();
            unregisterApc(index, 0);
            return result;
        }
    }
    return 0;
}

int32_t ZuControl::unregisterApc(uint32_t index, int32_t reserved)
{
    DmaChannelState& channel = channels[index];
    ChannelLockHolder lock(channel.channelLock, ChannelLockHolder::Adopt);
    if (reserved != 0)
        return ZU_ERR_INVALID_PARAMETER;
    if (channel.apcRemovePending.load()) {
        reapSelfRemoved(channel, lock);
        return ZU_ERR_TRANSFER_NOT_ACTIVE;
    }
    if (channel.apcState.load() == ApcNone)
        return ZU_ERR_TRANSFER_NOT_ACTIVE;

    channel.activeApc.store(nullptr);
    const bool onCallbackThread = channel.apcThread.get_id() == std::this_thread::get_id();
    lock.release();
    stopAcquisition(index, channel.acquireMemory.load(), 0);  // removing the callback ends the acquisition
    lock.acquire();
    const int32_t state = channel.apcState.load();
    if (state == ApcRegistered || state == ApcIdle)
        channel.startEvent.set();
    if (onCallbackThread) {
        // Removed from inside its own callback: the thread ends when the
        // callback returns; whoever comes next joins it.
        channel.apcRemovePending.store(true);
        return 0;
    }
    quon::templates::platform::LibraryThread thread = std::move(channel.apcThread);
    std::shared_ptr<ApcThreadLink> link = std::move(channel.apcLink);
    lock.release();
    quon::templates::platform::joinUnlessSelf(thread);
    lock.acquire();
    channel.apcState.store(ApcNone);
    return 0;
}

int32_t ZuControl::runApcLoop(uint32_t index, const ApcThreadLink& link)
{
    DmaChannelState& channel = channels[index];
    ChannelLockHolder lock(channel.channelLock, ChannelLockHolder::Later);
    int32_t result = 0;
    int32_t delivered = 0;  // last delivered picture number

    auto end = [&] {
        channel.apcState.store(ApcEnded);
        channel.apcIdleEvent.set();
        lock.release();
        return result;
    };
    // Sleeps until the next start; false when the callback was removed meanwhile.
    auto becomeIdle = [&] {
        if (!channel.activeApc.load())
            return false;
        channel.apcState.store(ApcIdle);
        channel.apcIdleEvent.set();
        lock.release();
        waitApcStart(index);
        lock.adopt();
        delivered = 0;
        return channel.activeApc.load() != nullptr;
    };

    waitApcStart(index);
    lock.adopt();
    if (!channel.activeApc.load())
        return end();

    for (;;) {
        // A new start came while the thread was busy: its pictures count from 1.
        if (channel.startCount.load() != channel.apcServedStarts.load()) {
            channel.apcServedStarts.store(channel.startCount.load());
            delivered = 0;
        }
        ApcControl settings = channel.apcControl;
        dma_mem* memory = channel.acquireMemory.load();
        while (!memory && channel.stopped.load() && (settings.flags & ApcSurviveStop)) {
            if (!becomeIdle())
                return end();
            settings = channel.apcControl;
            memory = channel.acquireMemory.load();
        }

        channel.apcState.store(ApcWaiting);
        lock.release();
        const int32_t picture = waitForPicture(delivered + 1, index, settings.timeout, memory);
        lock.acquire();
        if (!channel.activeApc.load())
            return end();

        if (picture >= 0) {
            bool ending = false;
            const int64_t first = (settings.flags & ApcNewestOnly) ? picture : int64_t{delivered} + 1;
            for (int64_t p = first; p <= picture; ++p) {
                channel.apcState.store(ApcCalling);
                lock.release();
                const int32_t answer = settings.callback(static_cast<int32_t>(p), settings.userData);
                if (link.orphaned.load())
                    return answer;  // the grabber was freed from inside the callback
                result = answer;
                lock.acquire();
                if (!channel.activeApc.load() || (answer != 0 && !(settings.flags & ApcIgnoreCallbackResult))) {
                    ending = true;
                    break;
                }
            }
            delivered = picture;
            if (ending)
                return end();
            // Pictures that arrived before the stop (another thread may have
            // seen the last one and stopped the channel) are delivered first.
            if (channel.stopped.load() && (settings.flags & ApcSurviveStop) &&
                channel.lastPicture.load() <= delivered && !becomeIdle())
                return end();
            continue;
        }

        // The wait failed (lock held).
        if (settings.flags & ApcReportErrors)
            settings.callback(picture, settings.userData);
        if (!((settings.flags & ApcQuietTimeouts) && isWaitTimeout(picture))) {
            auto& logger = getLogger();
            if (logger.isEnabled(quon::tools::logging::LevelError))
                logger.log(quon::tools::logging::LevelError,
                           "thread-id=" + std::to_string(currentThreadId()) + ",error=" + std::to_string(picture) +
                               "|Error while waiting for frame: " + describeError(picture));
        }
        if (isWaitTimeout(picture)) {
            if ((settings.flags & ApcSurviveStop) &&
                (channel.lastPicture.load() >= channel.frameCount.load() || channel.stopped.load())) {
                if (!becomeIdle())
                    return end();
                continue;
            }
            if ((settings.flags & ApcQuietTimeouts) && !channel.stopped.load())
                continue;
        }
        result = picture;
        return end();
    }
}
