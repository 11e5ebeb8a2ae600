#include "RegisterIntervals.h"

#include <algorithm>

namespace GenApi::engine {

IntervalSet::IntervalSet(std::vector<Interval> all) : all_(std::move(all))
{
    std::vector<Interval> sorted;
    for (const Interval& at : all_)
        (at.length == 0 || at.address + at.length < at.address ? odd_ : sorted).push_back(at);
    std::sort(sorted.begin(), sorted.end(), [](const Interval& a, const Interval& b) { return a.address < b.address; });
    // Disjoint and in order: their ends are in order too.
    for (const Interval& at : sorted) {
        const uint64_t end = at.address + at.length;
        if (!merged_.empty() && at.address <= merged_.back().end)
            merged_.back().end = std::max(merged_.back().end, end);
        else
            merged_.push_back({at.address, end});
    }
}

bool IntervalSet::Overlaps(uint64_t address, uint64_t length) const
{
    auto overlapping = [&](const Interval& at) { return at.overlaps(address, length); };
    const uint64_t end = address + length;
    if (length == 0 || end < address)
        return std::any_of(all_.begin(), all_.end(), overlapping);
    if (std::any_of(odd_.begin(), odd_.end(), overlapping))
        return true;
    const auto after =
        std::partition_point(merged_.begin(), merged_.end(), [&](const Span& span) { return span.end <= address; });
    return after != merged_.end() && after->start < end;
}

}  // namespace GenApi::engine
