#include "OverlapIndex.h"

#include <algorithm>

namespace GenApi::engine {

// Interval::overlaps reads, for an interval [s, s + n) and a query [a, a + m),
// s < a + m and a < s + n, both sums as unsigned arithmetic wraps them. With
// e = s + n and q = a + m so wrapped, the intervals that overlap are those
// with s < q (a prefix of the order by address) and e > a: a search of the
// prefix for ends above a, pruned where a node's largest end is not.
OverlapIndex::OverlapIndex(std::vector<Interval> sorted, bool on) : intervals_(std::move(sorted))
{
    while (leaves_ < intervals_.size())
        leaves_ *= 2;
    end_.assign(2 * leaves_, 0);
    count_.assign(2 * leaves_, 0);
    for (size_t i = 0; i < intervals_.size(); ++i) {
        end_[leaves_ + i] = on ? intervals_[i].address + intervals_[i].length : 0;
        count_[leaves_ + i] = on ? 1 : 0;
    }
    for (size_t node = leaves_ - 1; node > 0; --node) {
        end_[node] = std::max(end_[2 * node], end_[2 * node + 1]);
        count_[node] = count_[2 * node] + count_[2 * node + 1];
    }
}

void OverlapIndex::update(size_t leaf)
{
    for (size_t node = leaf / 2; node > 0; node /= 2) {
        end_[node] = std::max(end_[2 * node], end_[2 * node + 1]);
        count_[node] = count_[2 * node] + count_[2 * node + 1];
    }
}

void OverlapIndex::Set(size_t position, bool on)
{
    const size_t leaf = leaves_ + position;
    if ((count_[leaf] != 0) == on)
        return;
    count_[leaf] = on ? 1 : 0;
    end_[leaf] = on ? intervals_[position].address + intervals_[position].length : 0;
    update(leaf);
}

void OverlapIndex::AllOff()
{
    std::vector<size_t> pending{1};
    while (!pending.empty()) {
        const size_t node = pending.back();
        pending.pop_back();
        if (count_[node] == 0)
            continue;
        count_[node] = 0;
        end_[node] = 0;
        if (node < leaves_) {
            pending.push_back(2 * node);
            pending.push_back(2 * node + 1);
        }
    }
}

void OverlapIndex::collect(size_t node, size_t first, size_t width, size_t before, uint64_t after,
                           std::vector<size_t>& positions) const
{
    ++visits_;
    if (first >= before || count_[node] == 0 || end_[node] <= after)
        return;
    if (width == 1) {
        positions.push_back(first);
        return;
    }
    collect(2 * node, first, width / 2, before, after, positions);
    collect(2 * node + 1, first + width / 2, width / 2, before, after, positions);
}

void OverlapIndex::Overlapping(uint64_t address, uint64_t length, std::vector<size_t>& positions) const
{
    const uint64_t queryEnd = address + length;
    const size_t before = static_cast<size_t>(
        std::partition_point(intervals_.begin(), intervals_.end(),
                             [&](const Interval& at) { return at.address < queryEnd; })
        - intervals_.begin());
    collect(1, 0, leaves_, before, address, positions);
}

}  // namespace GenApi::engine
