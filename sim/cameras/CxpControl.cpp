// The CoaXPress half of the simulator's test interface.
#include "CxpCamera.h"
#include "CxpCore.h"
#include "Dma.h"
#include "quon_sim_control.h"

#include <cstring>

using namespace quon::sim;

namespace {

// Runs f on the camera of a connector under the board's lock.
template <typename F>
int withCamera(uint32_t board, uint32_t port, F&& f)
{
    // The array bound is tested before the lock is taken. The number of connectors on this board
    // and whether a camera is placed belong to the board's state, so they are read only under the
    // lock.
    Board* b = Board::open(board);
    if (!b || port >= kCxpPorts)
        return dma::kInvalidArgument;
    Board::Lock lock(*b);
    CxpBoardState& c = b->state().cxp;
    // The port is compared with c.ports first, so a connector the board does not have is refused
    // before its camera entry is looked at.
    if (port >= c.ports || !c.camera[port].placed)
        return dma::kInvalidArgument;
    return f(*b, c, c.camera[port]);
}

}  // namespace

extern "C" int quonSimCxpSilent(uint32_t board, uint32_t port, uint32_t packets)
{
    return withCamera(board, port, [&](Board&, CxpBoardState&, CxpCamera& cam) {
        cam.silent = packets;
        return dma::kOk;
    });
}

extern "C" int quonSimCxpCorrupt(uint32_t board, uint32_t port, bool toCamera, uint32_t packets)
{
    // toCamera uses these counts up: one per command packet that reaches a listening camera, or
    // one per final acknowledge that leaves on a working link. UINT32_MAX is not counted down and
    // so lasts until it is replaced. A new call overwrites what is left of the old count, and 0
    // ends the fault.
    return withCamera(board, port, [&](Board&, CxpBoardState&, CxpCamera& cam) {
        (toCamera ? cam.corruptCommands : cam.corruptAcks) = packets;
        return dma::kOk;
    });
}

extern "C" int quonSimCxpErrorAck(uint32_t board, uint32_t port, uint8_t code, uint32_t packets)
{
    return withCamera(board, port, [&](Board&, CxpBoardState&, CxpCamera& cam) {
        cam.errorCode = code;
        cam.errorPackets = packets;
        return dma::kOk;
    });
}

extern "C" int quonSimCxpPendingAck(uint32_t board, uint32_t port, uint8_t code, uint32_t waitMs,
                                    uint32_t finalDelayMs, uint32_t packets)
{
    // Only the two codes that announce a later final acknowledge are accepted. The test comes
    // first, so a refused call leaves an earlier setting as it was.
    if (code != cxp::kAckTentative && code != cxp::kAckWait)
        return dma::kInvalidArgument;
    return withCamera(board, port, [&](Board&, CxpBoardState&, CxpCamera& cam) {
        cam.pendingCode = code;
        cam.pendingWaitMs = waitMs;
        cam.pendingDelayMs = finalDelayMs;
        cam.pendingPackets = packets;
        return dma::kOk;
    });
}

extern "C" int quonSimCxpAckDelay(uint32_t board, uint32_t port, uint32_t ms)
{
    return withCamera(board, port, [&](Board&, CxpBoardState&, CxpCamera& cam) {
        cam.ackDelayMs = ms;
        return dma::kOk;
    });
}

extern "C" int quonSimCxpLinkErrors(uint32_t board, uint32_t port, uint32_t count, uint32_t perRead)
{
    return withCamera(board, port, [&](Board&, CxpBoardState& c, CxpCamera&) {
        // The counter is 24 bits wide, as in notInTable, so 0x1000000 is stored as 0. perRead is
        // added before a read returns: a count of 5 with 2 per read shows 7 first. A read while
        // the link is down sets the count back to 0.
        c.port[port].linkErrors = count & 0xFFFFFF;
        c.port[port].linkErrorsPerRead = perRead;
        return dma::kOk;
    });
}

extern "C" int quonSimCxpClearFaults(uint32_t board, uint32_t port)
{
    return withCamera(board, port, [&](Board&, CxpBoardState& c, CxpCamera& cam) {
        // Only the packet counts go to zero here; the codes and times set with them stay stored.
        cam.silent = cam.corruptCommands = cam.corruptAcks = cam.errorPackets = cam.pendingPackets = 0;
        cam.ackDelayMs = 0;
        c.port[port].linkErrorsPerRead = 0;
        // The counter and the log are cleared together because quonSimCxpReceived works out its
        // log slots from the counter. A caller that compares counts has to take a new starting
        // value afterwards.
        cam.received = 0;
        std::memset(cam.log, 0, sizeof cam.log);
        return dma::kOk;
    });
}

