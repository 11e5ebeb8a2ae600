#pragma once
#include "GenericLock.h"

#include <mutex>

namespace quon::templates::platform {

// In-process lock, re-entrant for the owning thread. Thread-safe.
class CriticalSection : public patterns::GenericLock {
public:
    void lock() override { mutex_.lock(); }
    // The time-out is ignored: one attempt, as a critical section allows.
    bool tryLock(unsigned) override { return mutex_.try_lock(); }
    void unlock() override { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

}  // namespace quon::templates::platform

namespace quon::templates::patterns {
class CriticalSectionGuard : public GenericLockGuard {
public:
    explicit CriticalSectionGuard(platform::CriticalSection* section) : GenericLockGuard(section) {}
};
}  // namespace quon::templates::patterns
