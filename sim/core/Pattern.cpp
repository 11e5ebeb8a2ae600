// The frame pattern: a pure function of (settings, frame number, byte offset).
#include "quon_sim_board.h"

#include <cstring>

namespace quon::sim {

// outputBits counts only for the simulator and only when nonzero; otherwise samples keep
// bitsPerPixel. This decides the sample size, and so the frame size.
uint32_t deliveredBits(const FrameSettings& settings)
{
    return settings.simulator && settings.outputBits != 0 ? settings.outputBits : settings.bitsPerPixel;
}

uint32_t bytesPerSample(const FrameSettings& settings)
{
    return deliveredBits(settings) > 8 ? 2 : 1;
}

// Sums the enabled ramps, wraps them to the pixel depth, left-aligns the value in 16 bits and
// shifts it down. With 8 bits, only the x ramp, no offsets and x = 5, path is 0x0500: shift 8 with
// 8 output bits gives 5, shift 6 with 10 bits gives 20.
uint32_t simulatorSample(const FrameSettings& s, uint64_t frameNumber, uint32_t x, uint32_t y)
{
    // Clamped to 1 to 16 so that the left-aligning shift by 16 - bits stays in range.
    const uint32_t bits = s.bitsPerPixel < 1 ? 1 : s.bitsPerPixel > 16 ? 16 : s.bitsPerPixel;
    uint64_t v = s.patternOffset;
    if (s.patternFlags & QUON_SIM_PATTERN_ALONG_X)
        v += uint64_t{s.xOffset} + x;
    if (s.patternFlags & QUON_SIM_PATTERN_ALONG_Y)
        v += uint64_t{s.yOffset} + y;
    if (s.patternFlags & QUON_SIM_PATTERN_ROLLS)
        v += frameNumber;
    v &= (uint64_t{1} << bits) - 1;
    // The two lowest path bits are always zero, so a 16-bit value of 7 becomes 4.
    const uint32_t path = static_cast<uint32_t>(v << (16 - bits)) & 0xFFFCu;
    const uint32_t out = deliveredBits(s);
    const uint32_t outMask = out >= 16 ? 0xFFFFu : (1u << out) - 1;
    return s.shift >= 16 ? 0 : (path >> s.shift) & outMask;
}

size_t frameBytes(const FrameSettings& settings)
{
    // Widening width first makes the whole product use size_t instead of 32-bit arithmetic.
    return static_cast<size_t>(settings.width) * settings.height * settings.components * bytesPerSample(settings);
}

namespace {

uint32_t sampleMask(const FrameSettings& settings)
{
    uint32_t bits = settings.bitsPerPixel;
    // Zero or more than 16 bits is treated as a full 16-bit ramp.
    if (bits == 0 || bits > 16)
        bits = 16;
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

// Samples are little-endian. With 10 bits, shift 3 and byte 1021, the sample index is 510, the
// value 513 (0x201), and the odd byte returns 0x02.
uint8_t rampByte(const FrameSettings& settings, uint64_t shift, size_t byteOffset)
{
    const uint32_t bps = bytesPerSample(settings);
    const uint64_t sample = byteOffset / bps;
    const uint32_t value = static_cast<uint32_t>((sample + shift) & sampleMask(settings));
    return bps == 1 ? static_cast<uint8_t>(value) : static_cast<uint8_t>(value >> (8 * (byteOffset % 2)));
}

}  // namespace

uint8_t patternByte(const FrameSettings& settings, uint64_t frameNumber, size_t byteOffset)
{
    if (settings.simulator) {
        const uint32_t bps = bytesPerSample(settings);
        const size_t sample = byteOffset / bps;
        // x counts samples, not pixels: with three components, the second pixel starts at x = 3.
        // Zero width maps to 0 to avoid dividing by it.
        const size_t line = settings.width == 0 ? 0 : sample / (size_t{settings.width} * settings.components);
        const size_t x = settings.width == 0 ? 0 : sample % (size_t{settings.width} * settings.components);
        const uint32_t v = simulatorSample(settings, frameNumber, static_cast<uint32_t>(x), static_cast<uint32_t>(line));
        return static_cast<uint8_t>(v >> (8 * (byteOffset % bps)));
    }
    if (settings.pattern == FrameNumbered) {
        // The first 8 bytes hold the frame number, lowest byte first. The ramp after them does not
        // move between frames.
        if (byteOffset < 8)
            return static_cast<uint8_t>(frameNumber >> (8 * byteOffset));
        return rampByte(settings, 0, byteOffset);
    }
    return rampByte(settings, frameNumber, byteOffset);
}

// Must produce the same bytes as patternByte for any offset and length, so that a frame can be
// rendered in pieces. Change both together.
void renderPattern(const FrameSettings& settings, uint64_t frameNumber, size_t byteOffset, uint8_t* out,
                   size_t length)
{
    if (settings.simulator) {
        for (size_t i = 0; i < length; ++i)
            out[i] = patternByte(settings, frameNumber, byteOffset + i);
        return;
    }
    const uint32_t bps = bytesPerSample(settings);
    const uint32_t mask = sampleMask(settings);
    const uint64_t shift = settings.pattern == FrameNumbered ? 0 : frameNumber;
    size_t i = 0;
    // Unaligned start of a 2-byte sample.
    if (bps == 2 && (byteOffset & 1) && length > 0) {
        // Leaves the position even for the loop below. Offset 1 with length 4 gives the high byte
        // of sample 0, all of sample 1 and the low byte of sample 2.
        out[i++] = rampByte(settings, shift, byteOffset);
    }
    uint64_t sample = (byteOffset + i) / bps;
    if (bps == 1) {
        for (; i < length; ++i, ++sample)
            out[i] = static_cast<uint8_t>((sample + shift) & mask);
    } else {
        for (; i + 1 < length; i += 2, ++sample) {
            const uint32_t v = static_cast<uint32_t>((sample + shift) & mask);
            out[i] = static_cast<uint8_t>(v);
            out[i + 1] = static_cast<uint8_t>(v >> 8);
        }
        if (i < length)
            out[i] = static_cast<uint8_t>((sample + shift) & mask);
    }
    if (settings.pattern == FrameNumbered) {
        // Written over the finished ramp, and only where the piece overlaps the first 8 bytes: a
        // piece starting at byte 6 gets number bytes 6 and 7 in out[0] and out[1].
        for (size_t b = byteOffset; b < 8 && b < byteOffset + length; ++b)
            out[b - byteOffset] = static_cast<uint8_t>(frameNumber >> (8 * b));
    }
}

}  // namespace quon::sim
