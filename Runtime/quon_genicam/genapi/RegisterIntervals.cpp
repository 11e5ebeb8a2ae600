#include "RegisterIntervals.h"

#include <algorithm>

namespace GenApi::engine {

IntervalSet::IntervalSet(std::vector<Interval> all)
{
    std::sort(all.begin(), all.end(), [](const Interval& a, const Interval& b) { return a.address < b.address; });
    uint64_t most = 0;
    for (const Interval& at : all) {
        // The end as the overlap test computes it: wrapped past the address space.
        most = std::max(most, at.address + at.length);
        byAddress_.push_back({at.address, most});
    }
}

bool IntervalSet::Overlaps(uint64_t address, uint64_t length) const
{
    // Interval::overlaps is "its address < end && address < its end", both
    // as unsigned arithmetic has them: among the intervals that start before
    // end, the largest end decides.
    const uint64_t end = address + length;
    const auto after =
        std::partition_point(byAddress_.begin(), byAddress_.end(), [&](const Start& at) { return at.address < end; });
    return after != byAddress_.begin() && address < std::prev(after)->mostEnd;
}

}  // namespace GenApi::engine
