#include "CameraStream.h"

#include "CxpCamera.h"
#include "CxpCore.h"

namespace quon::sim {

CameraStream cameraStreamLocked(const Board& board, uint32_t appletPort)
{
    CameraStream s;
    const CxpBoardState& c = board.state().cxp;
    if (appletPort >= kCxpPorts || c.ports == 0)
        return s;
    // The port map says which connector feeds the applet port (a nibble each).
    const uint32_t connector = static_cast<uint32_t>((c.portMap >> (4 * appletPort)) & 0xF);
    if (connector >= c.ports || !c.camera[connector].placed)
        return s;
    const CxpCamera& cam = c.camera[connector];
    const cxp::StreamFeatures f = cxp::streamFeatures(cam);
    s.placed = true;
    s.sending = cam.acquiring && cxp::linkUpLocked(board, connector);
    s.settings = CameraSettings{f.width, f.height, f.offsetX, f.offsetY, f.bits};
    s.frameRateHz = f.frameRateHz;
    s.triggered = f.triggered;
    s.starts = cam.acquisitionStarts;
    s.startNs = cam.acquisitionStartNs;
    return s;
}

}  // namespace quon::sim
