/*
 * Models the GigE ports of a board behind its register interface. Register writes collect bytes in
 * a port's tx buffer until a completion write records the frame in the sent ring and, when the
 * port has link and is not external, hands it to the port's camera; the answers go into the port's
 * data queue. A second group of registers reaches the PHY arrays over MDIO. All of it works on the
 * shared GigeBoardState: functions ending in Locked expect the caller to hold the board lock,
 * while registerWrite and registerRead take it themselves. Until initialiseLocked has set a port
 * count, both refuse each index.
 */
#include "GigeBoard.h"

#include "BoardConfig.h"
#include "CameraStream.h"
#include "CxpCamera.h"
#include "GigeCamera.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

namespace quon::sim::gige {
namespace {

constexpr uint16_t kPhyLinkUp1000 = 0xAC00;  // speed 1000 (bits 15-14 = 2), duplex, resolved, link
constexpr uint16_t kControlReset = 0x8000;

GigeBoardState& gigeOf(Board& board) { return board.state().gige; }

uint64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// Registers 17 and 1 are derived from the link field, so code that changes link has to call this
// afterwards or the PHY reports the old state.
void updatePhyLink(GigePort& p)
{
    p.phy[17] = p.link ? kPhyLinkUp1000 : 0x0000;
    p.phy[1] = static_cast<uint16_t>(p.link ? 0x796D : 0x7949);
}

// The frame the transceiver sends: into the record, then onto the wire.
void sendFrameLocked(Board& board, uint32_t port)
{
    GigeBoardState& g = gigeOf(board);
    GigePort& p = g.port[port];
    const uint32_t length = std::min<uint32_t>(p.txCount, QUON_SIM_GIGE_MAX_FRAME);
    // Cleared before the empty check and after length is taken, so the next frame starts from
    // zero. The bytes in tx stay valid for the copy and the camera below.
    p.txCount = 0;
    if (length == 0)
        return;
    ++p.sent;
    // The sequence starts at 1, so frame 1 lands in slot 0 and frame 65 overwrites it.
    QuonSimGigeFrame& rec = p.ring[(p.sent - 1) % kGigeSentRing];
    rec.sequence = p.sent;
    rec.timeNs = nowNs();
    rec.length = length;
    std::memcpy(rec.bytes, p.tx, length);
    // The record above is kept even when the frame goes no further: an external port or one
    // without link has no camera answering here.
    if (p.external || !p.link)
        return;
    GigeCamera& cam = g.camera[port];
    std::vector<std::vector<uint8_t>> answers;
    // The lambda captures locals by reference, so it has to run before this call returns. Answers
    // are queued afterwards, in the order handleFrame gave them.
    cameraRequestLocked(board, cam.model, [&] { answers = handleFrame(cam, p.tx, length, rec.timeNs); });
    for (const auto& answer : answers)
        receiveFrameLocked(board, port, answer.data(), answer.size());
}

// The range covers kGigePorts ports, not the board's own count. Offsets in the unused tail of a
// stride are refused, but port and offset are already set by then, so use them only when the
// result is true.
bool portRegister(int index, uint32_t& port, uint32_t& offset)
{
    if (index < QUON_SIM_GIGE_PORT_BASE || index >= static_cast<int>(QUON_SIM_GIGE_PORT_REG(kGigePorts, 0)))
        return false;
    port = (index - QUON_SIM_GIGE_PORT_BASE) / QUON_SIM_GIGE_PORT_STRIDE;
    offset = (index - QUON_SIM_GIGE_PORT_BASE) % QUON_SIM_GIGE_PORT_STRIDE;
    return offset < QUON_SIM_GIGE_PORT_REGS;
}

// Only a GigE board has these registers; elsewhere the numbers are the
// design's plain registers.
bool gigeRegister(Board& board, int index, bool& perPort, uint32_t& port, uint32_t& offset)
{
    if (gigeOf(board).ports == 0)
        return false;
    perPort = portRegister(index, port, offset);
    return perPort || (index >= QUON_SIM_GIGE_REG_MDIO_PHY_ADDR && index <= QUON_SIM_GIGE_REG_RESET);
}

// The MDIO PHY address is the port number. Null means nobody answers at that address or register:
// a read then yields 0xFFFF and a write is dropped.
uint16_t* phyRegister(GigeBoardState& g, uint32_t reg)
{
    const uint64_t phy = g.mdioPhyAddr;
    if (phy >= g.ports || phy >= kGigePorts || reg >= 32)
        return nullptr;
    GigePort& p = g.port[phy];
    // Registers 30 reach the extended register page that register 29 selects.
    if (reg == 30)
        return &p.phyExt[p.phy[29] & 0xFF];
    return &p.phy[reg];
}

}  // namespace

uint32_t gigePortsOfType(uint32_t type)
{
    switch (type) {
    case 2662: case 2663: case 2897: case 2898: case 2899: return 2;
    case 2913: case 3650: case 3652: return 4;
    default: return 0;
    }
}

bool gigeHasPhy(uint32_t type) { return type == 3650 || type == 3652; }

void initialiseLocked(Board& board)
{
    GigeBoardState& g = gigeOf(board);
    // Wipes counters, sent rings and cameras along with the registers, so the state must stay
    // plain data that can be cleared bytewise.
    std::memset(&g, 0, sizeof g);
    const BoardConfig& cfg = board.config();
    g.ports = std::min(cfg.gigePorts, kGigePorts);
    g.hasPhy = gigeHasPhy(cfg.type) ? 1 : 0;
    for (uint32_t i = 0; i < kGigePorts; ++i) {
        GigePort& p = g.port[i];
        p.phy[0] = 0x1140;
        p.phy[2] = 0x0141;  // Marvell's identifier
        p.phy[3] = 0x0DD1;
    }
    for (const CameraConfig& cam : cfg.cameras) {
        if (cam.link != "gige" || cam.port >= g.ports)
            continue;
        CameraConfig placed = cam;
        // An unnamed camera gets a serial built from board and port, such as SIMGEV0-1 for port 1
        // of board 0.
        if (placed.serial.empty())
            placed.serial = "SIMGEV" + std::to_string(cfg.index) + "-" + std::to_string(cam.port);
        // A model equal to the configuration's default counts as not chosen, even if it was
        // written out explicitly.
        if (placed.model == CameraConfig{}.model)
            placed.model = "SimCam GigE";
        placeCamera(g.camera[cam.port], placed, cfg.index, cam.port);
        g.port[cam.port].link = 1;
        board.state().cameraPresent |= 1u << cam.port;
    }
    // Runs after the cameras are placed, and over all ports, so that those without a camera report
    // link down.
    for (auto& p : g.port)
        updatePhyLink(p);
}

void setLinkLocked(Board& board, uint32_t port, bool up)
{
    GigeBoardState& g = gigeOf(board);
    if (port >= g.ports)
        return;
    g.port[port].link = up ? 1 : 0;
    updatePhyLink(g.port[port]);
}

void presenceChangedLocked(Board& board, uint32_t port)
{
    GigeBoardState& g = gigeOf(board);
    // The presence bit must be updated before this call. A port without a placed GigE camera keeps
    // its link, whatever the bit says.
    if (port < g.ports && g.camera[port].placed)
        setLinkLocked(board, port, (board.state().cameraPresent >> port) & 1);
}

void receiveFrameLocked(Board& board, uint32_t port, const uint8_t* frame, size_t length)
{
    // The 4 bytes held back are for the check sequence. A 42-byte answer is padded to 60, grows to
    // 64 with the check sequence and takes 33 queue words: the byte count 64, then 32 data words.
    if (port >= kGigePorts || length == 0 || length > QUON_SIM_GIGE_MAX_FRAME - 4)
        return;
    // Padded to the Ethernet minimum, then the frame check sequence.
    std::vector<uint8_t> bytes(frame, frame + length);
    if (bytes.size() < 60)
        bytes.resize(60, 0);
    const uint32_t fcs = cxp::crc32Bytes(bytes.data(), bytes.size()) ^ 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(fcs >> (8 * i)));
    if (bytes.size() % 2)
        bytes.push_back(0);
    // The queue word count, then two frame bytes per word, the last marked.
    const uint32_t words = static_cast<uint32_t>(bytes.size() / 2);
    DataQueue& q = board.state().queues[port];
    // A frame is queued whole or not at all, since a partial one would leave the reader without an
    // end mark. The lost count includes the length word.
    if (kQueueWords - q.count < words + 1) {
        q.lostWords += words + 1;
        return;
    }
    auto push = [&](uint32_t w) {
        q.words[(q.head + q.count) % kQueueWords] = w;
        ++q.count;
    };
    push(static_cast<uint32_t>(bytes.size()));
    // The earlier byte sits in the low half: 0x12, 0x34 become 0x3412, or 0x13412 as the last
    // word.
    for (uint32_t i = 0; i < words; ++i)
        push(uint32_t{bytes[2 * i]} | uint32_t{bytes[2 * i + 1]} << 8 | (i + 1 == words ? 0x10000u : 0u));
    ++gigeOf(board).port[port].recvPackets;
    board.broadcastChanged();
}

