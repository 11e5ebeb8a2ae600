#pragma once
// Board-property checks through the exports, shared by the tests of every
// link type: reads that must be refused with a code and leave the caller's
// value as it was.
#include <genicam.h>

#include <gtest/gtest.h>
#include <initializer_list>

namespace quon::genicam::testing {

struct BoardRefusal {
    const char* name;
    int32_t type;
    uint32_t port;  // given through the extra pointer
    int32_t expected;
};

inline void ExpectRefused(QgcBoardHandle* board, std::initializer_list<BoardRefusal> rows)
{
    for (const BoardRefusal& r : rows) {
        double value = -7;  // room for every type code but text
        uint32_t port = r.port;
        EXPECT_EQ(Qgc_getBoardPropertyWithType(board, r.name, &value, r.type, &port), r.expected)
            << r.name << " type " << r.type << " port " << r.port;
        EXPECT_EQ(value, -7) << r.name;
    }
}

}  // namespace quon::genicam::testing
