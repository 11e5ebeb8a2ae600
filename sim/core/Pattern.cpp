// The frame pattern: a pure function of (settings, frame number, byte offset).
#include "quon_sim_board.h"

#include <cstring>

namespace quon::sim {

uint32_t bytesPerSample(const FrameSettings& settings)
{
    return settings.bitsPerPixel > 8 ? 2 : 1;
}

size_t frameBytes(const FrameSettings& settings)
{
    return static_cast<size_t>(settings.width) * settings.height * settings.components * bytesPerSample(settings);
}

namespace {

uint32_t sampleMask(const FrameSettings& settings)
{
    uint32_t bits = settings.bitsPerPixel;
    if (bits == 0 || bits > 16)
        bits = 16;
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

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
    if (settings.pattern == FrameNumbered) {
        if (byteOffset < 8)
            return static_cast<uint8_t>(frameNumber >> (8 * byteOffset));
        return rampByte(settings, 0, byteOffset);
    }
    return rampByte(settings, frameNumber, byteOffset);
}

void renderPattern(const FrameSettings& settings, uint64_t frameNumber, size_t byteOffset, uint8_t* out,
                   size_t length)
{
    const uint32_t bps = bytesPerSample(settings);
    const uint32_t mask = sampleMask(settings);
    const uint64_t shift = settings.pattern == FrameNumbered ? 0 : frameNumber;
    size_t i = 0;
    // Unaligned start of a 2-byte sample.
    if (bps == 2 && (byteOffset & 1) && length > 0) {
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
        for (size_t b = byteOffset; b < 8 && b < byteOffset + length; ++b)
            out[b - byteOffset] = static_cast<uint8_t>(frameNumber >> (8 * b));
    }
}

}  // namespace quon::sim
