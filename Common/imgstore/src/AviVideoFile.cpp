/*
 * Moves uncompressed frames between a caller's buffer and an AVI file, through an AviWriter for a
 * created file or an AviReader for an opened one. A successful create() or open() stores that
 * object along with the width, height and depth, from which the frame methods work out their row
 * sizes; without the object they need they return kAviErrorFile. Callers' rows are packed, and the
 * padding to 4 bytes is added on writing. A created file has to go through release(), which
 * finishes it and drops writer and reader.
 */
#include "AviVideoFile.h"

#include "PixelOps.h"

#include <climits>
#include <new>

namespace quon::imgstore {

// Size of a packed frame, without the padding rows have in the file: 5 x 3 in colour is 45 bytes
// here but 48 in the file.
uint64_t AviVideoFile::frameBytes() const
{
    return uint64_t(width_) * uint64_t(height_) * (bits_ == 8 ? 1 : 3);
}

int32_t AviVideoFile::create(const std::string& path, int width, int height, double fps, uint16_t bits)
{
    if (path.empty() || width < 1 || height < 1 || !(fps > 0))
        return -1;
    const double rate = fps * 100.0;
    // Frames (rows padded to 4 bytes) must fit the 32-bit chunk sizes.
    const uint64_t stored = (uint64_t(width) * bits / 8 + 3) / 4 * 4 * uint64_t(height);
    // The rate is stored as a whole number over a scale of 100, so 12.5 frames per second become
    // 1250 / 100. Below 0.01 it would round down to 0, and from 2^32 it would not fit uint32_t.
    if (rate < 1.0 || rate >= 4294967296.0 || stored > uint64_t(INT32_MAX) || width > 65535 || height > 65535)
        return -1;
    auto writer = std::unique_ptr<AviWriter>(new (std::nothrow) AviWriter);
    if (!writer)
        return -1;
    AviStreamFormat format;
    format.width = width;
    format.height = height;
    format.bitCount = bits;
    format.scale = 100;
    format.rate = uint32_t(rate);
    // The writer stays local until it has succeeded. A failure therefore leaves writer_ as it was,
    // and its errno is saved because the writer is destroyed on return.
    if (writer->create(path, format) != 0) {
        createError_ = writer->error();
        return -1;
    }
    width_ = width;
    height_ = height;
    bits_ = bits;
    writer_ = std::move(writer);
    return 0;
}

int32_t AviVideoFile::open(const std::string& path, int* width, int* height, int* bits)
{
    if (path.empty() || !width || !height || !bits)
        return -1;
    auto reader = std::unique_ptr<AviReader>(new (std::nothrow) AviReader);
    if (!reader || reader->open(path) != 0) {
        openError_ = reader ? reader->openError() : 0;
        openRefusal_ = reader ? reader->openRefusal() : templates::platform::NotPlain::none;
        return -1;
    }
    width_ = reader->format().width;
    height_ = reader->format().height;
    bits_ = reader->format().bitCount;
    reader_ = std::move(reader);
    *width = width_;
    *height = height_;
    *bits = bits_;
    return 0;
}

int32_t AviVideoFile::writeFrame(int picNr, const void* buffer)
{
    if (!buffer)
        return -1;
    if (!writer_)
        return kAviErrorFile;
    if (picNr < 0)
        return kAviErrorPosition;
    // The rows go to the file bottom-up straight from the caller's buffer,
    // each padded to whole 4-byte units as the bitmap format has them.
    const size_t rowBytes = size_t(width_) * (bits_ == 8 ? 1 : 3);
    // For 5 colour pixels rowBytes is 15 and stride 16, so one zero byte follows each row; with 4
    // pixels, 12 bytes need none.
    const size_t stride = (rowBytes + 3) / 4 * 4;
    static uint8_t zeros[4] = {};
    std::vector<iovec> pieces;
    pieces.reserve(size_t(height_) * 2);
    const auto* rows = static_cast<const uint8_t*>(buffer);
    // The test comes before the decrement, so r runs from height - 1 down to 0 without the
    // unsigned counter wrapping inside the loop.
    for (size_t r = size_t(height_); r-- > 0;) {
        pieces.push_back({const_cast<uint8_t*>(rows + r * rowBytes), rowBytes});
        if (stride > rowBytes)
            pieces.push_back({zeros, stride - rowBytes});
    }
    // The size fits 32 bits because create() refused frames above INT32_MAX bytes.
    return writer_->writeSample(uint32_t(picNr), pieces, uint32_t(stride * size_t(height_)));
}

int32_t AviVideoFile::readFrame(int picNr, void* buffer)
{
    if (!reader_)
        return kAviErrorFile;
    if (picNr < 0)
        return kAviErrorPosition;
    const int32_t r = reader_->readSample(uint32_t(picNr), buffer, frameBytes());
    // Files stored top-down are handed out bottom-up like ours.
    if (r == 0 && reader_->topDown())
        flipRows(static_cast<uint8_t*>(buffer), size_t(width_) * (bits_ == 8 ? 1 : 3), size_t(height_));
    return r;
}

int AviVideoFile::writeError() const
{
    return writer_ ? writer_->error() : createError_;
}

int32_t AviVideoFile::release()
{
    int32_t result = 0;
    // Nothing may be thrown out of here, and both resets must run after a failed finish too. The
    // failure text is copied first, since the writer is destroyed below.
    try {
        if (writer_ && writer_->finish() != 0) {
            failure_ = writer_->finishFailure();
            result = -1;
        }
    } catch (...) {
        failure_ = "The AVI file could not be finished";
        result = -1;
    }
    writer_.reset();
    reader_.reset();
    return result;
}

void AviVideoFile::setSegmentLimitForTest(uint64_t bytes)
{
    if (writer_)
        writer_->setSegmentLimitForTest(bytes);
}

}  // namespace quon::imgstore
