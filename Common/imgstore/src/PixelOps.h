#pragma once
// Pure pixel helpers shared by the readers, writers and the image engine.
#include <cstddef>
#include <cstdint>

namespace quon::imgstore {

// Bytes of an image whose rows are rounded up to whole bytes, in 64 bits
// (callers compare it with the 32-bit sizes of the file formats).
constexpr uint64_t packedImageBytes(uint64_t width, uint64_t height, uint64_t bitsPerPixel)
{
    return (width * bitsPerPixel + 7) / 8 * height;
}

// Reverses the bit order of every byte (bit 7 <-> bit 0 ...).
void reverseBitsInPlace(uint8_t* data, size_t count);
void reverseBitsCopy(uint8_t* dst, const uint8_t* src, size_t count);
uint8_t reversedBits(uint8_t value);

// Exchanges the first and third sample of `pixels` three-sample pixels of 8
// or 16 bits; other depths are left alone.
void swapRedBlue(void* data, uint64_t pixels, int bitsPerSample);

// Expands one-bit rows (ceil(width/8) bytes, leftmost pixel in bit 0) to
// bytes 0 and 255.
void expandOneBit(uint8_t* dst, const uint8_t* src, int width, int height);

// Turns the row order of a buffer upside down.
void flipRows(uint8_t* data, size_t rowBytes, size_t rows);

}  // namespace quon::imgstore

namespace quon::imgstore {
// The traced form of expandOneBit for callers with two buffers of their own.
void copy1BitTiffDataTo8BitArray(const uint8_t* source, uint8_t* destination, int width, int height);
}  // namespace quon::imgstore
