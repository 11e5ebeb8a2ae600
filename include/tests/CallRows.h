// The two tables of the sweep: each row makes the caller memory of one call of
// one export, makes the call and checks what the Part says about the memory;
// the table compares the code it returns with the row's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace quon::testing {

struct CallRow {
    std::string name;  // letters and digits only: it names the test
    int32_t expected;
    std::function<int32_t()> call;
};

inline void PrintTo(const CallRow& row, std::ostream* out) { *out << row.name; }

inline std::string rowName(const ::testing::TestParamInfo<CallRow>& info) { return info.param.name; }

// Inputs: texts and arrays of a stated length, given as a block of exactly
// that length (no terminating zero after a text), null blocks with a
// length, null length pointers, length 0.
class CallerInput : public ::testing::TestWithParam<CallRow> {};
// Outputs: buffers of a given size, given as a block of exactly that size,
// of size 0 and one byte short.
class CallerOutput : public ::testing::TestWithParam<CallRow> {};

}  // namespace quon::testing
