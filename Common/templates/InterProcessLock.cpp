#include "InterProcessLock.h"

#include "ForkSafety.h"
#include "ProcessFileLock.h"
#include "RobustNamedMutex.h"

#include <chrono>
#include <map>
#include <stdexcept>
#include <system_error>

namespace quon::templates::platform {
namespace {

// One entry per name, form and library copy, shared by the objects of the
// name; an entry opened before a fork is the parent's and is not handed out.
template <typename Entry>
std::shared_ptr<Entry> openEntry(const std::string& name)
{
    static auto* registry = new std::map<std::string, std::weak_ptr<Entry>>;
    std::lock_guard<std::recursive_mutex> guard(namedObjectsMutex());
    auto& slot = (*registry)[name];
    if (auto existing = slot.lock(); existing && existing->generation() == forkGeneration())
        return existing;
    std::shared_ptr<Entry> entry;
    try {
        entry = std::make_shared<Entry>(name);
    } catch (const std::system_error&) {
        throw;  // a cause the caller tells its user (EUSERS: in use elsewhere)
    } catch (const LockHolderStopped&) {
        throw;  // its block is held by a stopped process: the caller's -27
    } catch (const std::runtime_error&) {
        throw std::runtime_error("can not open the requested lock");
    }
    slot = entry;
    return entry;
}

std::chrono::steady_clock::time_point after(unsigned ms)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

}  // namespace

InterProcessLock::InterProcessLock(const std::string& name, bool recursive, Holder holder)
    : name_(name), recursive_(recursive), holder_(holder)
{
    if (!recursive_)
        throw std::runtime_error("Windows non-recursive locks are not implemented");
    reopen();
}

InterProcessLock::~InterProcessLock() = default;

void InterProcessLock::reopen()
{
    std::lock_guard<std::recursive_mutex> guard(namedObjectsMutex());
    if (holder_ == Holder::Thread)
        reopen(mutex_);
    else
        reopen(fileLock_);
}

template <typename Entry>
void InterProcessLock::reopen(std::atomic<Entry*>& entry)
{
    if (Entry* e = entry.load(); e && e->generation() == forkGeneration())
        return;
    auto opened = openEntry<Entry>(name_);
    entry.store(opened.get(), std::memory_order_release);
    entries_.push_back(std::move(opened));
}

// The entry of this fork generation; a fork child opens the name afresh.
template <typename Entry>
Entry& InterProcessLock::current(std::atomic<Entry*>& entry)
{
    Entry* e = entry.load(std::memory_order_acquire);
    if (e->generation() != forkGeneration()) [[unlikely]] {
        reopen();
        e = entry.load(std::memory_order_acquire);
    }
    return *e;
}

RobustNamedMutex& InterProcessLock::mutex() { return current(mutex_); }
ProcessFileLock& InterProcessLock::fileLock() { return current(fileLock_); }

LockWaitResult InterProcessLock::acquire(const LockWaitLimits& limits)
{
    LockWaitResult r = holder_ == Holder::Thread ? mutex().lock(limits) : fileLock().lock(limits);
    if (r.acquired())
        stopIfAskedAfterTaking(name_);
    return r;
}

// In rounds: a holder that works is waited for, one that is stopped or
// cannot be looked at ends the wait at the end of its round.
void InterProcessLock::lock()
{
    // The uncontended take: one try, before any wait is set up.
    if (holder_ == Holder::Thread && mutex().tryLock()) {
        stopIfAskedAfterTaking(name_);
        return;
    }
    for (;;) {
        const LockWaitResult r = acquire(LockWaitLimits::within(kDefaultLockWait));
        if (r.acquired())
            return;
        if (r.refused())
            throw LockHolderStopped("the named lock " + name_, r);
    }
}

bool InterProcessLock::tryLock(unsigned timeoutMs)
{
    if (holder_ == Holder::Thread && timeoutMs == 0) {
        if (!mutex().tryLock())
            return false;
        stopIfAskedAfterTaking(name_);
        return true;
    }
    // A stopped holder ends the wait as its time-out would.
    return acquire(LockWaitLimits(after(timeoutMs))).acquired();
}

void InterProcessLock::unlock()
{
    if (holder_ == Holder::Thread)
        mutex().unlock();
    else
        fileLock().unlock();
}

}  // namespace quon::templates::platform
