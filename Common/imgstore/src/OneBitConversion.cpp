// Expansion of one-bit images (leftmost pixel in bit 0) to bytes 0 and 255.
#include "CallTrace.h"
#include "PixelOps.h"

namespace quon::imgstore {

// Makes the checks that expandOneBit() leaves to its callers. The source needs ceil(width/8) *
// height bytes and the destination width * height: a row 10 pixels wide goes from 2 bytes to 10.
void copy1BitTiffDataTo8BitArray(const uint8_t* source, uint8_t* destination, int width, int height)
{
    IMGSTORE_TRACE("copy1BitTiffDataTo8BitArray",
                   [&] { return ArgText().field("width", width).field("height", height).take(); });
    if (!source || !destination)
        return trace.record("Source and destination image data pointer should be valid pointers");
    if (width <= 0 || height <= 0)
        return trace.record("The value of width and height should be greater than 0");
    expandOneBit(destination, source, width, height);
}

}  // namespace quon::imgstore
