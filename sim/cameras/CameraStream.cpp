#include "CameraStream.h"

#include "ClhsCore.h"
#include "CxpCamera.h"
#include "CxpCore.h"

namespace quon::sim {
namespace {

// What a placed camera model sends; linkUp: the board receives its link.
CameraStream streamOf(const CxpCamera& cam, bool linkUp)
{
    CameraStream s;
    const cxp::StreamFeatures f = cxp::streamFeatures(cam);
    s.placed = true;
    s.sending = cam.acquiring && linkUp;
    s.settings = CameraSettings{f.width, f.height, f.offsetX, f.offsetY, f.bits};
    s.frameRateHz = f.frameRateHz;
    s.triggered = f.triggered;
    s.starts = cam.acquisitionStarts;
    s.startNs = cam.acquisitionStartNs;
    return s;
}

// The port map says which connector feeds the applet port (a nibble each).
CameraStream cxpStream(const Board& board, uint32_t appletPort)
{
    const CxpBoardState& c = board.state().cxp;
    if (appletPort >= kCxpPorts || c.ports == 0)
        return {};
    const auto connector = static_cast<uint32_t>((c.portMap >> (4 * appletPort)) & 0xF);
    if (connector >= c.ports || !c.camera[connector].placed)
        return {};
    return streamOf(c.camera[connector], cxp::linkUpLocked(board, connector));
}

// Connector k feeds applet port k; the camera sends while it is powered
// and plugged in.
CameraStream clStream(const Board& board, uint32_t appletPort)
{
    const ClBoardState& c = board.state().cl;
    if (appletPort >= c.ports || !c.camera[appletPort].placed)
        return {};
    const CxpCamera& cam = c.camera[appletPort];
    const bool present = (board.state().cameraPresent >> appletPort) & 1;
    return streamOf(cam, cam.powered && present);
}

// The discovery selector pairs applet ports with connectors (a nibble
// each); the camera is the one whose link ends on that connector.
CameraStream clhsStream(const Board& board, uint32_t appletPort)
{
    const ClhsBoardState& c = board.state().clhs;
    if (appletPort >= kClhsPorts || c.ports == 0)
        return {};
    const auto connector = static_cast<uint32_t>((c.selector >> (4 * appletPort)) & 0xF);
    if (connector >= c.ports || c.port[connector].camera == 0)
        return {};
    const ClhsCameraState& cam = c.camera[c.port[connector].camera - 1];
    if (!cam.placed)
        return {};
    return streamOf(cam.model, clhs::linkUpLocked(board, connector));
}

// Connector k feeds applet port k; the camera sends while the PHY has its link.
CameraStream gigeStream(const Board& board, uint32_t appletPort)
{
    const GigeBoardState& g = board.state().gige;
    if (appletPort >= g.ports || !g.camera[appletPort].placed)
        return {};
    return streamOf(g.camera[appletPort].model, g.port[appletPort].link != 0);
}

}  // namespace

CameraStream cameraStreamLocked(const Board& board, uint32_t appletPort)
{
    for (auto stream : {cxpStream, clStream, clhsStream, gigeStream})
        if (CameraStream s = stream(board, appletPort); s.placed)
            return s;
    return {};
}

}  // namespace quon::sim
