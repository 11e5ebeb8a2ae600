/*
 * Carries control packets between the host and the simulated cameras and keeps the registers of
 * the CoaXPress board core. Commands arrive word by word through commandWord or whole through
 * sendQueueWriteLocked, and both meet in toCamera, which lets the camera act. The answers pass
 * through schedule, wait in an outbox sorted by due time, and deliver puts them into the
 * acknowledge ring or the receive queue. No timer runs here: waiting answers move when
 * deliverDueLocked is called. Functions named Locked, and the helpers below, expect the board's
 * lock to be held already.
 */
#include "CxpCore.h"

#include "CameraStream.h"
#include "CxpCamera.h"
#include "Dma.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quon::sim::cxp {
namespace {

// Both flags lie above the 32 data bits, so no data word can be mistaken for them.
constexpr uint64_t kAckEmpty = 1ull << 33;  // acknowledge register: nothing to read
constexpr uint64_t kAckEnd = 1ull << 32;    // acknowledge register: end of packet
constexpr uint64_t kStatusLocked = 1ull << 48;
constexpr uint64_t kStatusReady = 1ull << 49;
// Markers stand in the upper half of a value written to the command register. Any other upper half
// means that the lower half is a word of the packet.
constexpr uint32_t kStartMarker = 1, kEndMarker = 3;
constexpr uint32_t kTypeCommand = 0x02020202, kTypeTaggedCommand = 0x05050505;
constexpr uint32_t kDescriptorTagged = 1u << 21;
// Four bits per applet port name the connector it talks to; here each port names its own number.
constexpr uint32_t kIdentityPortMap[2] = {0x76543210u, 0x76543210u};

// Rates of the transceiver codes: set-bit-rate (cores 3 and 6) and downlink
// (core 10) registers count up from 1250 Mbit/s.
constexpr uint32_t kRateOfCode[] = {1250, 2500, 3125, 5000, 6250, 10000, 12500};

CxpBoardState& cxpOf(Board& board)
{
    return board.state().cxp;
}

uint64_t portMask(const CxpBoardState& c)
{
    // Four connectors give 0xF.
    return (1ull << c.ports) - 1;
}

bool linkUp(const Board& board, const CxpBoardState& c, uint32_t port)
{
    if (port >= kCxpPorts)
        return false;
    // Taken only after the bound check above, which keeps the index inside the array.
    const CxpCamera& cam = c.camera[port];
    // Both ends must run at the same rate, so a change on one side drops the link until the other
    // follows. The test for 0 matters after initialisation, when the board's rate is 0 and would
    // otherwise match a camera that has no rate.
    return port < c.ports && cam.placed && cam.powered && ((board.state().cameraPresent >> port) & 1)
        && c.port[port].power && cam.rate != 0 && cam.rate == c.port[port].downlinkRate;
}

void applyPower(Board& board, uint32_t port)
{
    CxpBoardState& c = cxpOf(board);
    CxpCamera& cam = c.camera[port];
    // The camera runs only with both supply and presence, so cutting the power and unplugging it
    // end in the same powerDown.
    if (c.port[port].power && ((board.state().cameraPresent >> port) & 1))
        powerUp(cam);
    else
        powerDown(cam);
}

void pushQueue(Board& board, DataQueue& q, const uint32_t* words, uint32_t count)
{
    // Takes what fits and counts the rest: with room for 3 of 5 words, 3 are stored and lostWords
    // grows by 2. Since count never passes kQueueWords here, the subtraction cannot wrap.
    const uint32_t n = std::min(kQueueWords - q.count, count);
    for (uint32_t i = 0; i < n; ++i)
        q.words[(q.head + q.count + i) % kQueueWords] = words[i];
    q.count += n;
    q.lostWords += count - n;
    board.broadcastChanged();
}

void deliver(Board& board, const CxpOutgoing& out)
{
    CxpBoardState& c = cxpOf(board);
    if (out.viaQueue) {
        // The camera-control core checks the link CRC itself and drops a
        // damaged acknowledge; the host sees a word count and the words.
        if (out.corrupt)
            return;
        // The word count goes in front so that the reader can tell where this acknowledge ends and
        // the next begins.
        const uint32_t header = out.count;
        pushQueue(board, c.port[out.boardPort].receive, &header, 1);
        pushQueue(board, c.port[out.boardPort].receive, out.words, out.count);
        return;
    }
    // The acknowledge returns to the applet port that sent the command, which the port map may
    // have led to a connector with another number.
    CxpBoardPort& p = c.port[out.appletPort];
    auto push = [&](uint64_t v) {
        // Words that find the ring full are dropped without being counted.
        if (p.ackCount < std::size(p.ackWords))
            p.ackWords[(p.ackHead + p.ackCount++) % std::size(p.ackWords)] = v;
    };
    for (uint32_t i = 0; i < out.count; ++i)
        push(out.words[i]);
    const uint32_t crc = crc32Words(out.words, out.count);
    // Damage is shown by one flipped bit in the CRC; the words themselves arrive unchanged, and
    // the host finds the mismatch when it checks them.
    push(out.corrupt ? crc ^ 0x00010000u : crc);
    push(kAckEnd);
}

void schedule(Board& board, CxpOutgoing out)
{
    CxpBoardState& c = cxpOf(board);
    // The direct way is open only while nothing waits. Otherwise the answer has to go through the
    // outbox, so that it does not overtake one that is due earlier or at the same time.
    if (out.dueNs <= monotonicNs() && c.outgoing == 0) {
        deliver(board, out);
        return;
    }
    if (c.outgoing == kCxpOutbox) {  // full: the oldest goes out now
        deliver(board, c.outbox[0]);
        // This frees the last slot, without which the insertion below would move an entry past the
        // end of the outbox.
        std::memmove(&c.outbox[0], &c.outbox[1], sizeof(CxpOutgoing) * (kCxpOutbox - 1));
        --c.outgoing;
    }
    // Kept in the order they become due; equal times keep the order they came in.
    uint32_t at = c.outgoing;
    // With due times 10, 20 and 30 waiting, a new 20 starts at position 3, passes the 30 and stops
    // at 2, behind the older 20.
    while (at > 0 && c.outbox[at - 1].dueNs > out.dueNs)
        --at;
    std::memmove(&c.outbox[at + 1], &c.outbox[at], sizeof(CxpOutgoing) * (c.outgoing - at));
    c.outbox[at] = out;
    ++c.outgoing;
    // The new entry may be due already and have been queued only because others were waiting.
    deliverDueLocked(board);
}

// The camera acts on a command packet; an acquisition it starts or ends is
// stamped and wakes the channels that wait for its frames.
Answer runCommand(Board& board, CxpCamera& cam, const uint32_t* words, uint32_t count, bool tagged, bool crcOk)
{
    Answer a;
    cameraRequestLocked(board, cam, [&] { a = handleCommand(cam, words, count, tagged, crcOk); });
    return a;
}

bool cameraListens(const Board& board, const CxpBoardState& c, uint32_t boardPort)
{
    const CxpCamera& cam = c.camera[boardPort];
    // The same conditions as linkUp but without the rates: a command reaches the camera even when
    // the board could not receive the answer.
    return cam.placed && cam.powered && ((board.state().cameraPresent >> boardPort) & 1) && c.port[boardPort].power;
}

// A command packet reaches the camera of a connector: words after the packet
// type, with what the link did to it.
void toCamera(Board& board, uint32_t boardPort, uint32_t appletPort, bool viaQueue, const uint32_t* words,
              uint32_t count, bool tagged, bool crcOk, uint32_t timeoutMs = QUON_SIM_CXP_NO_TIMEOUT)
{
    CxpBoardState& c = cxpOf(board);
    if (boardPort >= c.ports)
        return;
    CxpCamera& cam = c.camera[boardPort];
    if (!cameraListens(board, c, boardPort))
        return;
    if (cam.corruptCommands) {
        if (cam.corruptCommands != UINT32_MAX)
            --cam.corruptCommands;
        crcOk = false;
    }
    // The camera's own code logs the packet but is not given the timeout, so it is filled in
    // afterwards. If the counter did not move, nothing was logged, and the write would land on the
    // entry of an earlier packet.
    const uint64_t before = cam.received;
    const Answer a = runCommand(board, cam, words, count, tagged, crcOk);
    if (cam.received != before)
        cam.log[(cam.received - 1) % kCxpReceivedLog].timeoutMs = timeoutMs;
    // The link is tested after the command has run, because the command itself may have changed
    // the camera's rate. The command then keeps its effect although its acknowledge is lost.
    if (!a.answered || !linkUp(board, c, boardPort))
        return;  // no answer, or it leaves on a link the board does not receive
    bool corrupt = false;
    if (cam.corruptAcks) {
        if (cam.corruptAcks != UINT32_MAX)
            --cam.corruptAcks;
        corrupt = true;
    }
    const uint64_t now = monotonicNs();
    auto send = [&](const std::vector<uint32_t>& w, uint64_t due, bool damaged) {
        CxpOutgoing out{};
        out.dueNs = due;
        out.boardPort = boardPort;
        out.appletPort = appletPort;
        out.viaQueue = viaQueue ? 1 : 0;
        out.corrupt = damaged ? 1 : 0;
        // Cut to the fixed array in CxpOutgoing, so the copy below cannot run past it.
        out.count = static_cast<uint32_t>(std::min<size_t>(w.size(), kCxpPacketWords));
        std::memcpy(out.words, w.data(), 4 * out.count);
        schedule(board, out);
    };
    // A pending acknowledge goes out undamaged; the corruption counted above applies to the final
    // one. It is scheduled first, so it stays in front even when the delay is 0.
    if (!a.pending.empty())
        send(a.pending, now, false);
    // The product needs 64 bits: 5000 ms are 5000000000 ns, more than 32 bits hold.
    send(a.words, now + uint64_t{a.delayMs} * 1000000, corrupt);
}

uint32_t boardPortOfApplet(const CxpBoardState& c, uint32_t appletPort)
{
    // A map that ends in 0x01 crosses the first two: applet port 0 goes to connector 1 and port 1
    // to connector 0. The result can be as high as 15, and toCamera drops numbers the board does
    // not have.
    return static_cast<uint32_t>((c.portMap >> (4 * appletPort)) & 0xF);
}

// Register core: one 64-bit value written to the command register of an applet port.
void commandWord(Board& board, uint32_t appletPort, uint64_t value)
{
    // A packet is a start marker, its words and an end marker, one register write each. The words
    // collect in the port's buffer and nothing is sent before the end marker.
    CxpBoardState& c = cxpOf(board);
    CxpBoardPort& p = c.port[appletPort];
    const uint32_t marker = static_cast<uint32_t>(value >> 32);
    if (marker == kStartMarker) {
        p.txOpen = 1;
        p.txCount = 0;
        // Cleared at the start and set at the end, so the host can poll this bit for each packet.
        c.packetSent &= ~(1ull << appletPort);
        return;
    }
    // Words and end markers outside a packet are ignored.
    if (!p.txOpen)
        return;
    if (marker != kEndMarker) {
        if (p.txCount < std::size(p.txWords))
            p.txWords[p.txCount] = static_cast<uint32_t>(value);
        // Counts on past the end of the buffer, so that a packet that is too long is recognised at
        // the end marker and dropped instead of being sent cut short.
        ++p.txCount;
        return;
    }
    p.txOpen = 0;
    // Set before the packet is examined: the bit says that it left, not that it was well formed or
    // reached a camera.
    c.packetSent |= 1ull << appletPort;
    // Packet type, the words, the CRC word.
    if (p.txCount < 3 || p.txCount > std::size(p.txWords))
        return;
    const uint32_t type = p.txWords[0];
    if (type != kTypeCommand && type != kTypeTaggedCommand)
        return;
    // Of 4 words, the first is the type and the last the CRC, which leaves a body of 2 at indexes
    // 1 and 2. The CRC does not cover the type. A mismatch does not stop the packet; the camera is
    // told of it through crcOk.
    const uint32_t body = p.txCount - 2;
    const bool crcOk = crc32Words(p.txWords + 1, body) == p.txWords[p.txCount - 1];
    toCamera(board, boardPortOfApplet(c, appletPort), appletPort, false, p.txWords + 1, body,
             type == kTypeTaggedCommand, crcOk);
}

uint64_t popAck(Board& board, uint32_t appletPort)
{
    // Without this a host that only polls this register would not see a delayed acknowledge. Each
    // successful read removes one entry from the ring.
    deliverDueLocked(board);
    CxpBoardPort& p = cxpOf(board).port[appletPort];
    if (!p.ackCount)
        return kAckEmpty;
    const uint64_t v = p.ackWords[p.ackHead];
    p.ackHead = (p.ackHead + 1) % std::size(p.ackWords);
    --p.ackCount;
    return v;
}

// Transceiver configuration pairs that select a downlink rate (cores 1 and 2).
void drpWrite(CxpBoardPort& p, uint64_t value)
{
    const uint32_t address = static_cast<uint32_t>(p.drpAddress);
    const uint32_t v = static_cast<uint32_t>(value);
    // One write selects the rate here; a value that is not in the table leaves the rate as it was.
    if (address == 0x1b) {  // core 1
        static const std::pair<uint32_t, uint32_t> rates[] = {
            {0x78c0, 1250}, {0x38c0, 2500}, {0x78c6, 3125}, {0x38c4, 5000}, {0x38c6, 6250}};
        for (const auto& [code, rate] : rates)
            if (code == v)
                p.downlinkRate = rate;
    } else if (address == 0xa9) {  // core 2: the rate class, refined by 0x5e
        // Only remembered; the rate changes when 0x5e is written, so this write has to come first.
        // 0x1040 followed by 0x1083 gives 6250, and 0x1040 followed by any other value gives 5000.
        p.drpRateWord = v;
    } else if (address == 0x5e) {
        const bool odd = v == 0x1083;
        switch (p.drpRateWord) {
        case 0x1010: p.downlinkRate = 1250; break;
        case 0x1020: p.downlinkRate = odd ? 3125 : 2500; break;
        case 0x1040: p.downlinkRate = odd ? 6250 : 5000; break;
        default: break;
        }
    }
}

void setRateCode(CxpBoardPort& p, uint64_t code)
{
    // The full 64-bit code is compared before it is used as an index. Code 3 selects 5000, and
    // codes past the table change nothing.
    if (code < std::size(kRateOfCode))
        p.downlinkRate = kRateOfCode[code];
}

uint64_t notInTable(Board& board, uint32_t port)
{
    CxpBoardState& c = cxpOf(board);
    CxpBoardPort& p = c.port[port];
    // Reading moves the counter. With the link up it grows by linkErrorsPerRead, so it stands
    // still when that is 0.
    if (linkUp(board, c, port)) {
        // A clean link, unless a test makes errors arrive while it is up.
        p.linkErrors = (p.linkErrors + p.linkErrorsPerRead) & 0xFFFFFF;
        return p.linkErrors;
    }
    // Errors from the time with a link are forgotten, so the next lock starts from 0. Without a
    // link successive reads go 37, 74, 111, and the 24-bit mask keeps them clear of the flag bits
    // in the status register.
    p.linkErrors = 0;
    p.notInTable = (p.notInTable + 37) & 0xFFFFFF;  // a receiver without lock sees errors
    return p.notInTable;
}

bool portRegister(int index, uint32_t& port, uint32_t& offset)
{
    const int rel = index - QUON_SIM_CXP_PORT_BASE;
    // A negative value has to be refused before the casts below turn it into a large unsigned one.
    if (rel < 0 || rel >= static_cast<int>(QUON_SIM_CXP_PORT_STRIDE * kCxpPorts))
        return false;
    port = static_cast<uint32_t>(rel) / QUON_SIM_CXP_PORT_STRIDE;
    offset = static_cast<uint32_t>(rel) % QUON_SIM_CXP_PORT_STRIDE;
    // Offsets in the unused rest of a stride, and the two named here, are not claimed by this
    // core.
    return offset < QUON_SIM_CXP_PORT_REGS && offset != QUON_SIM_CXP_POWER_STATUS
        && offset != QUON_SIM_CXP_DISPARITY_ERROR;
}

// Whether a register index belongs to the core: per port (port, offset) or global.
bool coreRegister(int index, bool& perPort, uint32_t& port, uint32_t& offset)
{
    perPort = portRegister(index, port, offset);
    return perPort || (index >= QUON_SIM_CXP_REG_RX_RESET && index <= QUON_SIM_CXP_REG_LAST_GLOBAL);
}

}  // namespace

