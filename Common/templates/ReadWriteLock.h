/*
 * Keeps the lock's state in one class and leaves taking and releasing to a scope guard. The
 * guard's constructor blocks until its mode is admitted; its destructor gives the hold back and
 * wakes the waiters. The mutex covers only the bookkeeping, and the counters and flag carry the
 * hold meanwhile.
 */
#pragma once
// Reader/writer lock in which waiting writers keep new readers out, so a
// stream of readers cannot starve a writer. Not re-entrant. Thread-safe.
#include "GenericLock.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quon::templates::patterns {
class ReadWriteLockGuard;
}

namespace quon::templates::platform {

class ReadWriteLock {
public:
    virtual ~ReadWriteLock() = default;

private:
    friend class patterns::ReadWriteLockGuard;
    std::mutex mutex_;
    std::condition_variable changed_;
    int32_t readers_ = 0;
    int32_t waitingWriters_ = 0;
    bool writerActive_ = false;
};

}  // namespace quon::templates::platform

namespace quon::templates::patterns {

class ReadWriteLockGuard : public Guard<platform::ReadWriteLock*> {
public:
    enum Mode { Shared = 1, Exclusive = 2 };

    ReadWriteLockGuard(platform::ReadWriteLock* lock, int mode) : Guard(lock), mode_(mode)
    {
        std::unique_lock<std::mutex> guard(object_->mutex_);
        if (mode_ == Exclusive) {
            // Counted before waiting, so later readers stay out: with two readers inside, a third
            // waits while readers_ falls from 2 to 0 and the writer enters.
            ++object_->waitingWriters_;
            object_->changed_.wait(guard, [&] { return object_->readers_ == 0 && !object_->writerActive_; });
            --object_->waitingWriters_;
            object_->writerActive_ = true;
        } else {
            object_->changed_.wait(guard, [&] { return !object_->writerActive_ && object_->waitingWriters_ == 0; });
            ++object_->readers_;
        }
    }
    ~ReadWriteLockGuard() override
    {
        if (!active_)
            return;
        std::lock_guard<std::mutex> guard(object_->mutex_);
        if (mode_ == Exclusive)
            object_->writerActive_ = false;
        else
            --object_->readers_;
        // Readers and writers share one condition variable, so waking a single waiter could pick
        // one whose condition still fails.
        object_->changed_.notify_all();
    }

private:
    int mode_;
};

}  // namespace quon::templates::patterns
