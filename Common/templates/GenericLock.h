#pragma once
// The lock interface and the scoped guards over it.
// Thread guarantees: a lock object is thread-safe; a guard is thread-bound.
#include <atomic>

namespace quon::templates::patterns {

class GenericLock {
public:
    virtual ~GenericLock() = default;
    virtual void lock() = 0;
    virtual bool tryLock(unsigned timeoutMs) = 0;
    virtual void unlock() = 0;

    // One flag per lock, not a count: set by a guard after it took the lock,
    // cleared by the guard right before it releases it.
    std::atomic<bool> locked{false};
};

template <typename T>
class Guard {
public:
    explicit Guard(T object) : object_(object) {}
    virtual ~Guard() = default;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

protected:
    T object_;
    bool active_ = true;
};

class GenericLockGuard : public Guard<GenericLock*> {
public:
    explicit GenericLockGuard(GenericLock* lock, bool owns = false) : Guard(lock), owns_(owns)
    {
        object_->lock();
        object_->locked = true;
    }
    ~GenericLockGuard() override
    {
        if (active_ && object_ && object_->locked.exchange(false))
            object_->unlock();
        if (owns_ && object_)
            delete object_;
    }

private:
    bool owns_;
};

}  // namespace quon::templates::patterns