bool registerWrite(Board& board, int index, uint64_t value)
{
    bool perPort = false;
    uint32_t port = 0, offset = 0;
    if (!gigeRegister(board, index, perPort, port, offset))
        return false;
    Board::Lock lock(board);
    GigeBoardState& g = gigeOf(board);
    if (perPort) {
        GigePort& p = g.port[port];
        switch (offset) {
        case QUON_SIM_GIGE_BUFFER_RESET: p.txCount = 0; break;
        case QUON_SIM_GIGE_WRITE_DATA:
            // Each write adds two bytes, low byte first. Writes beyond the maximum are ignored, so
            // an overlong frame is cut rather than refused.
            if (p.txCount + 2 <= QUON_SIM_GIGE_MAX_FRAME) {
                p.tx[p.txCount] = static_cast<uint8_t>(value);
                p.tx[p.txCount + 1] = static_cast<uint8_t>(value >> 8);
                p.txCount += 2;
            }
            break;
        case QUON_SIM_GIGE_WRITE_COMPLETE: sendFrameLocked(board, port); break;
        // Counters and transmit status ignore writes but are still claimed, so the caller does not
        // treat them as plain registers.
        case QUON_SIM_GIGE_RECV_ERRORS: case QUON_SIM_GIGE_RECV_PACKETS: case QUON_SIM_GIGE_TX_ACTIVE: break;
        default: p.regs[offset] = value; break;
        }
        return true;
    }
    g.globalRegs[index - QUON_SIM_GIGE_REG_MDIO_PHY_ADDR] = value;
    switch (index) {
    case QUON_SIM_GIGE_REG_MDIO_PHY_ADDR: g.mdioPhyAddr = value; break;
    case QUON_SIM_GIGE_REG_MDIO_REG_ADDR: g.mdioRegAddr = value & 0xFF; break;
    case QUON_SIM_GIGE_REG_MDIO_RD:
        // This register also carries the data for a PHY write: store the value here, then write 0
        // to the MDIO_WR register. Storing 0 as data starts a read too, which only replaces
        // mdioRead.
        g.mdioData = value & 0xFFFF;
        // 0 written here starts a read of the selected register.
        if (value == 0) {
            const uint16_t* r = phyRegister(g, static_cast<uint32_t>(g.mdioRegAddr));
            g.mdioRead = r ? *r : 0xFFFF;
        }
        break;
    case QUON_SIM_GIGE_REG_MDIO_WR:
        // Uses the PHY address, register address and data set by earlier writes. Writing 0x9140 to
        // register 0 stores 0x1140, the reset bit already cleared.
        if (value == 0)
            if (uint16_t* r = phyRegister(g, static_cast<uint32_t>(g.mdioRegAddr))) {
                // A software reset completes at once in the model.
                *r = static_cast<uint16_t>(g.mdioRegAddr == 0 ? g.mdioData & ~kControlReset : g.mdioData);
                // The link status cannot be overwritten over MDIO: both registers are rebuilt from
                // the port's link. A non-null register has already proved the PHY address to be a
                // valid port.
                if (g.mdioRegAddr == 17 || g.mdioRegAddr == 1)
                    updatePhyLink(g.port[g.mdioPhyAddr]);
            }
        break;
    default: break;
    }
    return true;
}

// Sets value only when it returns true. MDIO_READ gives the result latched by the last read
// command, not the PHY register's present content.
bool registerRead(Board& board, int index, uint64_t* value)
{
    bool perPort = false;
    uint32_t port = 0, offset = 0;
    if (!gigeRegister(board, index, perPort, port, offset))
        return false;
    Board::Lock lock(board);
    GigeBoardState& g = gigeOf(board);
    if (perPort) {
        const GigePort& p = g.port[port];
        switch (offset) {
        // A frame is sent entirely within the WRITE_COMPLETE write, under the board lock, so no
        // reader finds one in progress.
        case QUON_SIM_GIGE_TX_ACTIVE: *value = 0; break;
        case QUON_SIM_GIGE_RECV_ERRORS: *value = p.recvErrors; break;
        case QUON_SIM_GIGE_RECV_PACKETS: *value = p.recvPackets; break;
        default: *value = p.regs[offset]; break;
        }
        return true;
    }
    *value = index == QUON_SIM_GIGE_REG_MDIO_READ ? g.mdioRead : g.globalRegs[index - QUON_SIM_GIGE_REG_MDIO_PHY_ADDR];
    return true;
}

}  // namespace quon::sim::gige
