// What the camera behind a design's camera port sends, as the DMA engine of
// a channel that the port feeds sees it.
#pragma once

#include "Board.h"
#include "CxpState.h"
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

// The camera behind applet port `appletPort` (board lock held), whatever
// its link: CoaXPress, Camera Link, Camera Link HS or GigE. A port without
// a camera reads as not `placed`.
CameraStream cameraStreamLocked(const Board& board, uint32_t appletPort);

// A request reaches a camera model on the board (board lock held): an
// acquisition it starts is stamped with its start, and one that starts or
// ends wakes the channels that wait for the camera's frames.
template <typename Request>
void cameraRequestLocked(Board& board, CxpCamera& cam, Request&& request)
{
    const uint32_t starts = cam.acquisitionStarts, acquiring = cam.acquiring;
    request();
    if (cam.acquisitionStarts != starts)
        cam.acquisitionStartNs = monotonicNs();
    if (cam.acquiring != acquiring)
        board.broadcastChanged();
}

}  // namespace quon::sim
