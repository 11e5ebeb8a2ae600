#include "quon_sim_board.h"

#include <gtest/gtest.h>
#include <vector>

using quon::sim::FrameSettings;

namespace {

struct PatternCase {
    uint32_t bits, components, pattern;
};

class PatternTest : public ::testing::TestWithParam<PatternCase> {};

// The renderer the DMA uses and the byte function tests check against must
// agree on every byte, from any start offset (odd ones split 2-byte samples).
TEST_P(PatternTest, RendererMatchesByteFunction)
{
    const auto c = GetParam();
    FrameSettings s;
    s.width = 37;
    s.height = 5;
    s.bitsPerPixel = c.bits;
    s.components = c.components;
    s.pattern = c.pattern;
    const size_t n = quon::sim::frameBytes(s);
    ASSERT_EQ(n, 37u * 5 * c.components * (c.bits > 8 ? 2 : 1));
    for (uint64_t frame : {0ull, 1ull, 255ull, 70000ull, 0x1122334455667788ull}) {
        for (size_t start : {size_t{0}, size_t{1}, size_t{7}, size_t{9}}) {
            std::vector<uint8_t> out(n - start);
            quon::sim::renderPattern(s, frame, start, out.data(), out.size());
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i], quon::sim::patternByte(s, frame, start + i)) << "frame " << frame << " byte " << start + i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PatternTest,
                         ::testing::Values(PatternCase{8, 1, 0}, PatternCase{10, 1, 0}, PatternCase{12, 3, 0},
                                           PatternCase{14, 1, 0}, PatternCase{16, 3, 0}, PatternCase{8, 3, 1},
                                           PatternCase{16, 1, 1}));

TEST(Pattern, ValuesStayWithinTheirBitsAndMoveWithTheFrame)
{
    FrameSettings s;
    s.width = 8;
    s.height = 2;
    s.bitsPerPixel = 10;
    // Sample 3 of frame 1021: (3 + 1021) mod 1024 = 0.
    EXPECT_EQ(quon::sim::patternByte(s, 1021, 6), 0);
    EXPECT_EQ(quon::sim::patternByte(s, 1021, 7), 0);
    // Sample 2 of frame 1021 = 1023: low byte 0xFF, high byte 0x03.
    EXPECT_EQ(quon::sim::patternByte(s, 1021, 4), 0xFF);
    EXPECT_EQ(quon::sim::patternByte(s, 1021, 5), 0x03);
    s.pattern = quon::sim::FrameNumbered;
    EXPECT_EQ(quon::sim::patternByte(s, 0x0102, 0), 0x02);
    EXPECT_EQ(quon::sim::patternByte(s, 0x0102, 1), 0x01);
    EXPECT_EQ(quon::sim::patternByte(s, 0x0102, 8), 4);  // sample 4 of the still ramp
}

}  // namespace
