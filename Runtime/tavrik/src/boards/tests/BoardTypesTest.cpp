/*
 * Checks the board type tables in both directions: number to names, folder and FPGA part, and name
 * back to number. A parameterized suite pins exact texts for chosen types, including unknown
 * numbers and numbers with bits set above the low 16. The other tests mostly walk knownTypes or
 * compare chosen pairs, so they check how entries relate rather than how they are spelled. A new
 * board type joins these walks once its number stands in knownTypes, and its gaps then have to be
 * entered in the exceptions inside the tests.
 */
#include "BoardTypes.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>

using namespace quon::runtime;

namespace {
// Turns null into a visible text, so that an expected null and a returned null compare equal as
// strings and a mismatch prints readably.
std::string text(const char* s) { return s ? s : "<null>"; }

const int32_t knownTypes[] = {1872, 1873, 1874, 1875, 1876, 1877, 1878, 1879, 1880, 1881, 2624, 2625, 2626, 2627,
                              2628, 2629, 2641, 2642, 2643, 2644, 2645, 2646, 2647, 2648, 2649, 2650, 2657, 2658,
                              2660, 2661, 2662, 2663, 2881, 2882, 2896, 2897, 2898, 2899, 2911, 2913, 2915, 2920,
                              3137, 3138, 3139, 3140, 3650, 3652, 29968, 29969, 30016, 30017, 30097, 46336, 46337};
}  // namespace

// A null in full skips the full-name check, while a null in the other texts is itself the expected
// result.
struct ForwardCase {
    int32_t type;
    const char* full;
    const char* shortName;
    const char* folder;
    const char* fpga;
};

class BoardTypeForward : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(BoardTypeForward, Lookups)
{
    const ForwardCase& c = GetParam();
    if (c.full) {
        EXPECT_EQ(text(getBoardFullName(c.type)), c.full);
    }
    EXPECT_EQ(text(getBoardShortName(c.type)), text(c.shortName));
    EXPECT_EQ(text(getBoardAppletFolder(c.type)), text(c.folder));
    EXPECT_EQ(text(getBoardFpgaDevice(c.type)), text(c.fpga));
}

// 0x1B500 has the low half 0xB500, which is 46336, and 0x10B41 has 0x0B41, which is 2881. Folder
// and FPGA part follow that half, but the names compare the whole number and stay unknown.
INSTANTIATE_TEST_SUITE_P(
    Types, BoardTypeForward,
    ::testing::Values(ForwardCase{2915, nullptr, "TB12-QL-1A", "TB12-QL-1A", nullptr},
                      ForwardCase{0, "unknown board", "unknown", "unknown", nullptr},
                      ForwardCase{-1, "unknown board", "unknown", "unknown", nullptr},
                      ForwardCase{2882, nullptr, nullptr, "TBL-LVDS", "3s1600e"},
                      ForwardCase{2881, nullptr, "TBL-CL", "TBL-CL", "3s1600e"},
                      ForwardCase{2624, nullptr, "TS-CL", "TS-CL", nullptr},
                      ForwardCase{2628, nullptr, "TS-CL-F", "TS-CL-F", "3s4000"},
                      ForwardCase{3652, nullptr, "MX-CL", "MX-CL", "3s4000"},
                      ForwardCase{3137, nullptr, "MR-CL", "unknown", nullptr},
                      ForwardCase{3140, nullptr, "MR-CLHS", "unknown", nullptr},
                      // Only the low 16 bits count for folders and FPGA parts.
                      ForwardCase{0x1B500, "unknown board", "unknown", "TB12-SHARED", nullptr},
                      ForwardCase{0x10B41, "unknown board", "unknown", "TBL-CL", "3s1600e"}));

TEST(BoardTypes, EveryKnownTypeHasNamesAndOnlyTheGapsTheTablesAllow)
{
    for (int32_t t : knownTypes) {
        EXPECT_STRNE(getBoardFullName(t), "unknown board") << t;
        if (t == 2882) {
            EXPECT_EQ(getBoardShortName(t), nullptr);
        } else {
            EXPECT_STRNE(getBoardShortName(t), "unknown") << t;
        }
        // 3137 to 3140 have names but no applet folder; the comparison with noFolder fails both
        // for a missing folder elsewhere and for one that appears here.
        const bool noFolder = t >= 3137 && t <= 3140;
        EXPECT_EQ(std::strcmp(getBoardAppletFolder(t), "unknown") == 0, noFolder) << t;
    }
}

