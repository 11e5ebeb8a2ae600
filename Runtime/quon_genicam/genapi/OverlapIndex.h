#pragma once
// Byte ranges of camera registers, each switched on or off, that answer which
// of the ones switched on overlap a range in time of what they answer: a
// write that drops k cache entries or meets k invalidation triggers costs
// about k steps, not a scan of every register of the description.
#include "RegisterIntervals.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace GenApi::engine {

class OverlapIndex {
public:
    // The intervals in ascending order of address; a position names one of them.
    OverlapIndex(std::vector<Interval> sorted, bool on);

    size_t Size() const { return intervals_.size(); }
    const Interval& At(size_t position) const { return intervals_[position]; }
    bool On(size_t position) const { return count_[leaves_ + position] != 0; }
    void Set(size_t position, bool on);
    // Switches every interval off, in steps of those that were on.
    void AllOff();

    // Appends the positions of the intervals switched on that overlap
    // [address, address + length), exactly as Interval::overlaps decides it
    // (empty ones and those past the end of the address space included), in
    // ascending order.
    void Overlapping(uint64_t address, uint64_t length, std::vector<size_t>& positions) const;

    // Tree nodes looked at by the queries so far (for tests of the cost).
    size_t Visits() const { return visits_; }

private:
    void update(size_t leaf);
    void collect(size_t node, size_t first, size_t width, size_t before, uint64_t after,
                 std::vector<size_t>& positions) const;

    std::vector<Interval> intervals_;
    size_t leaves_ = 1;
    // A binary tree over the positions: at each node the largest end (as
    // address + length wraps) and the number of intervals switched on below it.
    std::vector<uint64_t> end_;
    std::vector<uint32_t> count_;
    mutable size_t visits_ = 0;
};

}  // namespace GenApi::engine
