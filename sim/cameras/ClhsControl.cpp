// The Camera Link HS half of the simulator's test interface.
#include "ClhsCamera.h"
#include "ClhsCore.h"
#include "Dma.h"
#include "quon_sim_clhs.h"

#include <algorithm>
#include <cstring>

using namespace quon::sim;

namespace {

// Runs f on the connector and the camera link on it, under the board's lock.
template <typename F>
int withLink(uint32_t board, uint32_t port, F&& f)
{
    Board* b = Board::open(board);
    if (!b || port >= kClhsPorts)
        return dma::kInvalidArgument;
    Board::Lock lock(*b);
    ClhsBoardState& c = b->state().clhs;
    // kClhsPorts bounds the array, c.ports the connectors this board has. link.camera is a 1-based
    // index into c.camera, 0 meaning none; on a refusal f does not run.
    if (port >= c.ports || !c.port[port].camera)
        return dma::kInvalidArgument;
    return f(*b, c, c.port[port]);
}

}  // namespace

// Replaces the count instead of adding to it, as the other fault setters do; 0 disarms the fault
// and UINT32_MAX keeps it armed. handleRequest logs a silenced request but does not execute it.
extern "C" int quonSimClhsSilent(uint32_t board, uint32_t port, uint32_t requests)
{
    return withLink(board, port, [&](Board&, ClhsBoardState&, ClhsPortState& link) {
        link.silent = requests;
        return dma::kOk;
    });
}

extern "C" int quonSimClhsPendingAck(uint32_t board, uint32_t port, uint32_t pendingAcks, uint32_t requests)
{
    // The receive side holds a few acknowledges: the final one must fit.
    if (pendingAcks >= kClhsAcks)
        return dma::kInvalidArgument;
    // pendingRequests is how many requests are affected, pendingAcks how many acknowledges go
    // ahead of each one's final answer.
    return withLink(board, port, [&](Board&, ClhsBoardState&, ClhsPortState& link) {
        link.pendingAcks = pendingAcks;
        link.pendingRequests = requests;
        return dma::kOk;
    });
}

// Affected requests are answered with this status instead of being executed, so a write leaves the
// camera's memory as it was.
extern "C" int quonSimClhsStatus(uint32_t board, uint32_t port, uint16_t status, uint32_t requests)
{
    return withLink(board, port, [&](Board&, ClhsBoardState&, ClhsPortState& link) {
        link.statusCode = status;
        link.statusRequests = requests;
        return dma::kOk;
    });
}

extern "C" int quonSimClhsWrongId(uint32_t board, uint32_t port, uint32_t requests)
{
    return withLink(board, port, [&](Board&, ClhsBoardState&, ClhsPortState& link) {
        link.wrongIdRequests = requests;
        return dma::kOk;
    });
}

// Such a request is logged but not executed; its Reply carries receiveError and no acknowledges.
extern "C" int quonSimClhsReceiveError(uint32_t board, uint32_t port, uint32_t requests)
{
    return withLink(board, port, [&](Board&, ClhsBoardState&, ClhsPortState& link) {
        link.receiveErrorRequests = requests;
        return dma::kOk;
    });
}

// Does without withLink because the transmit channel belongs to the connector and can be stuck
// with no camera there. Bits above the low three are dropped; 0 lifts the fault.
extern "C" int quonSimClhsTransmitStuck(uint32_t board, uint32_t port, uint32_t statusBits)
{
    Board* b = Board::open(board);
    if (!b || port >= kClhsPorts)
        return dma::kInvalidArgument;
    Board::Lock lock(*b);
    ClhsBoardState& c = b->state().clhs;
    if (port >= c.ports)
        return dma::kInvalidArgument;
    c.channel[port].txStuck = statusBits & 7;
    return dma::kOk;
}

extern "C" int quonSimClhsClearFaults(uint32_t board, uint32_t port)
{
    return withLink(board, port, [&](Board&, ClhsBoardState& c, ClhsPortState& link) {
        // statusCode can keep its value, as it has no effect while statusRequests is 0.
        link.silent = link.pendingAcks = link.pendingRequests = link.statusRequests = 0;
        link.wrongIdRequests = link.receiveErrorRequests = 0;
        // The next logged request starts again at slot 0 with sequence 1.
        link.received = 0;
        std::memset(link.log, 0, sizeof link.log);
        c.channel[port].txStuck = 0;
        c.channel[port].transmitClears = c.channel[port].commandPortResets = 0;
        return dma::kOk;
    });
}

// Copies the newest n entries, oldest first. In a ring of 16 with 20 received and max 3, positions
// 17, 18 and 19 wrap to slots 1, 2 and 3, holding sequences 18 to 20. A null out or a refusal by
// withLink gives 0.
extern "C" size_t quonSimClhsReceived(uint32_t board, uint32_t port, QuonSimClhsRequest* out, size_t max)
{
    size_t copied = 0;
    withLink(board, port, [&](Board&, ClhsBoardState&, ClhsPortState& link) {
        const uint64_t kept = std::min<uint64_t>(link.received, kClhsReceivedLog);
        const uint64_t n = std::min<uint64_t>(kept, out ? max : 0);
        for (uint64_t i = 0; i < n; ++i)
            out[i] = link.log[(link.received - n + i) % kClhsReceivedLog];
        copied = static_cast<size_t>(n);
        return dma::kOk;
    });
    return copied;
}

extern "C" int quonSimClhsReadCamera(uint32_t board, uint32_t port, uint64_t address, void* buffer, size_t size)
{
    if (!buffer && size)
        return dma::kInvalidArgument;
    // Goes through peek, so the read is not logged and uses up no armed fault.
    return withLink(board, port, [&](Board&, ClhsBoardState& c, ClhsPortState& link) {
        return clhs::peek(c.camera[link.camera - 1], link.linkIndex, address, buffer, size) ? dma::kOk
                                                                                            : dma::kInvalidArgument;
    });
}

// Works without a camera too, then reporting device id 0; out is written only once the arguments
// have passed.
extern "C" int quonSimClhsLinkState(uint32_t board, uint32_t port, QuonSimClhsLink* out)
{
    Board* b = Board::open(board);
    if (!b || !out || port >= kClhsPorts)
        return dma::kInvalidArgument;
    Board::Lock lock(*b);
    const ClhsBoardState& c = b->state().clhs;
    if (port >= c.ports)
        return dma::kInvalidArgument;
    const ClhsPortState& p = c.port[port];
    const ClhsChannel& ch = c.channel[port];
    *out = QuonSimClhsLink{};
    out->cameraPlaced = p.camera ? 1 : 0;
    out->linkIndex = p.linkIndex;
    out->linkUp = clhs::linkUpLocked(*b, port) ? 1 : 0;
    out->deviceId = p.camera ? c.camera[p.camera - 1].deviceId : 0;
    out->ledMode = p.ledMode;
    out->txRevision = ch.txRevision;
    out->controlCoreReset = ch.controlCoreReset;
    out->commandPortResets = ch.commandPortResets;
    out->transmitClears = ch.transmitClears;
    return dma::kOk;
}
