#pragma once
// Records what a transport's callbacks report, in order, for tests.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace sharing_test {

class EventLog {
public:
    void add(const std::string& event)
    {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        }
        changed_.notify_all();
    }
    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits until the event has been recorded; true when it was.
    bool waitFor(const std::string& event, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& e : events_)
                if (e == event)
                    return true;
            return false;
        });
    }
    // Makes a text callback that records "prefix" + text.
    auto text(const std::string& prefix)
    {
        return [this, prefix](const std::string& t) { add(prefix + t); };
    }
    auto event(const std::string& name)
    {
        return [this, name] { add(name); };
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

inline long long millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace sharing_test
