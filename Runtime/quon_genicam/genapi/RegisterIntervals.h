#pragma once
// Byte ranges of camera registers. A set of them answers whether a range
// overlaps one of its own in logarithmic time, whatever the ranges (of no
// bytes, wrapping past the end of the address space): the register cache
// asks it for every register of a description about every register the
// camera changes by itself, and a scan of them all took time in the square
// of their number.
#include <cstdint>
#include <vector>

namespace GenApi::engine {

struct Interval {
    uint64_t address = 0;
    uint64_t length = 0;
    // As unsigned arithmetic has it: a range past the end of the address space wraps.
    bool overlaps(uint64_t a, uint64_t n) const { return address < a + n && a < address + length; }
};

class IntervalSet {
public:
    explicit IntervalSet(std::vector<Interval> all);

    // Whether some interval of the set overlaps [address, address + length),
    // exactly as Interval::overlaps decides it for each of them.
    bool Overlaps(uint64_t address, uint64_t length) const;

private:
    struct Start {
        uint64_t address;
        uint64_t mostEnd;  // the largest end (as wrapped) of the intervals up to this one
    };
    std::vector<Start> byAddress_;  // in order of address
};

}  // namespace GenApi::engine