void initialiseLocked(Board& board)
{
    CxpBoardState& c = cxpOf(board);
    // Clearing everything also leaves the downlink rates at 0, so no link is up, and the control
    // core inactive, so controlQueue offers no queues until controlCoreReset.
    std::memset(&c, 0, sizeof c);
    const BoardConfig& cfg = board.config();
    c.ports = std::min(cfg.cxpPorts, kCxpPorts);
    c.portMap = (uint64_t{kIdentityPortMap[1]} << 32) | kIdentityPortMap[0];
    for (const CameraConfig& cam : cfg.cameras) {
        if (cam.port >= c.ports || cam.link != "cxp")
            continue;
        CameraConfig placed = cam;
        // The configuration is read-only, so the name goes into a copy. A camera without a serial
        // on connector 2 of board 0 becomes SIM0-2, which keeps cameras on different connectors
        // apart.
        if (placed.serial.empty())
            placed.serial = "SIM" + std::to_string(cfg.index) + "-" + std::to_string(cam.port);
        placeCamera(c.camera[cam.port], placed);
        // Has to be set before applyPower, which tests it and would otherwise switch the camera
        // off.
        board.state().cameraPresent |= 1u << cam.port;
        if (cam.powered) {
            c.port[cam.port].power = 1;
            c.powerEnable |= 1ull << cam.port;
            applyPower(board, cam.port);
        }
    }
}

