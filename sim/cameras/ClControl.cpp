// The Camera Link half of the simulator's test interface.
#include "ClSerial.h"
#include "ClState.h"
#include "CxpCamera.h"
#include "Dma.h"
#include "quon_sim_cl.h"

#include <algorithm>
#include <cstring>

using namespace quon::sim;

namespace {

// Runs f on the serial channel and camera of a connector under the board's lock.
template <typename F>
int withCamera(uint32_t board, uint32_t port, F&& f)
{
    // The first port check uses the fixed limit; the second needs the lock because it reads the
    // board's own state. f also runs under that lock, and its result is returned unchanged.
    Board* b = Board::open(board);
    if (!b || port >= kClPorts)
        return dma::kInvalidArgument;
    Board::Lock lock(*b);
    ClBoardState& c = b->state().cl;
    if (port >= c.ports || !c.camera[port].placed)
        return dma::kInvalidArgument;
    return f(*b, c.port[port], c.camera[port]);
}

}  // namespace

// The next `requests` whole frames are logged but neither run nor answered. UINT32_MAX is not
// counted down, so it lasts until the faults are cleared.
extern "C" int quonSimClSilent(uint32_t board, uint32_t port, uint32_t requests)
{
    return withCamera(board, port, [&](Board&, ClSerialPort& p, CxpCamera&) {
        p.silent = requests;
        return dma::kOk;
    });
}

// The copied bytes go out ahead of each of the next `acks` acknowledges, so the host has to search
// for the preamble behind them.
extern "C" int quonSimClNoise(uint32_t board, uint32_t port, const uint8_t* bytes, size_t count, uint32_t acks)
{
    // Bounds the copy into the port's noise buffer; a null pointer passes only with a count of 0.
    if (count > kClNoiseBytes || (!bytes && count))
        return dma::kInvalidArgument;
    return withCamera(board, port, [&](Board&, ClSerialPort& p, CxpCamera&) {
        if (count)
            std::memcpy(p.noise, bytes, count);
        p.noiseCount = static_cast<uint16_t>(count);
        p.noiseAcks = acks;
        return dma::kOk;
    });
}

// Spoils the second checksum of the next `acks` acknowledges, while their header checksum stays
// valid.
extern "C" int quonSimClCorrupt(uint32_t board, uint32_t port, uint32_t acks)
{
    return withCamera(board, port, [&](Board&, ClSerialPort& p, CxpCamera&) {
        p.corruptAcks = acks;
        return dma::kOk;
    });
}

// These requests get `status` back without being run, so a write among them changes nothing in the
// camera. Pending silent requests are used up first.
extern "C" int quonSimClErrorStatus(uint32_t board, uint32_t port, uint16_t status, uint32_t requests)
{
    return withCamera(board, port, [&](Board&, ClSerialPort& p, CxpCamera&) {
        p.errorStatus = status;
        p.errorRequests = requests;
        return dma::kOk;
    });
}

// Also restarts the request log at sequence 1. The open state, both baud rates and bytes waiting
// for the host stay as they are.
extern "C" int quonSimClClearFaults(uint32_t board, uint32_t port)
{
    return withCamera(board, port, [&](Board&, ClSerialPort& p, CxpCamera&) {
        p.silent = p.corruptAcks = p.errorRequests = p.noiseAcks = 0;
        p.noiseCount = 0;
        p.received = 0;
        p.garbledBytes = 0;
        std::memset(p.log, 0, sizeof p.log);
        return dma::kOk;
    });
}

// Copies the newest entries, oldest of them first: with 10 received and max 3, sequences 8, 9 and
// 10. A null out or a refused port gives 0.
extern "C" size_t quonSimClReceived(uint32_t board, uint32_t port, QuonSimClRequest* out, size_t max)
{
    size_t copied = 0;
    withCamera(board, port, [&](Board&, ClSerialPort& p, CxpCamera&) {
        const uint64_t kept = std::min<uint64_t>(p.received, kClReceivedLog);
        const uint64_t n = std::min<uint64_t>(kept, out ? max : 0);
        for (uint64_t i = 0; i < n; ++i)
            out[i] = p.log[(p.received - n + i) % kClReceivedLog];
        copied = static_cast<size_t>(n);
        return dma::kOk;
    });
    return copied;
}

// Counts past the size of the log, so it can exceed what quonSimClReceived returns.
extern "C" uint64_t quonSimClReceivedCount(uint32_t board, uint32_t port)
{
    uint64_t count = 0;
    withCamera(board, port, [&](Board&, ClSerialPort& p, CxpCamera&) {
        count = p.received;
        return dma::kOk;
    });
    return count;
}

// Does not use withCamera, because a connector without a camera still has a link state to report.
extern "C" int quonSimClLinkState(uint32_t board, uint32_t port, QuonSimClLink* out)
{
    Board* b = Board::open(board);
    if (!b || !out || port >= kClPorts)
        return dma::kInvalidArgument;
    Board::Lock lock(*b);
    const BoardState& st = b->state();
    if (port >= st.cl.ports)
        return dma::kInvalidArgument;
    const ClSerialPort& p = st.cl.port[port];
    *out = QuonSimClLink{};
    out->cameraPlaced = st.cl.camera[port].placed;
    out->cameraPresent = (st.cameraPresent >> port) & 1;
    out->serialOpen = p.open;
    out->boardRate = p.boardRate;
    out->cameraRate = p.cameraRate;
    out->supportedRates = p.supportedRates;
    out->garbledBytes = p.garbledBytes;
    return dma::kOk;
}

// Goes straight to the model's memory: no frame is built, so the log, the faults and the baud
// rates play no part.
extern "C" int quonSimClReadCamera(uint32_t board, uint32_t port, uint64_t address, void* buffer, size_t size)
{
    if (!buffer && size)
        return dma::kInvalidArgument;
    return withCamera(board, port, [&](Board&, ClSerialPort&, CxpCamera& cam) {
        return cxp::peek(cam, address, buffer, size) ? dma::kOk : dma::kInvalidArgument;
    });
}

// Only the model's memory is handed over, so writing the current-rate register here leaves the
// port's cameraRate alone.
extern "C" int quonSimClWriteCamera(uint32_t board, uint32_t port, uint64_t address, const void* data, size_t size)
{
    if (!data && size)
        return dma::kInvalidArgument;
    return withCamera(board, port, [&](Board&, ClSerialPort&, CxpCamera& cam) {
        return cxp::poke(cam, address, data, size) ? dma::kOk : dma::kInvalidArgument;
    });
}
