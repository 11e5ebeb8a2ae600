/*
 * Changes pixel buffers for the readers, writers and the image engine: bit order, red and blue
 * samples, one-bit expansion and row order. The functions are independent of each other and keep
 * no state beyond a constant table. They check neither pointers nor buffer lengths, so callers
 * must pass sizes that match their data.
 */
#include "PixelOps.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace quon::imgstore {
namespace {

// Built at compile time, so there is no start-up order to mind. Bit n of the index becomes bit 7 -
// n of the entry: 0x06 has bits 1 and 2 set and gives 0x40 | 0x20 = 0x60.
constexpr std::array<uint8_t, 256> makeReverseTable()
{
    std::array<uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        uint8_t r = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (v & (1 << bit))
                r |= uint8_t(0x80 >> bit);
        table[size_t(v)] = r;
    }
    return table;
}
constexpr auto reverseTable = makeReverseTable();

}  // namespace

uint8_t reversedBits(uint8_t value) { return reverseTable[value]; }

void reverseBitsInPlace(uint8_t* data, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        data[i] = reverseTable[data[i]];
}

void reverseBitsCopy(uint8_t* dst, const uint8_t* src, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        dst[i] = reverseTable[src[i]];
}

void swapRedBlue(void* data, uint64_t pixels, int bitsPerSample)
{
    if (bitsPerSample == 8) {
        auto* p = static_cast<uint8_t*>(data);
        for (uint64_t i = 0; i < pixels; ++i, p += 3)
            std::swap(p[0], p[2]);
    } else if (bitsPerSample == 16) {
        auto* p = static_cast<uint8_t*>(data);
        // A pixel is 6 bytes, with the first sample at offset 0 and the third at 4. Whole samples
        // move, so their byte order does not matter.
        for (uint64_t i = 0; i < pixels; ++i, p += 6) {
            uint16_t first, third;  // unaligned-safe
            std::memcpy(&first, p, 2);
            std::memcpy(&third, p + 4, 2);
            std::memcpy(p, &third, 2);
            std::memcpy(p + 4, &first, 2);
        }
    }
}

void expandOneBit(uint8_t* dst, const uint8_t* src, int width, int height)
{
    // Each source row starts on a new byte. With width 10 a row takes 2 bytes, and pixel 9 is bit
    // 1 of the second one.
    const size_t srcRow = (size_t(width) + 7) / 8;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = src + size_t(y) * srcRow;
        uint8_t* out = dst + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x)
            out[x] = (row[x >> 3] >> (x & 7)) & 1 ? 255 : 0;
    }
}

void flipRows(uint8_t* data, size_t rowBytes, size_t rows)
{
    // The row test also protects `rows - 1` below, which would wrap around for zero rows.
    if (rows < 2 || rowBytes == 0)
        return;
    std::vector<uint8_t> temp(rowBytes);
    // The two ends move towards each other; the middle row of an odd count stays where it is.
    for (size_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
        uint8_t* a = data + top * rowBytes;
        uint8_t* b = data + bottom * rowBytes;
        std::memcpy(temp.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, temp.data(), rowBytes);
    }
}

}  // namespace quon::imgstore
