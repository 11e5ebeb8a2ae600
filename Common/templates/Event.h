#pragma once
// Win32-style event: manual-reset (stays set until reset) or auto-reset (one
// waiter passes and clears it). Thread-safe.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quon::templates::platform {

class Event {
public:
    static constexpr unsigned Infinite = 0xFFFFFFFFu;

    explicit Event(bool manualReset, bool initiallySet = false) : manual_(manualReset), set_(initiallySet) {}

    void set()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        set_ = true;
        if (manual_)
            changed_.notify_all();
        else
            changed_.notify_one();
    }
    void reset()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        set_ = false;
    }
    bool isSet() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return set_;
    }
    // Waits up to timeoutMs (Infinite: no limit); true when the event was set.
    bool wait(unsigned timeoutMs = Infinite)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        if (timeoutMs == Infinite)
            changed_.wait(guard, [&] { return set_; });
        else if (!changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return set_; }))
            return false;
        if (!manual_)
            set_ = false;
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    const bool manual_;
    bool set_;
};

}  // namespace quon::templates::platform
