// The GigE half of the simulator's test interface.
#include "Dma.h"
#include "GigeBoard.h"
#include "GigeCamera.h"
#include "quon_sim_gige.h"

#include <algorithm>
#include <cstring>

using namespace quon::sim;

namespace {

// Runs f on a GigE port of the board under the board's lock.
template <typename F>
int withPort(uint32_t board, uint32_t port, bool needCamera, F&& f)
{
    Board* b = Board::open(board);
    // The port is checked against the array size before the lock is taken, which keeps the
    // indexing below in bounds; the board's own port count is read under the lock.
    if (!b || port >= kGigePorts)
        return dma::kInvalidArgument;
    Board::Lock lock(*b);
    GigeBoardState& g = b->state().gige;
    // needCamera is false for calls that act on the port alone, which also work with no camera
    // placed, and true for those that touch the camera's state.
    if (port >= g.ports || (needCamera && !g.camera[port].placed))
        return dma::kInvalidArgument;
    // The lock is held until f returns, so f may call the functions that expect it to be taken,
    // and f's result becomes the result of the call.
    return f(*b, g.port[port], g.camera[port]);
}

}  // namespace

extern "C" int quonSimGigeSetLink(uint32_t board, uint32_t port, bool up)
{
    return withPort(board, port, false, [&](Board& b, GigePort&, GigeCamera&) {
        gige::setLinkLocked(b, port, up);
        return dma::kOk;
    });
}

extern "C" int quonSimGigeSetExternal(uint32_t board, uint32_t port, bool external)
{
    return withPort(board, port, false, [&](Board&, GigePort& p, GigeCamera&) {
        p.external = external ? 1 : 0;
        return dma::kOk;
    });
}

// Frames are numbered from 1, and after is the last number the caller has already seen, 0 for
// none. The status from withPort is dropped, so a bad port gives 0 just as a port with nothing new
// does.
extern "C" size_t quonSimGigeSentFrames(uint32_t board, uint32_t port, uint64_t after, QuonSimGigeFrame* out,
                                        size_t max)
{
    size_t n = 0;
    withPort(board, port, false, [&](Board&, GigePort& p, GigeCamera&) {
        // Frames that have left the ring are skipped without notice: with a ring of 4, 10 frames
        // sent and after at 3, the copy starts at 7 instead of 4. The comparison before the
        // subtraction keeps the unsigned value from wrapping while fewer frames than the ring
        // holds were sent.
        const uint64_t first = std::max<uint64_t>(after + 1, p.sent > kGigeSentRing ? p.sent - kGigeSentRing + 1 : 1);
        // When max cuts the copy short, the newest frames are left for a later call.
        for (uint64_t s = first; s <= p.sent && n < max && out; ++s)
            out[n++] = p.ring[(s - 1) % kGigeSentRing];
        return dma::kOk;
    });
    return n;
}

extern "C" int quonSimGigeInjectFrame(uint32_t board, uint32_t port, const void* frame, uint32_t length)
{
    if (!frame)
        return dma::kInvalidArgument;
    return withPort(board, port, false, [&](Board& b, GigePort&, GigeCamera&) {
        gige::receiveFrameLocked(b, port, static_cast<const uint8_t*>(frame), length);
        return dma::kOk;
    });
}

extern "C" int quonSimGigeAddCrcErrors(uint32_t board, uint32_t port, uint32_t errors)
{
    return withPort(board, port, false, [&](Board&, GigePort& p, GigeCamera&) {
        p.recvErrors += errors;
        return dma::kOk;
    });
}

extern "C" int quonSimGvcpSilent(uint32_t board, uint32_t port, uint32_t requests)
{
    return withPort(board, port, true, [&](Board&, GigePort&, GigeCamera& c) {
        // Replaces what is left of an earlier count instead of adding to it, so 0 ends the fault.
        c.silent = requests;
        return dma::kOk;
    });
}

