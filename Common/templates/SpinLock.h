#pragma once
// Busy-wait guard over a spin word (0 free, 1 taken) and an optional owner
// word (thread id of the holder) through which the holder may re-enter.
#include "GenericLock.h"
#include "ThreadId.h"

#include <atomic>
#include <cstdint>

namespace quon::templates::patterns {

using SpinWord = std::atomic<int32_t>;

class SpinLockVariableGuard {
public:
    explicit SpinLockVariableGuard(SpinWord* spin, SpinWord* owner = nullptr) : spin_(spin), owner_(owner)
    {
        const int32_t self = platform::currentThreadId();
        if (owner_ && owner_->load(std::memory_order_acquire) == self)
            return;  // re-entry by the holder
        int32_t expected = 0;
        while (!spin_->compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
            expected = 0;
            __builtin_ia32_pause();
        }
        if (owner_)
            owner_->store(self, std::memory_order_release);
        locked_ = true;
    }
    virtual ~SpinLockVariableGuard()
    {
        if (!locked_)
            return;
        if (owner_)
            owner_->store(0, std::memory_order_release);
        spin_->exchange(0, std::memory_order_release);
    }
    SpinLockVariableGuard(const SpinLockVariableGuard&) = delete;
    SpinLockVariableGuard& operator=(const SpinLockVariableGuard&) = delete;
    bool locked() const { return locked_; }

private:
    SpinWord* spin_;
    SpinWord* owner_;
    bool locked_ = false;
};

}  // namespace quon::templates::patterns