bool registerWrite(Board& board, int index, uint64_t value)
{
    bool perPort = false;
    uint32_t port = 0, offset = 0;
    // False tells the caller that the index is not one of this core's registers; writes to
    // read-only ones are swallowed and return true.
    if (!coreRegister(index, perPort, port, offset))
        return false;
    Board::Lock lock(board);
    CxpBoardState& c = cxpOf(board);
    if (perPort) {
        CxpBoardPort& p = c.port[port];
        switch (offset) {
        case QUON_SIM_CXP_CONTROL_CORE_RESET: p.controlCoreReset = value; break;
        case QUON_SIM_CXP_TX_COMMAND: commandWord(board, port, value); break;
        case QUON_SIM_CXP_LED_WRITE: p.ledMode = value; break;
        case QUON_SIM_CXP_DRP_ADDRESS: p.drpAddress = value; break;
        case QUON_SIM_CXP_DRP_WRITE_DATA: drpWrite(p, value); break;
        case QUON_SIM_CXP_SET_BIT_RATE:
        case QUON_SIM_CXP_DOWNLINK_BIT_RATE: setRateCode(p, value); break;
        case QUON_SIM_CXP_UPLINK_BIT_RATE: p.uplinkHigh = value ? 1 : 0; break;
        default: break;  // read-only
        }
        return true;
    }
    switch (index) {
    case QUON_SIM_CXP_REG_RX_RESET: c.rxReset = value & portMask(c); break;
    case QUON_SIM_CXP_REG_DISCOVERY_SELECT_W: c.portMap = value; break;
    case QUON_SIM_CXP_REG_POWER_ENABLE_W:
        // One write sets all connectors: on a board with four, 0x5 powers 0 and 2 and cuts 1 and
        // 3.
        c.powerEnable = value & portMask(c);
        for (uint32_t i = 0; i < c.ports; ++i) {
            c.port[i].power = (c.powerEnable >> i) & 1;
            applyPower(board, i);
        }
        break;
    case QUON_SIM_CXP_REG_STREAM_PACKET_SIZE:
        // Kept in the board's general register array, from which the default case of registerRead
        // returns it.
        board.state().registers[index] = value;
        break;
    default: break;  // read-only
    }
    return true;
}

