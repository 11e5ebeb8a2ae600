// Frame generator settings of the simulated board and the pure pattern
// function. The board keeps its settings in its shared state, so every
// process and every stand-in library that sets or reads them sees one value.
#pragma once

#include "quon_sim_design.h"

#include <cstddef>
#include <cstdint>

namespace quon::sim {

struct FrameSettings {
    uint32_t width = 1024;
    uint32_t height = 1024;
    uint32_t bitsPerPixel = 8;  // per component: 8, 10, 12, 14, 16 (above 8: 2 bytes little-endian)
    uint32_t components = 1;    // 1 gray, 3 RGB
    uint32_t pattern = 0;       // 0 moving ramp, 1 frame-numbered
    double frameRateHz = 0;     // 0 = as fast as possible
    bool triggered = false;     // frames only on software or injected pulses
    // The design's camera simulator (see simulatorSample); all zero: the pattern above.
    uint32_t simulator = 0;
    uint32_t xOffset = 0;
    uint32_t yOffset = 0;
    uint32_t outputBits = 0;  // 0: bitsPerPixel
    uint32_t shift = 0;
    uint32_t patternFlags = 0;  // QUON_SIM_PATTERN_
    uint32_t patternOffset = 0;
    uint32_t cameraPort = 0;  // k + 1: camera port k feeds the channel (QuonSimFrameSettings)
};

enum Pattern : uint32_t { MovingRamp = 0, FrameNumbered = 1 };

// Settings of a DMA channel of a board (board from the simulator's
// configuration). Unknown board or channel: set does nothing, get gives the
// defaults. A running channel takes new settings with its next frame.
void setFrameSettings(uint32_t board, uint32_t dma, const FrameSettings& settings);
FrameSettings frameSettings(uint32_t board, uint32_t dma);

// The camera simulator's frames. Sample x of line y of generator frame k
// (x, y counted from the crop origin) comes from the camera value
//     v = (patternOffset + [along x] (xOffset + x) + [along y] (yOffset + y) + [rolls] k) mod 2^b
// of b = bitsPerPixel bits, which the design carries with 14 significant bits
// at the top of its 16-bit data path, p = (v << (16 - b)) & 0xFFFC, and puts
// out as (p >> shift) mod 2^o, o = outputBits, in 1 byte (o <= 8) or 2
// (little-endian).
uint32_t simulatorSample(const FrameSettings& settings, uint64_t frameNumber, uint32_t x, uint32_t y);

// Bits of a delivered sample: the output format's for the simulator, else bitsPerPixel.
uint32_t deliveredBits(const FrameSettings& settings);

// Bytes of one delivered sample (1 up to 8 bits, else 2) and of a whole frame.
uint32_t bytesPerSample(const FrameSettings& settings);
size_t frameBytes(const FrameSettings& settings);

// Byte at byteOffset of generator frame frameNumber (0-based).
// Moving ramp: sample s (s = (y * width + x) * components + c) of frame k has
// the value (s + k) modulo 2^bitsPerPixel.
// Frame-numbered: the ramp of frame 0, with the frame number as a 64-bit
// little-endian word over the first 8 bytes.
uint8_t patternByte(const FrameSettings& settings, uint64_t frameNumber, size_t byteOffset);

// Fills out[0..length) with bytes [byteOffset, byteOffset + length) of the
// frame (what the DMA writes); the same bytes as patternByte gives.
void renderPattern(const FrameSettings& settings, uint64_t frameNumber, size_t byteOffset, uint8_t* out,
                   size_t length);

// ---- Frames of a camera on a camera port ---------------------------------

// What the camera sends, from its own features.
struct CameraSettings {
    uint32_t width = 0;    // pixels of its lines
    uint32_t height = 0;   // lines of its frames
    uint32_t offsetX = 0;  // where its region lies on the sensor
    uint32_t offsetY = 0;
    uint32_t bits = 8;     // of its (mono) pixel format: 8, 10, 12 or 16
};

// A camera's frame as the channel stores it. The camera's frame enters the
// design, whose buffer keeps the region of the channel's settings (width x
// height at xOffset, yOffset); where the camera's frame ends first, lines
// and frames end with it, so the stored frame is smaller.
struct CameraFrame {
    uint32_t width = 0;       // stored pixels per line
    uint32_t height = 0;      // stored lines
    uint32_t components = 1;  // samples per pixel, each the camera's value
    uint32_t cameraBits = 8;
    uint32_t outputBits = 8;
    uint32_t shift = 8;
    uint64_t origin = 0;      // sensor x + sensor y of the first stored pixel
    bool operator==(const CameraFrame&) const = default;
};

CameraFrame cameraFrame(const FrameSettings& channel, const CameraSettings& camera);
uint32_t bytesPerSample(const CameraFrame& frame);  // 1 up to 8 output bits, else 2
size_t frameBytes(const CameraFrame& frame);

// Sample of pixel x of stored line y in frame k of the camera's acquisition:
//     v = (origin + x + y + k) mod 2^cameraBits
// (a diagonal ramp on the sensor that moves on by one every frame), carried
// in the design's 16-bit data path as p = (v << (16 - cameraBits)) & 0xFFFC
// and put out as (p >> shift) mod 2^outputBits, in 1 byte (outputBits <= 8)
// or 2 (little-endian). A channel without an output format puts out its
// bitsPerPixel, left-aligned.
uint32_t cameraSample(const CameraFrame& frame, uint64_t frameNumber, uint32_t x, uint32_t y);

// Fills out[0..length) with the first bytes of frame k (the reference the
// DMA's pre-rendered form is checked against).
void renderCameraFrame(const CameraFrame& frame, uint64_t frameNumber, uint8_t* out, size_t length);

inline FrameSettings fromC(const QuonSimFrameSettings& s)
{
    return FrameSettings{s.width,      s.height,    s.bitsPerPixel, s.components,   s.pattern,
                         s.frameRateHz, s.triggered, s.simulator,    s.xOffset,      s.yOffset,
                         s.outputBits,  s.shift,     s.patternFlags, s.patternOffset, s.cameraPort};
}
inline QuonSimFrameSettings toC(const FrameSettings& s)
{
    return QuonSimFrameSettings{s.width,      s.height,    s.bitsPerPixel, s.components,   s.pattern,
                                s.frameRateHz, s.triggered, s.simulator,    s.xOffset,      s.yOffset,
                                s.outputBits,  s.shift,     s.patternFlags, s.patternOffset, s.cameraPort};
}

}  // namespace quon::sim
