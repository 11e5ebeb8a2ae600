#pragma once
// Named lock shared by every process that uses the same name (a named mutex).
// Re-entrant per thread, also through separate objects and library copies of
// the name; a lock whose holding thread or process has ended is taken by the
// next one that wants it (an abandoned mutex); the kernel keeps that record.
// A fork child holds, releases and removes nothing of its parent's; its own
// first use opens the name afresh. Thread-safe.
#include "GenericLock.h"
#include "LockWait.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quon::templates::platform {

class RobustNamedMutex;
class ProcessFileLock;

class InterProcessLock : public patterns::GenericLock {
public:
    // Who a taken lock belongs to. Thread: the thread that took it, which
    // alone releases it (a robust mutex; see RobustNamedMutex.h). Process: the
    // process, any thread of which may release it; for a lock that one thread
    // takes and another releases (see ProcessFileLock.h). All users of a name
    // must use the same form.
    enum class Holder { Thread, Process };

    // Only recursive locks exist; recursive false throws std::runtime_error.
    InterProcessLock(const std::string& name, bool recursive, Holder holder = Holder::Thread);
    ~InterProcessLock() override;  // neither releases the lock nor touches the flag
    // Waits within the limits and says how it ended (LockWait.h).
    LockWaitResult acquire(const LockWaitLimits& limits);
    // Waits in rounds of kDefaultLockWait while a holder works; throws
    // LockHolderStopped for a holder found stopped or that cannot be looked
    // at (at the end of its round).
    void lock() override;
    // True when taken within the time, also when taken over from a holder
    // that ended.
    bool tryLock(unsigned timeoutMs) override;
    // Releases once a hold of the caller (thread or process, by the form).
    void unlock() override;
    const std::string& name() const { return name_; }

private:
    RobustNamedMutex& mutex();
    ProcessFileLock& fileLock();
    void reopen();
    template <typename Entry>
    void reopen(std::atomic<Entry*>& entry);
    template <typename Entry>
    Entry& current(std::atomic<Entry*>& entry);

    std::string name_;
    bool recursive_;
    Holder holder_;
    // The entry of the name in this fork generation, and every entry this
    // object used (an entry of the parent stays, untouched, after a fork).
    std::atomic<RobustNamedMutex*> mutex_{nullptr};
    std::atomic<ProcessFileLock*> fileLock_{nullptr};
    std::vector<std::shared_ptr<void>> entries_;
};

}  // namespace quon::templates::platform

namespace quon::templates::patterns {
class InterProcessLockGuard : public GenericLockGuard {
public:
    explicit InterProcessLockGuard(platform::InterProcessLock* lock) : GenericLockGuard(lock) {}
};
}  // namespace quon::templates::patterns