TEST(BoardTypes, SharedNamesAndFolders)
{
    EXPECT_STREQ(getBoardFullName(1872), getBoardFullName(29968));
    EXPECT_STREQ(getBoardShortName(1872), getBoardShortName(29968));
    EXPECT_STRNE(getBoardAppletFolder(1872), getBoardAppletFolder(29968));
    // Each pair shares one applet folder under two different full names, so a folder does not
    // identify a board type.
    for (auto [older, newer] : {std::pair{1873, 29969}, {1876, 30017}, {1881, 30097}}) {
        EXPECT_STREQ(getBoardAppletFolder(older), getBoardAppletFolder(newer));
        EXPECT_STRNE(getBoardFullName(older), getBoardFullName(newer));
    }
    EXPECT_STREQ(getBoardAppletFolder(2896), getBoardAppletFolder(46336));
    EXPECT_STREQ(getBoardAppletFolder(46336), getBoardAppletFolder(46337));
}

TEST(BoardTypes, AlternativeColumnsExistOnlyWhereListed)
{
    // The three sets differ on purpose: 2648 and 2882 have no alternative short name, and 3137 and
    // 3138 have no alternative folder.
    const std::set<int32_t> altFull{2624, 2625, 2627, 2628, 2648, 2881, 2882, 3137, 3138, 3652};
    const std::set<int32_t> altShort{2624, 2625, 2627, 2628, 2881, 3137, 3138, 3652};
    const std::set<int32_t> altFolder{2624, 2625, 2627, 2628, 2648, 2881, 2882, 3652};
    for (int32_t t : knownTypes) {
        EXPECT_EQ(getBoardAlternativeFullName(t) != nullptr, altFull.count(t) == 1) << t;
        EXPECT_EQ(getBoardAlternativeShortName(t) != nullptr, altShort.count(t) == 1) << t;
        EXPECT_EQ(getBoardAlternativeFolder(t) != nullptr, altFolder.count(t) == 1) << t;
    }
    EXPECT_EQ(getBoardAlternativeFullName(0), nullptr);
}

TEST(BoardTypes, ReverseLookupsGiveEachTypeBack)
{
    for (int32_t t : knownTypes) {
        // 1872 and 29968 carry the same full name, and the reverse lookup settles on 29968.
        const int32_t expectedFull = t == 1872 ? 29968 : t;
        EXPECT_EQ(boardTypeFromFullName(getBoardFullName(t)), expectedFull) << t;
        // The null short name of 2882 is skipped here, and the three excluded types are checked
        // after the loop.
        if (const char* s = getBoardShortName(t); s && t != 1873 && t != 1876 && t != 1881) {
            EXPECT_EQ(boardTypeFromShortName(s), t == 1872 ? 29968 : t) << t;
        }
        if (const char* a = getBoardAlternativeFullName(t)) {
            EXPECT_EQ(boardTypeFromAlternativeFullName(a), t);
        }
        if (const char* a = getBoardAlternativeShortName(t)) {
            EXPECT_EQ(boardTypeFromAlternativeShortName(a), t);
        }
    }
    // These types do have a short name, yet looking that name up yields no type at all.
    for (int32_t never : {1873, 1876, 1881})
        EXPECT_EQ(boardTypeFromShortName(getBoardShortName(never)), unknownBoardType);
    EXPECT_EQ(boardTypeFromFullName("no such board"), unknownBoardType);
    EXPECT_EQ(boardTypeFromShortName("tb12-ql-1a"), unknownBoardType);  // case counts
    EXPECT_EQ(boardTypeFromShortName(nullptr), unknownBoardType);
    EXPECT_EQ(boardTypeFromShortName("TB12-QL-1A"), 2915);
}

TEST(BoardTypes, MessageNameIsNeverNull)
{
    EXPECT_STREQ(boardShortNameForMessage(2882), "unknown");
    EXPECT_STREQ(boardShortNameForMessage(2915), "TB12-QL-1A");
}
