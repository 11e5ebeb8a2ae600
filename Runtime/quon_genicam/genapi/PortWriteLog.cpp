/*
 * Keeps a bounded queue of recent writes, numbered by a counter that never goes back, so each
 * reader can catch up from its own cursor.
 */
#include "PortWriteLog.h"

#include <algorithm>

namespace GenApi {

void PortWriteLog::Record(uint64_t address, uint64_t length)
{
    add({address, length, false});
}

void PortWriteLog::RecordEverything()
{
    add({0, 0, true});
}

void PortWriteLog::add(const Write& write)
{
    std::lock_guard guard(mutex_);
    kept_.push_back(write);
    if (kept_.size() > kKept)
        kept_.pop_front();
    // Relaxed is enough for the load, since end_ changes only under the mutex.
    end_.store(end_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

uint64_t PortWriteLog::End() const
{
    return end_.load(std::memory_order_acquire);
}

std::vector<PortWriteLog::Write> PortWriteLog::Since(uint64_t& cursor) const
{
    if (cursor == end_.load(std::memory_order_acquire))
        return {};
    std::lock_guard guard(mutex_);
    std::vector<Write> writes;
    const uint64_t end = end_.load(std::memory_order_relaxed);
    const uint64_t first = end - kept_.size();
    // With end 300 and 256 writes kept, first is 44: a cursor at 10 gets the everything mark, then
    // writes 44 to 299.
    if (cursor < first)
        writes.push_back({0, 0, true});
    for (uint64_t at = std::max(cursor, first); at < end; ++at)
        writes.push_back(kept_[static_cast<size_t>(at - first)]);
    cursor = end;
    return writes;
}

}  // namespace GenApi
