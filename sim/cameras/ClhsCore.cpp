/*
 * Answers the host's accesses to the Camera Link HS registers of a simulated board. registerWrite
 * gathers words in a channel's transmit buffer; the send command hands them to the camera whose
 * link ends on the port the discovery selector pairs with that channel. The acknowledges queue in
 * the sending channel until registerRead gives them out word by word. Both entry points take the
 * board lock and refresh the link states before they touch a register, so counters and status bits
 * follow links that came or went. initialiseLocked has to run first, because the port checks rest
 * on the count it sets.
 */
#include "ClhsCore.h"

#include "CameraStream.h"
#include "ClhsCamera.h"

#include <algorithm>
#include <cstring>

namespace quon::sim::clhs {
namespace {

// Nibble k holds k, so until the host writes the selector each channel is paired with the port of
// its own number.
constexpr uint64_t kIdentitySelector = 0x7654321076543210ull;
// The flag lies above the 32 data bits, so a received word of zero reads as 0x100000000 while an
// empty queue reads as 0.
constexpr uint64_t kRxWordValid = 1ull << 32;
constexpr uint64_t kRxAckComplete = 1u << 0;
constexpr uint64_t kRxWordsLeft = 1u << 7;
constexpr uint64_t kRxError = 1u << 24;
constexpr uint64_t kTxFull = 1u << 2;
constexpr uint64_t kControlCoreCommandPortReset = 1u << 2;

ClhsBoardState& clhsOf(Board& board)
{
    return board.state().clhs;
}

bool linkUp(const Board& board, const ClhsBoardState& c, uint32_t port)
{
    // The camera field is the camera's index plus one, so 0 means no link. An out-of-range port
    // counts as down, which lets send pass on the "none" result of boardPortOf without a check of
    // its own.
    if (port >= c.ports || !c.port[port].camera)
        return false;
    const ClhsCameraState& cam = c.camera[c.port[port].camera - 1];
    return cam.placed && ((board.state().cameraPresent >> port) & 1);
}

// A link that came or went moves the packet counter of its connector.
void refreshLinks(Board& board)
{
    // Compares with the state kept at the last refresh, so a link that drops and returns between
    // two register accesses is not counted.
    ClhsBoardState& c = clhsOf(board);
    for (uint32_t p = 0; p < c.ports; ++p) {
        const uint32_t up = linkUp(board, c, p) ? 1 : 0;
        if (up != c.port[p].linkUp) {
            c.port[p].linkUp = up;
            ++c.port[p].linkChanges;
        }
    }
}

// The board port that applet port (channel) n is paired with, or ports when none.
uint32_t boardPortOf(const ClhsBoardState& c, uint32_t channel)
{
    // With two ports and selector 0x01, channel 0 gets port 1 and channel 1 gets port 0; a nibble
    // of 0xF gives 2, which means none.
    const auto p = static_cast<uint32_t>((c.selector >> (4 * channel)) & 0xF);
    return p < c.ports ? p : c.ports;
}

// Transceiver status bits 0-3 of one connector with its own status register:
// a set-up with bit 3 holds the transceiver in reset (bits 2 and 3 low), one
// with bit 2 holds its receiver (bit 2 low). Bits 4 and 5: no link.
uint64_t ownGtxStatus(const ClhsBoardState& c, uint32_t port, bool up)
{
    uint64_t v = 0xF;
    // Set-up 0x8 with a link gives 0x3; set-up 0x4 without one gives 0xB | 0x30 = 0x3B.
    const uint32_t setup = c.port[port].gtxSetup;
    if (setup & 0x8)
        v &= ~0xCull;
    if (setup & 0x4)
        v &= ~0x4ull;
    return v | (up ? 0 : 0x30);
}

// The one status register of both connectors: bit 0 is low while either
// holds its transceiver in reset (set-up bit 2); bit 1 (port 0) and bit 2
// (port 1) are low while that port's set-up has bit 2 or bit 1. No link:
// bits 3 and 5 (port 0), 4 and 6 (port 1).
uint64_t sharedGtxStatus(Board& board, const ClhsBoardState& c)
{
    // On a board with one connector, port 1 counts as set-up 0 without a link, so port 0 running
    // with its link up reads 0x57.
    const uint32_t s0 = c.port[0].gtxSetup, s1 = c.ports > 1 ? c.port[1].gtxSetup : 0;
    uint64_t v = 0;
    if (!((s0 | s1) & 0x4))
        v |= 1;
    if (!(s0 & 0x6))
        v |= 2;
    if (!(s1 & 0x6))
        v |= 4;
    if (!linkUp(board, c, 0))
        v |= 0x28;
    if (!linkUp(board, c, 1))
        v |= 0x50;
    return v;
}

void pushAck(ClhsChannel& ch, const std::vector<uint32_t>& words)
{
    // With the head at 3 and all 8 slots taken, the head moves to 4 and the new acknowledge lands
    // in slot (4 + 7) % 8 = 3. headRead starts again at 0 because the dropped acknowledge may have
    // been partly read.
    if (ch.ackCount == kClhsAcks) {  // full: the oldest is lost
        ch.ackHead = (ch.ackHead + 1) % kClhsAcks;
        --ch.ackCount;
        ch.headRead = 0;
    }
    ClhsAck& a = ch.acks[(ch.ackHead + ch.ackCount) % kClhsAcks];
    a.count = static_cast<uint32_t>(std::min<size_t>(words.size(), kClhsAckWords));
    std::memcpy(a.words, words.data(), 4 * a.count);
    ++ch.ackCount;
}

// Leaves txStuck and the event counters alone, so a forced transmit fault outlasts a command port
// reset.
void emptyCommandPort(ClhsChannel& ch)
{
    ch.txCount = ch.txOverflow = 0;
    ch.ackHead = ch.ackCount = ch.headRead = 0;
    ch.boundary = 1;
    ch.receiveError = 0;
}

// The send command: the words in the transmit buffer go to the camera link
// of the board port paired with the channel; its acknowledges come back here.
void send(Board& board, uint32_t channel)
{
    ClhsBoardState& c = clhsOf(board);
    ClhsChannel& ch = c.channel[channel];
    const uint32_t count = std::min(ch.txCount, kClhsTxWords);
    const bool overflow = ch.txOverflow != 0;
    // The words are copied out and the buffer emptied before the link is looked at, so a lost
    // request leaves nothing behind for the next one. After an overflow the whole request is
    // dropped, not sent cut short.
    std::vector<uint32_t> words(ch.txWords, ch.txWords + count);
    ch.txCount = ch.txOverflow = 0;
    const uint32_t port = boardPortOf(c, channel);
    if (overflow || !linkUp(board, c, port))
        return;  // lost on the way
    ClhsPortState& link = c.port[port];
    ClhsCameraState& cam = c.camera[link.camera - 1];
    Reply reply;
    // The handler fills reply by reference and reply is read right below, so the call has to run
    // it before returning. registerWrite already holds the board lock here.
    cameraRequestLocked(board, cam.model, [&] { reply = handleRequest(cam, link, words.data(), words.size()); });
    if (reply.receiveError)
        ch.receiveError = 1;
    for (const auto& a : reply.acks)
        pushAck(ch, a);
}

uint64_t receiveStatus(ClhsChannel& ch)
{
    // An error is reported once and by itself; acknowledges already queued stay and show from the
    // next status read on.
    if (ch.receiveError) {
        ch.receiveError = 0;
        return kRxError;
    }
    if (ch.headRead == 0 && !ch.boundary && ch.ackCount == 0)
        ch.boundary = 1;
    // The next acknowledge shows only after the host saw the end of the last
    // one, so that one collection never runs into the next acknowledge.
    if (ch.ackCount == 0 || (ch.headRead == 0 && !ch.boundary)) {
        // With two acknowledges queued, the host reads the last word of the first, gets one status
        // of 0, and sees the second at the status read after that.
        ch.boundary = 1;
        return 0;
    }
    return kRxAckComplete | (ch.headRead < ch.acks[ch.ackHead].count ? kRxWordsLeft : 0);
}

uint64_t receiveWord(ClhsChannel& ch)
{
    if (ch.ackCount == 0 || !ch.boundary)
        return 0;
    const ClhsAck& a = ch.acks[ch.ackHead];
    if (ch.headRead >= a.count)
        return 0;
    const uint64_t v = kRxWordValid | a.words[ch.headRead++];
    // The last word frees the slot and closes the boundary, so further data reads give 0 until
    // receiveStatus opens it again, even with another acknowledge waiting.
    if (ch.headRead == a.count) {
        ch.ackHead = (ch.ackHead + 1) % kClhsAcks;
        --ch.ackCount;
        ch.headRead = 0;
        ch.boundary = 0;
    }
    return v;
}

bool channelRegister(int index, uint32_t& channel, uint32_t& offset)
{
    // An index of base + stride + 3 gives channel 1, offset 3. The outputs may have changed even
    // when the result is false.
    const int rel = index - QUON_SIM_CLHS_CHANNEL_BASE;
    if (rel < 0 || rel >= static_cast<int>(QUON_SIM_CLHS_CHANNEL_STRIDE * kClhsPorts))
        return false;
    channel = static_cast<uint32_t>(rel) / QUON_SIM_CLHS_CHANNEL_STRIDE;
    offset = static_cast<uint32_t>(rel) % QUON_SIM_CLHS_CHANNEL_STRIDE;
    return offset < QUON_SIM_CLHS_CHANNEL_REGS;
}

bool coreRegister(Board& board, int index, bool& perChannel, uint32_t& channel, uint32_t& offset)
{
    if (clhsOf(board).ports == 0)
        return false;
    perChannel = channelRegister(index, channel, offset);
    return perChannel || index == QUON_SIM_CLHS_REG_GTX_STATUS || index == QUON_SIM_CLHS_REG_DISCOVERY_SELECT;
}

}  // namespace

void initialiseLocked(Board& board)
{
    ClhsBoardState& c = clhsOf(board);
    std::memset(&c, 0, sizeof c);
    const BoardConfig& cfg = board.config();
    c.ports = std::min(clhsPortsOfType(cfg.type), kClhsPorts);
    c.selector = kIdentitySelector;
    // With the boundary left at 0, an acknowledge to the first request would stay hidden behind
    // one empty status read.
    for (auto& ch : c.channel)
        ch.boundary = 1;
    for (const CameraConfig& cam : cfg.cameras) {
        if (cam.link != "clhs" || cam.port >= c.ports || cam.linkPorts.empty())
            continue;
        CameraConfig placed = cam;
        if (placed.serial.empty())
            placed.serial = "SIM" + std::to_string(cfg.index) + "-" + std::to_string(cam.port);
        ClhsCameraState& state = c.camera[cam.port];
        placeCamera(state, placed);
        state.links = static_cast<uint32_t>(std::min<size_t>(cam.linkPorts.size(), kClhsPorts));
        for (uint32_t l = 0; l < state.links; ++l) {
            const uint32_t p = cam.linkPorts[l];
            // A port already taken keeps its first camera; a later claim to it is passed over.
            if (p >= c.ports || c.port[p].camera)
                continue;
            state.ports[l] = p;
            c.port[p].camera = cam.port + 1;
            c.port[p].linkIndex = l;
            board.state().cameraPresent |= 1u << p;
        }
    }
    // Seeds the remembered state once all cameras are placed, so that the first register access
    // does not count the initial links as changes.
    for (uint32_t p = 0; p < c.ports; ++p)
        c.port[p].linkUp = linkUp(board, c, p) ? 1 : 0;
}

bool registerWrite(Board& board, int index, uint64_t value)
{
    bool perChannel = false;
    uint32_t n = 0, offset = 0;
    if (!coreRegister(board, index, perChannel, n, offset))
        return false;
    Board::Lock lock(board);
    ClhsBoardState& c = clhsOf(board);
    refreshLinks(board);
    if (!perChannel) {
        if (index == QUON_SIM_CLHS_REG_DISCOVERY_SELECT)
            c.selector = value;
        return true;
    }
    ClhsChannel& ch = c.channel[n];
    switch (offset) {
    case QUON_SIM_CLHS_GTX_SETUP:
        // Set-up and indicator belong to connector n itself and do not go through the selector.
        // For a channel past the last connector the write is accepted without effect.
        if (n < c.ports)
            c.port[n].gtxSetup = static_cast<uint32_t>(value);
        break;
    case QUON_SIM_CLHS_LED_MODE:
        if (n < c.ports)
            c.port[n].ledMode = value;
        break;
    case QUON_SIM_CLHS_CONTROL_CORE_RESET:
        ch.controlCoreReset = value;
        if (value & kControlCoreCommandPortReset) {
            ++ch.commandPortResets;
            emptyCommandPort(ch);
        }
        break;
    case QUON_SIM_CLHS_TX_REVISION: ch.txRevision = value; break;
    case QUON_SIM_CLHS_TX_DATA:
        // The 512th word still fits; the 513th is discarded and marks the request as overflowed
        // until a send, a clear or a reset.
        if (ch.txCount < kClhsTxWords)
            ch.txWords[ch.txCount++] = static_cast<uint32_t>(value);
        else
            ch.txOverflow = 1;
        break;
    case QUON_SIM_CLHS_TX_COMMAND:
        // The low four bits choose the command: 2 clears, 1 sends. While txStuck is set a send
        // does nothing and the words stay in the buffer.
        if ((value & 0xF) == 2) {
            ++ch.transmitClears;
            ch.txCount = ch.txOverflow = 0;
        } else if ((value & 0xF) == 1 && !ch.txStuck) {
            send(board, n);
        }
        break;
    default: break;  // read-only or looked up only
    }
    return true;
}

bool registerRead(Board& board, int index, uint64_t* value)
{
    bool perChannel = false;
    uint32_t n = 0, offset = 0;
    if (!coreRegister(board, index, perChannel, n, offset))
        return false;
    Board::Lock lock(board);
    ClhsBoardState& c = clhsOf(board);
    refreshLinks(board);
    if (!perChannel) {
        *value = index == QUON_SIM_CLHS_REG_DISCOVERY_SELECT ? c.selector : sharedGtxStatus(board, c);
        return true;
    }
    ClhsChannel& ch = c.channel[n];
    // Packet counter and receiver status follow the selector's pairing, whereas set-up,
    // transceiver status and indicator go by the channel number.
    const uint32_t paired = boardPortOf(c, n);
    switch (offset) {
    case QUON_SIM_CLHS_GTX_SETUP: *value = n < c.ports ? c.port[n].gtxSetup : 0; break;
    case QUON_SIM_CLHS_GTX_STATUS: *value = n < c.ports ? ownGtxStatus(c, n, linkUp(board, c, n)) : 0; break;
    case QUON_SIM_CLHS_LED_MODE: *value = n < c.ports ? c.port[n].ledMode : 0; break;
    case QUON_SIM_CLHS_PCS_PACKET_COUNTER:
        *value = paired < c.ports ? uint64_t{c.port[paired].linkChanges & 0xFF} << 16 : 0;
        break;
    case QUON_SIM_CLHS_CONTROL_CORE_RESET: *value = ch.controlCoreReset; break;
    case QUON_SIM_CLHS_TX_REVISION: *value = ch.txRevision; break;
    case QUON_SIM_CLHS_TX_STATUS: *value = ch.txStuck ? ch.txStuck : (ch.txOverflow ? kTxFull : 0); break;
    // Reading the receive status or the receive data changes the channel, so a repeated read may
    // give another value.
    case QUON_SIM_CLHS_RX_STATUS: *value = receiveStatus(ch); break;
    case QUON_SIM_CLHS_RX_DATA: *value = receiveWord(ch); break;
    case QUON_SIM_CLHS_LINK_RX_STATUS: *value = paired < c.ports && c.port[paired].linkUp ? 1 : 0; break;
    default: *value = 0; break;
    }
    return true;
}

bool linkUpLocked(const Board& board, uint32_t port)
{
    // Works from the current camera presence, not from the remembered linkUp, and counts no
    // change.
    return linkUp(board, board.state().clhs, port);
}

}  // namespace quon::sim::clhs