bool registerRead(Board& board, int index, uint64_t* value)
{
    bool perPort = false;
    uint32_t port = 0, offset = 0;
    if (!coreRegister(index, perPort, port, offset))
        return false;
    Board::Lock lock(board);
    CxpBoardState& c = cxpOf(board);
    if (perPort) {
        CxpBoardPort& p = c.port[port];
        switch (offset) {
        case QUON_SIM_CXP_CONTROL_CORE_RESET: *value = p.controlCoreReset; break;
        case QUON_SIM_CXP_RX_ACK: *value = popAck(board, port); break;
        case QUON_SIM_CXP_LED_WRITE:
        case QUON_SIM_CXP_LED_READ: *value = p.ledMode; break;
        case QUON_SIM_CXP_NOT_IN_TABLE: *value = notInTable(board, port); break;
        case QUON_SIM_CXP_DRP_ADDRESS: *value = p.drpAddress; break;
        // The error counter fills the low 24 bits and the flags are added above them. Reading
        // status therefore moves the counter just as reading NOT_IN_TABLE does.
        case QUON_SIM_CXP_STATUS:
            *value = notInTable(board, port) | kStatusReady | (linkUp(board, c, port) ? kStatusLocked : 0);
            break;
        case QUON_SIM_CXP_UPLINK_BIT_RATE: *value = p.uplinkHigh; break;
        default: *value = 0; break;
        }
        return true;
    }
    switch (index) {
    case QUON_SIM_CXP_REG_RX_RESET: *value = c.rxReset; break;
    // These steps take no time in the simulation, so all connectors report them as finished at
    // once.
    case QUON_SIM_CXP_REG_RX_PLL_DETECT:
    case QUON_SIM_CXP_REG_DRP_READY:
    case QUON_SIM_CXP_REG_SET_BIT_RATE_DONE: *value = portMask(c); break;
    // The complement of the reset bits, masked because it also sets the bits above the last
    // connector. With four connectors and 0x1 in reset it reads 0xE.
    case QUON_SIM_CXP_REG_RX_RESET_DONE: *value = ~c.rxReset & portMask(c); break;
    case QUON_SIM_CXP_REG_RX_STATUS: {
        uint64_t v = 0;
        // Two bits per connector: the lower for being out of reset, the upper for a working link.
        // Connector 1 alone, with both, gives 0xC.
        for (uint32_t i = 0; i < c.ports; ++i) {
            if (!((c.rxReset >> i) & 1))
                v |= 1ull << (2 * i);
            if (linkUp(board, c, i))
                v |= 1ull << (2 * i + 1);
        }
        *value = v;
        break;
    }
    case QUON_SIM_CXP_REG_PACKET_SENT: *value = c.packetSent; break;
    case QUON_SIM_CXP_REG_DISCOVERY_SELECT_W:
    case QUON_SIM_CXP_REG_DISCOVERY_SELECT_R: *value = c.portMap; break;
    case QUON_SIM_CXP_REG_POWER_ENABLE_W:
    case QUON_SIM_CXP_REG_POWER_ENABLE_R: *value = c.powerEnable; break;
    default: *value = board.state().registers[index]; break;
    }
    return true;
}

