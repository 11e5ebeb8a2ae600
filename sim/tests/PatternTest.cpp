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

// The camera simulator's samples: the camera value at the top of the 16-bit
// data path with 14 significant bits, shifted right and cut to the output.
TEST(SimulatorPattern, SamplesFollowTheDataPath)
{
    struct Row {
        uint32_t bits, outputBits, shift, flags, offset, xOffset, yOffset;
        uint64_t frame;
        uint32_t x, y, sample;
    };
    constexpr uint32_t X = QUON_SIM_PATTERN_ALONG_X, Y = QUON_SIM_PATTERN_ALONG_Y, R = QUON_SIM_PATTERN_ROLLS;
    const Row rows[] = {
        {8, 8, 8, X, 0, 0, 0, 0, 5, 9, 5},                // left aligned: the camera value
        {8, 8, 8, X | Y | R, 0, 0, 0, 3, 5, 9, 17},       // diagonal, rolled by the frame
        {8, 8, 8, X, 0, 0, 0, 0, 300, 0, 300 - 256},      // the ramp wraps at 2^8
        {8, 16, 0, X, 0, 0, 0, 0, 0xAB, 0, 0xAB00},       // 8 bits at the top of 16
        {12, 16, 2, X, 0, 0, 0, 0, 0xFFF, 0, 0xFFF << 2}, // right aligned keeps 14 bits at the bottom
        {12, 8, 8, X, 0, 0, 0, 0, 0xABC, 0, 0xAB},        // 12 bits into 8: the top 8
        {16, 16, 0, X, 0, 0, 0, 0, 3, 0, 0},              // below the 14 significant bits
        {8, 8, 10, X, 0, 0, 0, 0, 255, 0, 0x3F},          // a custom shift of 2
        {8, 8, 8, 0, 200, 0, 0, 7, 40, 3, 200},           // neither ramp: the offset alone
        {8, 8, 8, X | Y, 1, 16, 100, 0, 2, 3, 122},       // offsets of the crop count
    };
    for (const Row& r : rows) {
        FrameSettings s;
        s.simulator = 1;
        s.bitsPerPixel = r.bits;
        s.outputBits = r.outputBits;
        s.shift = r.shift;
        s.patternFlags = r.flags;
        s.patternOffset = r.offset;
        s.xOffset = r.xOffset;
        s.yOffset = r.yOffset;
        EXPECT_EQ(quon::sim::simulatorSample(s, r.frame, r.x, r.y), r.sample)
            << r.bits << " bits to " << r.outputBits << ", x " << r.x;
    }
}

// The renderer and the byte function agree for the simulator too (2-byte samples, odd starts).
TEST(SimulatorPattern, RendererMatchesByteFunction)
{
    FrameSettings s;
    s.simulator = 1;
    s.width = 37;
    s.height = 5;
    s.bitsPerPixel = 12;
    s.outputBits = 16;
    s.patternFlags = QUON_SIM_PATTERN_ALONG_X | QUON_SIM_PATTERN_ALONG_Y | QUON_SIM_PATTERN_ROLLS;
    s.xOffset = 8;
    const size_t n = quon::sim::frameBytes(s);
    ASSERT_EQ(n, 37u * 5 * 2);
    std::vector<uint8_t> out(n);
    quon::sim::renderPattern(s, 9, 1, out.data(), n - 1);
    for (size_t i = 0; i + 1 < n; ++i)
        ASSERT_EQ(out[i], quon::sim::patternByte(s, 9, i + 1)) << i;
    // Sample 38 is x 1 of line 1: value 8 + 1 + 1 + 9 = 19, as 0x130 little-endian.
    EXPECT_EQ(quon::sim::patternByte(s, 9, 76), 0x30);
    EXPECT_EQ(quon::sim::patternByte(s, 9, 77), 0x01);
}

}  // namespace