extern "C" size_t quonSimCxpReceived(uint32_t board, uint32_t port, QuonSimCxpPacket* out, size_t max)
{
    size_t copied = 0;
    withCamera(board, port, [&](Board&, CxpBoardState&, CxpCamera& cam) {
        // The log is a ring, so at most its size can still be there, however high the counter is.
        // With 5 packets received, all still held, and room for 3, the loop copies entries 2, 3
        // and 4: the newest three, the oldest of them first. A null out copies nothing.
        const uint64_t kept = std::min<uint64_t>(cam.received, kCxpReceivedLog);
        const uint64_t n = std::min<uint64_t>(kept, out ? max : 0);
        for (uint64_t i = 0; i < n; ++i)
            out[i] = cam.log[(cam.received - n + i) % kCxpReceivedLog];
        copied = static_cast<size_t>(n);
        return dma::kOk;
    });
    // The status of withCamera is dropped, so a wrong board or connector gives 0, the same as a
    // camera that has received nothing.
    return copied;
}

extern "C" uint64_t quonSimCxpReceivedCount(uint32_t board, uint32_t port)
{
    uint64_t count = 0;
    withCamera(board, port, [&](Board&, CxpBoardState&, CxpCamera& cam) {
        count = cam.received;
        return dma::kOk;
    });
    return count;
}

extern "C" int quonSimCxpReadCamera(uint32_t board, uint32_t port, uint64_t address, void* buffer, size_t size)
{
    // A null buffer is accepted only together with a size of 0.
    if (!buffer && size)
        return dma::kInvalidArgument;
    return withCamera(board, port, [&](Board&, CxpBoardState&, CxpCamera& cam) {
        return cxp::peek(cam, address, buffer, size) ? dma::kOk : dma::kInvalidArgument;
    });
}

extern "C" int quonSimCxpWriteCamera(uint32_t board, uint32_t port, uint64_t address, const void* data, size_t size)
{
    if (!data && size)
        return dma::kInvalidArgument;
    return withCamera(board, port, [&](Board&, CxpBoardState&, CxpCamera& cam) {
        return cxp::poke(cam, address, data, size) ? dma::kOk : dma::kInvalidArgument;
    });
}

extern "C" int quonSimCxpCommandWrite(uint32_t board, uint32_t port, uint32_t address, const void* data,
                                      uint32_t size)
{
    if (!data)
        return dma::kInvalidArgument;
    // The result is the camera's acknowledge code, or kInvalidArgument when the command was not
    // run. This way does not pass through toCamera, so it uses up no corruption count and puts no
    // acknowledge where the host would read it.
    return withCamera(board, port, [&](Board& b, CxpBoardState&, CxpCamera&) {
        return cxp::commandWriteLocked(b, port, address, data, size);
    });
}

extern "C" int quonSimCxpLinkState(uint32_t board, uint32_t port, QuonSimCxpLink* out)
{
    // withCamera is not used here because it refuses a connector without a camera, while this call
    // reports one through cameraPlaced.
    Board* b = Board::open(board);
    if (!b || !out || port >= kCxpPorts)
        return dma::kInvalidArgument;
    Board::Lock lock(*b);
    const BoardState& st = b->state();
    const CxpBoardState& c = st.cxp;
    if (port >= c.ports)
        return dma::kInvalidArgument;
    const CxpCamera& cam = c.camera[port];
    const CxpBoardPort& p = c.port[port];
    *out = QuonSimCxpLink{};
    out->cameraPlaced = cam.placed;
    out->cameraPresent = (st.cameraPresent >> port) & 1;
    out->power = p.power;
    out->cameraPowered = cam.powered;
    out->cameraRate = cam.rate;
    out->cameraLinks = cam.links;
    out->boardRate = p.downlinkRate;
    out->uplinkHigh = p.uplinkHigh;
    // The lock state is not stored anywhere. It is worked out at each call from power, presence
    // and the two rates.
    out->locked = cxp::linkUpLocked(*b, port) ? 1 : 0;
    out->dataPathState = p.dataPathState;
    out->standardVersion = p.standardVersion;
    out->ledState = p.ledState;
    out->controlCoreReset = p.controlCoreReset;
    out->ledMode = p.ledMode;
    return dma::kOk;
}