DataQueue* controlQueue(Board& board, int queue)
{
    CxpBoardState& c = cxpOf(board);
    // The flag is read atomically because this function does not take the lock. It pairs with the
    // release store in controlCoreReset.
    if (!__atomic_load_n(&c.controlCoreActive, __ATOMIC_ACQUIRE) || queue < 0
        || static_cast<uint32_t>(queue) >= 4 * c.ports)
        return nullptr;
    CxpBoardPort& p = c.port[queue / 4];
    // Each connector has four queue numbers, of which the first receives and the last sends: queue
    // 7 is the send queue of connector 1.
    switch (queue % 4) {
    case 0: return &p.receive;
    case 3: return &p.send;
    default: return nullptr;
    }
}

bool isSendQueueLocked(Board& board, int queue)
{
    const CxpBoardState& c = cxpOf(board);
    // The caller holds the lock under which controlCoreReset stores the flag, so a plain read is
    // enough here.
    return c.controlCoreActive && queue >= 0 && static_cast<uint32_t>(queue) < 4 * c.ports && queue % 4 == 3;
}

int sendQueueWriteLocked(Board& board, int queue, const uint32_t* words, uint32_t count, int timeoutMs)
{
    // The core takes a whole packet: the descriptor names the words that follow.
    if (count == 0)
        return 0;
    const uint32_t descriptor = words[0];
    const uint32_t following = descriptor & 0xFFFF;
    // The descriptor does not count itself: if it announces 5 words, 6 must be present. A short
    // packet is dropped whole and counted as lost, yet the caller is told that all its bytes were
    // taken.
    if (following + 1 > count) {
        cxpOf(board).port[queue / 4].send.lostWords += count;
        return static_cast<int>(4 * count);
    }
    const uint32_t port = static_cast<uint32_t>(queue / 4);
    ++cxpOf(board).port[port].send.transfers;
    // No CRC comes through the queue, so the packet counts as intact unless corruptCommands says
    // otherwise. The port map plays no part here: the queue's connector serves as both ports.
    toCamera(board, port, port, true, words + 1, following, (descriptor & kDescriptorTagged) != 0, true,
             static_cast<uint32_t>(timeoutMs));
    return static_cast<int>(4 * count);
}

