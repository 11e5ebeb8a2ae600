#pragma once
// Board events as an application receives them through
// Qgc_RegisterEventCallback: each event's code and port mask, in order.
#include <genicam.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace quon::genicam::testing {

class BoardEvents {
public:
    using Event = std::pair<uint16_t, uint32_t>;

    static int32_t Record(QgcBoardHandle*, int32_t, QgcBoardEvent* event, void* context)
    {
        auto* self = static_cast<BoardEvents*>(context);
        // The record is packed: its fields are copied, never bound by reference.
        const uint16_t code = event->eventCode;
        const uint32_t mask = event->portMask;
        std::lock_guard<std::mutex> guard(self->mutex_);
        self->seen_.emplace_back(code, mask);
        self->changed_.notify_all();
        return 0;
    }

    bool WaitFor(size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return seen_.size() >= count; });
    }

    std::vector<Event> Seen()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> seen_;
};

}  // namespace quon::genicam::testing
