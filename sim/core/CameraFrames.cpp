/*
 * Works out what picture a simulated camera puts on a channel, and when each one is due.
 * cameraFrame reduces the channel's and the camera's settings to one CameraFrame, in which a
 * sample is the ramp origin + x + y + frame number, wrapped at the camera's bit depth.
 * renderCameraFrame evaluates that ramp sample by sample, while CameraBlock copies lines out of a
 * stored stretch of it, so prepare has to run before write. CameraClock supplies the frame number
 * and due time separately.
 */
#include "CameraFrames.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quon::sim {

namespace {

uint32_t clampBits(uint32_t bits)
{
    return bits < 1 ? 1 : bits > 16 ? 16 : bits;
}

// An offset at or past the camera's edge gives 0 instead of wrapping below zero; region 640 at
// offset 600 of a 1000-wide camera gives 400.
uint32_t croppedLength(uint32_t region, uint32_t offset, uint32_t camera)
{
    return camera > offset ? std::min(region, camera - offset) : 0;
}

}  // namespace

CameraFrame cameraFrame(const FrameSettings& channel, const CameraSettings& camera)
{
    CameraFrame f;
    f.width = croppedLength(channel.width, channel.xOffset, camera.width);
    f.height = croppedLength(channel.height, channel.yOffset, camera.height);
    f.components = channel.components == 0 ? 1 : channel.components;
    f.cameraBits = clampBits(camera.bits);
    if (channel.outputBits != 0) {
        f.outputBits = clampBits(channel.outputBits);
        f.shift = channel.shift;
    } else {
        f.outputBits = clampBits(channel.bitsPerPixel);
        // Without an explicit output format the top bits are kept: 8 output bits give shift 8.
        f.shift = 16 - f.outputBits;
    }
    f.origin = uint64_t{camera.offsetX} + channel.xOffset + camera.offsetY + channel.yOffset;
    return f;
}

uint32_t bytesPerSample(const CameraFrame& frame)
{
    return frame.outputBits > 8 ? 2 : 1;
}

size_t frameBytes(const CameraFrame& frame)
{
    return size_t{frame.width} * frame.height * frame.components * bytesPerSample(frame);
}

namespace {

uint32_t outputOf(const CameraFrame& f, uint64_t value)
{
    const uint32_t v = static_cast<uint32_t>(value & ((uint64_t{1} << f.cameraBits) - 1));
    // Samples travel left-aligned in 16 bits with the lowest two cleared: a 10-bit 0x3FF becomes
    // 0xFFC0, and shift 8 with 8 output bits yields 0xFF.
    const uint32_t path = (v << (16 - f.cameraBits)) & 0xFFFCu;
    const uint32_t mask = f.outputBits >= 16 ? 0xFFFFu : (1u << f.outputBits) - 1;
    return f.shift >= 16 ? 0 : (path >> f.shift) & mask;
}

}  // namespace

uint32_t cameraSample(const CameraFrame& frame, uint64_t frameNumber, uint32_t x, uint32_t y)
{
    return outputOf(frame, frame.origin + x + y + frameNumber);
}

void renderCameraFrame(const CameraFrame& frame, uint64_t frameNumber, uint8_t* out, size_t length)
{
    const uint32_t bps = bytesPerSample(frame);
    const size_t pixelBytes = size_t{frame.components} * bps;
    // A frame of zero width has zero bytes, so the loop that divides by the width never starts.
    const size_t bytes = std::min(length, frameBytes(frame));
    for (size_t at = 0; at < bytes; at += bps) {
        const size_t pixel = at / pixelBytes;
        const uint32_t x = static_cast<uint32_t>(pixel % frame.width);
        const uint32_t y = static_cast<uint32_t>(pixel / frame.width);
        uint8_t sample[2];
        dma::putSample(sample, cameraSample(frame, frameNumber, x, y), bps);
        std::memcpy(out + at, sample, std::min<size_t>(bps, bytes - at));
    }
}

namespace dma {

void CameraClock::follow(const CameraStream& stream, uint64_t nowNs)
{
    const double rate = stream.frameRateHz;
    // The camera refuses rates outside (0, 1000] Hz; anything else reads as one a second.
    const uint64_t period = std::isfinite(rate) && rate > 0 ? static_cast<uint64_t>(std::llround(1e9 / rate))
                                                             : 1000000000ull;
    if (following_ && stream.starts == starts_) {
        if (period != periodNs_) {  // a new rate: from the frame before the next one
            // Going from period 1000 to 500 with a frame due at 3000 moves it to 2500.
            dueNs_ = dueNs_ - periodNs_ + period;
            periodNs_ = period;
        }
        return;
    }
    following_ = true;
    starts_ = stream.starts;
    periodNs_ = std::max<uint64_t>(period, 1);
    // A triggered camera counts its triggers; a free-running one its periods.
    frame_ = !stream.triggered && nowNs > stream.startNs ? (nowNs - stream.startNs) / periodNs_ : 0;
    // With start 0, period 100 and now 250, frame 2 is next, due at 300.
    dueNs_ = stream.startNs + (frame_ + 1) * periodNs_;
}

void CameraBlock::prepare(const CameraFrame& frame)
{
    if (valid_ && frame == frame_)
        return;
    valid_ = true;
    frame_ = frame;
    frameBytes_ = sim::frameBytes(frame);
    const uint32_t bps = bytesPerSample(frame);
    pixelBytes_ = size_t{frame.components} * bps;
    lineBytes_ = size_t{frame.width} * pixelBytes_;
    period_ = uint64_t{1} << frame.cameraBits;
    // A line may start at any value below the period, so the extra width keeps its copy inside the
    // block: 8 bits and width 640 need 896 values.
    const size_t values = static_cast<size_t>(period_) + frame.width;
    block_.resize(values * pixelBytes_);
    CameraFrame atZero = frame;  // value v is the sample of x = v in line 0 of frame 0
    atZero.origin = 0;
    for (size_t v = 0; v < values; ++v) {
        const uint32_t out = cameraSample(atZero, 0, static_cast<uint32_t>(v % period_), 0);
        for (uint32_t c = 0; c < frame.components; ++c)
            putSample(block_.data() + v * pixelBytes_ + c * bps, out, bps);
    }
}

void CameraBlock::write(uint8_t* dest, size_t length, uint64_t frameNumber) const
{
    // A zero line length would keep the loop below from advancing.
    if (lineBytes_ == 0)
        return;
    const uint64_t first = (frame_.origin + frameNumber) % period_;
    for (size_t line = 0, at = 0; at < length; ++line, at += lineBytes_) {
        const uint64_t start = (first + line) % period_;
        std::memcpy(dest + at, block_.data() + start * pixelBytes_, std::min(lineBytes_, length - at));
    }
}

}  // namespace dma
}  // namespace quon::sim