uint64_t deliverDueLocked(Board& board)
{
    CxpBoardState& c = cxpOf(board);
    if (!c.outgoing)
        return 0;
    // The time is taken once, so the loop ends even if more entries become due while it runs.
    const uint64_t now = monotonicNs();
    uint32_t done = 0;
    while (done < c.outgoing && c.outbox[done].dueNs <= now)
        deliver(board, c.outbox[done++]);
    if (done) {
        std::memmove(&c.outbox[0], &c.outbox[done], sizeof(CxpOutgoing) * (c.outgoing - done));
        c.outgoing -= done;
    }
    // The next due time lets a waiting caller know when to come back; 0 means that nothing is
    // waiting.
    return c.outgoing ? c.outbox[0].dueNs : 0;
}

int controlCoreAvailable(Board& board)
{
    return cxpOf(board).ports ? dma::kOk : dma::kNotImplemented;
}

int controlCoreReset(Board& board)
{
    Board::Lock lock(board);
    CxpBoardState& c = cxpOf(board);
    if (!c.ports)
        return dma::kNotImplemented;
    for (uint32_t i = 0; i < c.ports; ++i) {
        c.port[i].receive.head = c.port[i].receive.count = 0;
        c.port[i].dataPathState = 3;
    }
    // Answers still on their way are dropped, those for the register path too, so a reset host
    // does not receive replies to earlier commands from the outbox.
    c.outgoing = 0;
    // Stored last, so that a thread that sees the flag in controlQueue also sees the emptied
    // queues.
    __atomic_store_n(&c.controlCoreActive, 1u, __ATOMIC_RELEASE);
    return dma::kOk;
}

