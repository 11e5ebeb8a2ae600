#pragma once
// Board-property checks through the exports, shared by the tests of every
// link type: reads that must be refused with a code and leave the caller's
// value as it was, and the description file's location text.
#include <genicam.h>

#include <cstring>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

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

// "XmlFile" of a port read into a value area of the size the header names,
// which lies in a heap block of exactly that size (a write past it is caught
// by the address sanitizer): the text ends with a zero inside the area, so
// that a caller can print it. Returns the text.
inline std::string XmlFileText(QgcBoardHandle* board, uint32_t port)
{
    std::vector<char> area(QGC_XMLFILE_BYTES, '#');
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "XmlFile", area.data(), QGC_PROPERTY_TEXT, &port), 0)
        << "port " << port;
    const size_t length = strnlen(area.data(), area.size());
    EXPECT_LT(length, area.size()) << "port " << port << ": no terminating zero";
    return std::string(area.data(), length);
}

}  // namespace quon::genicam::testing