extern "C" int quonSimGvcpErrorStatus(uint32_t board, uint32_t port, uint16_t status, uint32_t requests)
{
    return withPort(board, port, true, [&](Board&, GigePort&, GigeCamera& c) {
        c.errorStatus = status;
        c.errorRequests = requests;
        return dma::kOk;
    });
}

extern "C" int quonSimGvcpWrongAnswer(uint32_t board, uint32_t port, uint16_t answer, uint32_t requests)
{
    return withPort(board, port, true, [&](Board&, GigePort&, GigeCamera& c) {
        c.wrongAnswer = answer;
        c.wrongRequests = requests;
        return dma::kOk;
    });
}

extern "C" int quonSimGvcpClearFaults(uint32_t board, uint32_t port)
{
    return withPort(board, port, true, [&](Board&, GigePort&, GigeCamera& c) {
        // Zeroing the counts is enough to end the faults; errorStatus and wrongAnswer keep their
        // last values.
        c.silent = c.errorRequests = c.wrongRequests = 0;
        // Log slots are derived from this count, so it is reset together with the log.
        c.received = 0;
        std::memset(c.log, 0, sizeof c.log);
        return dma::kOk;
    });
}

extern "C" size_t quonSimGvcpReceived(uint32_t board, uint32_t port, QuonSimGvcpRequest* out, size_t max)
{
    size_t n = 0;
    withPort(board, port, true, [&](Board&, GigePort&, GigeCamera& c) {
        // Here max keeps the newest requests, handed out oldest first: with a log of 8, 10
        // received and max 3, s runs from 8 to 10 and reads slots 7, 0 and 1.
        const uint64_t count = std::min<uint64_t>({c.received, kGvcpLog, max});
        for (uint64_t s = c.received - count + 1; s <= c.received && out; ++s)
            out[n++] = c.log[(s - 1) % kGvcpLog];
        return dma::kOk;
    });
    return n;
}

extern "C" uint64_t quonSimGvcpReceivedCount(uint32_t board, uint32_t port)
{
    uint64_t n = 0;
    withPort(board, port, true, [&](Board&, GigePort&, GigeCamera& c) {
        n = c.received;
        return dma::kOk;
    });
    return n;
}

extern "C" int quonSimGvcpCameraAddress(uint32_t board, uint32_t port, uint32_t* ip, uint8_t mac[6])
{
    return withPort(board, port, true, [&](Board&, GigePort&, GigeCamera& c) {
        if (ip)
            *ip = c.ip;
        if (mac)
            std::memcpy(mac, c.mac, 6);
        return dma::kOk;
    });
}

extern "C" int quonSimGvcpReadCamera(uint32_t board, uint32_t port, uint64_t address, void* buffer, size_t size)
{
    return withPort(board, port, true, [&](Board&, GigePort&, GigeCamera& c) {
        // peek takes the camera as const, so this read does not show up in the request count or
        // log.
        return buffer && gige::peek(c, address, buffer, size) ? dma::kOk : dma::kInvalidArgument;
    });
}

extern "C" int quonSimGvcpWriteCamera(uint32_t board, uint32_t port, uint64_t address, const void* data, size_t size)
{
    return withPort(board, port, true, [&](Board&, GigePort&, GigeCamera& c) {
        return data && gige::poke(c, address, data, size) ? dma::kOk : dma::kInvalidArgument;
    });
}

extern "C" int quonSimGigePhyRegister(uint32_t board, uint32_t port, uint32_t reg, uint16_t* value)
{
    return withPort(board, port, false, [&](Board&, GigePort& p, GigeCamera&) {
        // Registers 0 to 31 lie in phy and 0x100 to 0x1FF in phyExt, so 0x104 reads phyExt[4];
        // numbers between the two ranges are refused.
        if (!value || (reg >= 32 && (reg < 0x100 || reg >= 0x200)))
            return dma::kInvalidArgument;
        *value = reg < 32 ? p.phy[reg] : p.phyExt[reg - 0x100];
        return dma::kOk;
    });
}
