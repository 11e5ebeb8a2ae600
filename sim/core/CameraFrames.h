// The frames of a camera on a channel that a camera port feeds: when they
// come (the camera's clock) and their bytes in pre-rendered form, so that a
// frame costs a memcpy per line.
#pragma once

#include "CameraStream.h"
#include "quon_sim_board.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quon::sim::dma {

// One sample of one or two bytes, low byte first.
inline void putSample(uint8_t* at, uint32_t value, uint32_t bytesPerSample)
{
    at[0] = static_cast<uint8_t>(value);
    if (bytesPerSample == 2)
        at[1] = static_cast<uint8_t>(value >> 8);
}

// A free-running camera sends frame k of its acquisition, complete, at
// start + (k + 1) x period. The clock follows one acquisition; a new one (or
// a channel that starts while the camera already runs) takes it up at the
// first frame still to come.
class CameraClock {
public:
    void follow(const CameraStream& stream, uint64_t nowNs);
    uint64_t frame() const { return frame_; }   // the next frame's number in the acquisition
    uint64_t dueNs() const { return dueNs_; }   // when it is complete
    void next()                                 // that frame is delivered or lost
    {
        ++frame_;
        dueNs_ += periodNs_;
    }

private:
    bool following_ = false;
    uint32_t starts_ = 0;
    uint64_t periodNs_ = 0;
    uint64_t frame_ = 0;
    uint64_t dueNs_ = 0;
};

class CameraBlock {
public:
    // Renders again when the stored frame's form changed.
    void prepare(const CameraFrame& frame);
    size_t frameBytes() const { return frameBytes_; }
    void write(uint8_t* dest, size_t length, uint64_t frameNumber) const;

private:
    bool valid_ = false;
    CameraFrame frame_;
    size_t frameBytes_ = 0;
    size_t pixelBytes_ = 1;
    size_t lineBytes_ = 0;
    uint64_t period_ = 1;
    // The output of the values 0 ... 2^b - 1 and then again as many as a
    // line has: every stored line is a window into it.
    std::vector<uint8_t> block_;
};

}  // namespace quon::sim::dma
