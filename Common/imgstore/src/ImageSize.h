#pragma once
// The byte count of an image as IoCalculateBufferSize states it: lines
// rounded up to whole bytes, times the height.
#include <cstdint>
#include <limits>

namespace quon::imgstore {

inline uint64_t imageByteCount(int width, int height, uint64_t bitsPerPixel)
{
    return (uint64_t(uint32_t(width)) * bitsPerPixel + 7) / 8 * uint64_t(uint32_t(height));
}

// Whether IoCalculateBufferSize's signed 32-bit result can state the image's
// bytes. A caller sizes its buffer by that result, so a writer given a larger
// image would read past the buffer: such images are refused everywhere.
inline bool imageSizeFits(int width, int height, uint64_t bitsPerPixel)
{
    return imageByteCount(width, height, bitsPerPixel) <= uint64_t(std::numeric_limits<int32_t>::max());
}

constexpr const char* kImageTooLargeMessage = "The image is too large: its size in bytes does not fit in 32 bits";

}  // namespace quon::imgstore
