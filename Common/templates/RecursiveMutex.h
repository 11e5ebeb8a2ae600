#pragma once
#include "GenericLock.h"

#include <atomic>
#include <mutex>

namespace quon::templates::platform {

// Unnamed recursive mutex with a lock count (bookkeeping only). Thread-safe.
class RecursiveMutex {
public:
    virtual ~RecursiveMutex() = default;
    void lock()
    {
        mutex_.lock();
        ++count_;
    }
    // Takes the mutex only when no other thread holds it.
    bool tryLock()
    {
        if (!mutex_.try_lock())
            return false;
        ++count_;
        return true;
    }
    void unlock()
    {
        --count_;
        mutex_.unlock();
    }
    int32_t count() const { return count_; }

private:
    std::recursive_mutex mutex_;
    std::atomic<int32_t> count_{0};
};

}  // namespace quon::templates::platform

namespace quon::templates::patterns {

// Takes the mutex for a scope; releases unconditionally, so guards nest.
class RecursiveMutexGuard : public Guard<platform::RecursiveMutex*> {
public:
    explicit RecursiveMutexGuard(platform::RecursiveMutex* mutex) : Guard(mutex) { object_->lock(); }
    explicit RecursiveMutexGuard(platform::RecursiveMutex& mutex) : RecursiveMutexGuard(&mutex) {}
    ~RecursiveMutexGuard() override { unlock(); }
    // Releases before the end of the scope; the end then releases nothing.
    void unlock()
    {
        if (active_) {
            active_ = false;
            object_->unlock();
        }
    }
};

}  // namespace quon::templates::patterns
