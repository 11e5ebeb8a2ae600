// What the camera behind a design's camera port sends, as the DMA engine of
// a channel that the port feeds sees it.
#pragma once

#include "Board.h"
#include "quon_sim_board.h"

#include <cstdint>

namespace quon::sim {

struct CameraStream {
    bool placed = false;      // a camera stands on the connector behind the port
    bool sending = false;     // it acquires, and the board receives its link
    CameraSettings settings;  // size, region and pixel format of its frames
    double frameRateHz = 0;
    bool triggered = false;   // a frame per trigger the board sends it
    uint32_t starts = 0;      // acquisitions it started since it was placed
    uint64_t startNs = 0;     // CLOCK_MONOTONIC: when the last one started
};

// The camera behind applet port `appletPort` (board lock held). Only the
// CoaXPress connectors carry cameras that send frames; any other port
// reads as a port without a camera.
CameraStream cameraStreamLocked(const Board& board, uint32_t appletPort);

}  // namespace quon::sim