int setPortMap(Board& board, uint64_t map)
{
    Board::Lock lock(board);
    CxpBoardState& c = cxpOf(board);
    if (!c.ports)
        return dma::kNotImplemented;
    c.portMap = map;
    return dma::kOk;
}

namespace {
template <typename F>
int onPort(Board& board, int port, F&& f)
{
    Board::Lock lock(board);
    CxpBoardState& c = cxpOf(board);
    // A board without connectors is told apart from a wrong connector number: the first lacks the
    // whole function.
    if (!c.ports)
        return dma::kNotImplemented;
    if (port < 0 || static_cast<uint32_t>(port) >= c.ports)
        return dma::kInvalidArgument;
    return f(c, static_cast<uint32_t>(port));
}

// A setting of a connector that the core keeps as it is given.
int setInRange(Board& board, int port, int value, int low, int high, uint32_t CxpBoardPort::*field)
{
    return onPort(board, port, [&](CxpBoardState& c, uint32_t p) {
        // Both limits are allowed values, and a refused value leaves the field unchanged.
        if (value < low || value > high)
            return dma::kInvalidArgument;
        c.port[p].*field = static_cast<uint32_t>(value);
        return dma::kOk;
    });
}
}  // namespace

int setPortPower(Board& board, int port, int state)
{
    return onPort(board, port, [&](CxpBoardState& c, uint32_t p) {
        if (state != 1 && state != 2)
            return dma::kInvalidArgument;
        // State 2 switches the supply on and 1 switches it off; applyPower then carries it over to
        // the camera.
        c.port[p].power = state == 2 ? 1 : 0;
        applyPower(board, p);
        return dma::kOk;
    });
}

int setDataPathState(Board& board, int port, int state)
{
    return setInRange(board, port, state, 2, 5, &CxpBoardPort::dataPathState);
}

int setDataPathSpeed(Board& board, int port, uint32_t megabitsPerSecond)
{
    return onPort(board, port, [&](CxpBoardState& c, uint32_t p) {
        // Only rates that have a speed code are accepted, and the test comes before either
        // direction is changed.
        if (!speedCodeOfRate(megabitsPerSecond))
            return dma::kInvalidArgument;
        // One call sets both directions: the receiver's rate and whether the
        // uplink runs at high speed.
        c.port[p].downlinkRate = megabitsPerSecond;
        // 10000 and 12500 turn the fast uplink on, 6250 and below turn it off.
        c.port[p].uplinkHigh = megabitsPerSecond >= 10000 ? 1 : 0;
        return dma::kOk;
    });
}

int setStandardVersion(Board& board, int port, int version)
{
    return setInRange(board, port, version, 2, 3, &CxpBoardPort::standardVersion);
}

int setLedState(Board& board, int port, int state)
{
    return setInRange(board, port, state, 1, 7, &CxpBoardPort::ledState);
}

int commandWriteLocked(Board& board, uint32_t port, uint32_t address, const void* data, uint32_t size)
{
    CxpBoardState& c = cxpOf(board);
    // The command word and the address take two words of the packet, which leaves kCxpPacketWords
    // - 2 for data.
    if (port >= c.ports || !cameraListens(board, c, port) || size == 0 || size > 4 * (kCxpPacketWords - 2))
        return dma::kInvalidArgument;
    // Command word (opcode 1, the size big-endian in its upper bytes), address, data.
    std::vector<uint32_t> words(2 + (size + 3) / 4, 0);
    // A size of 4 swaps to 0x04000000 and gives 0x04000001. The mask keeps the lowest byte free
    // for the opcode. The vector starts at zero, so a size of 5 takes two data words with three
    // zero bytes at the end.
    words[0] = 1u | (byteSwap(size) & 0xFFFFFF00u);
    words[1] = byteSwap(address);
    std::memcpy(words.data() + 2, data, size);
    // Only the code is used: a pending acknowledge or a delay in the answer has no effect here.
    return runCommand(board, c.camera[port], words.data(), static_cast<uint32_t>(words.size()), false, true).code;
}

bool linkUpLocked(const Board& board, uint32_t port)
{
    return linkUp(board, board.state().cxp, port);
}

void presenceChangedLocked(Board& board, uint32_t port)
{
    // The caller has to update the presence bit first, because applyPower reads it to choose
    // between power-up and power-down.
    if (port < cxpOf(board).ports)
        applyPower(board, port);
}

}  // namespace quon::sim::cxp
