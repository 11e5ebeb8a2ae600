/*
 * Plays a GigE Vision camera at the level of Ethernet frames. handleFrame answers ARP requests for
 * the camera's address and passes UDP datagrams for the control port to gvcp, which logs and
 * serves one request; udpFrame wraps the acknowledge for the way back. Addresses below
 * kGigeBootstrapBytes are served from the bootstrap bytes held here, while higher ones go to the
 * CoaXPress camera model as command packets. The control owner, fault counters and request log
 * live in the GigeCamera, which placeCamera must have filled first.
 */
#include "GigeCamera.h"

#include "BigEndian.h"
#include "BoardConfig.h"
#include "CxpCamera.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace quon::sim::gige {
namespace {

constexpr uint64_t kMsNs = 1000000;

// Registers are kept big-endian, as they travel, so discovery and memory reads copy them without
// conversion.
uint32_t boot32(const GigeCamera& cam, uint32_t address) { return be32(cam.bootstrap + address); }
void setBoot32(GigeCamera& cam, uint32_t address, uint32_t v) { put32(cam.bootstrap + address, v); }
void setBootText(GigeCamera& cam, uint32_t address, size_t size, const std::string& text)
{
    // The field is cleared first and its last byte stays zero, so text always ends inside it: a
    // 16-byte field holds at most 15 characters.
    std::memset(cam.bootstrap + address, 0, size);
    std::memcpy(cam.bootstrap + address, text.data(), std::min(text.size(), size - 1));
}

// Only asked about addresses that bootstrapKnown accepts; writeRegister refuses the others
// earlier, with a different status.
bool bootstrapWritable(uint32_t address)
{
    return (address >= kUserName && address < kUserName + 16) || address == kHeartbeatTimeout
           || address == kControlChannelPrivilege || (address >= kStreamChannelPort && address < 0x0D20);
}

bool bootstrapKnown(uint32_t address)
{
    return address < 0x0100 || (address >= kFirstUrl && address < 0x0600) || address == kNetworkInterfaces
           || (address >= kMessageChannels && address < 0x0940) || address == kControlChannelPrivilege
           || (address >= kStreamChannelPort && address < 0x0D20);
}

uint16_t statusOfModelCode(uint8_t code)
{
    switch (code) {
    // Both codes count as success, for reads and writes alike.
    case 0x00: case 0x01: return 0;
    case cxp::kAckInvalidAddress: return kStatusInvalidAddress;
    case cxp::kAckReadOnly: return kStatusWriteProtect;
    case cxp::kAckWriteOnly: return kStatusAccessDenied;
    case cxp::kAckInvalidData: case cxp::kAckSizeTooLarge: case cxp::kAckIncorrectSize: return kStatusInvalidParameter;
    default: return kStatusError;
    }
}

// Memory from 0x1000 on goes to the camera model, with its access rules and
// feature checks, as one of its command packets.
uint16_t modelAccess(GigeCamera& cam, bool write, uint32_t address, uint8_t* data, uint32_t size)
{
    if (size == 0)
        return kStatusInvalidParameter;
    std::vector<uint32_t> words;
    // The operation is in the top byte and the size below it: a write of 4 bytes is 0x01000004
    // before the swap to wire order.
    words.push_back(cxp::byteSwap((write ? 1u << 24 : 0u) | size));
    words.push_back(cxp::byteSwap(address));
    if (write) {
        // The payload is filled up with zeros to whole words. Its bytes are already in wire order
        // and are not swapped.
        std::vector<uint32_t> payload((size + 3) / 4, 0);
        std::memcpy(payload.data(), data, size);
        words.insert(words.end(), payload.begin(), payload.end());
    }
    const cxp::Answer a = cxp::handleCommand(cam.model, words.data(), words.size(), false, true);
    // When the model gives no answer the host still gets one, with the general error status.
    if (!a.answered)
        return kStatusError;
    const uint16_t status = statusOfModelCode(a.code);
    // The data follows the answer's first two words. A shorter answer leaves the rest of data
    // untouched, so callers pass in zeroed memory.
    if (status == 0 && !write && a.words.size() >= 2)
        std::memcpy(data, a.words.data() + 2, std::min<size_t>(size, 4 * (a.words.size() - 2)));
    return status;
}

uint16_t readMemory(GigeCamera& cam, uint32_t address, uint8_t* out, uint32_t size)
{
    if (address < kGigeBootstrapBytes) {
        // A read that starts in the bootstrap area must also end there; it is not continued in the
        // model's memory.
        if (uint64_t{address} + size > kGigeBootstrapBytes || !bootstrapKnown(address))
            return kStatusInvalidAddress;
        std::memcpy(out, cam.bootstrap + address, size);
        return 0;
    }
    return modelAccess(cam, false, address, out, size);
}

uint16_t writeRegister(GigeCamera& cam, uint32_t address, uint32_t value, uint32_t sourceIp, uint16_t sourcePort)
{
    if (address % 4)
        return kStatusBadAlignment;
    if (address >= kGigeBootstrapBytes) {
        // The model takes bytes as they travel, so the value is turned back into big-endian order.
        uint8_t bytes[4];
        put32(bytes, value);
        return modelAccess(cam, true, address, bytes, 4);
    }
    if (!bootstrapKnown(address))
        return kStatusInvalidAddress;
    if (!bootstrapWritable(address))
        return kStatusWriteProtect;
    if (address == kControlChannelPrivilege) {
        // Either of the two low bits makes the sender the owner; clearing both gives control up.
        // Requests of other hosts do not get here while there is an owner, as gvcp refuses them
        // first.
        if (value & 0x3) {
            cam.controlOwnerIp = sourceIp;
            cam.controlOwnerPort = sourcePort;
        } else {
            cam.controlOwnerIp = 0;
        }
    }
    // Shorter timeouts are raised before they are stored, so a host that writes 100 reads back
    // 500.
    if (address == kHeartbeatTimeout && value < 500)
        value = 500;
    setBoot32(cam, address, value);
    return 0;
}

void logRequest(GigeCamera& cam, uint64_t nowNs, uint8_t flags, uint16_t command, uint16_t id, uint32_t address,
                uint32_t length)
{
    // The log is a ring: request n, counted from 1, lies in slot (n - 1) % kGvcpLog and replaces
    // the oldest entry once the ring is full.
    QuonSimGvcpRequest& r = cam.log[cam.received % kGvcpLog];
    ++cam.received;
    r = QuonSimGvcpRequest{};
    r.sequence = cam.received;
    r.timeNs = nowNs;
    r.flags = flags;
    r.command = command;
    r.requestId = id;
    r.address = address;
    r.length = length;
    // Stands until gvcp enters the outcome, and remains for a request that a silent camera
    // ignores.
    r.status = 0xFFFF;
}

// One GVCP request; the acknowledge (header and payload), or empty for none.
std::vector<uint8_t> gvcp(GigeCamera& cam, const uint8_t* req, size_t size, uint32_t sourceIp, uint16_t sourcePort,
                          uint64_t nowNs)
{
    // A request has an 8-byte header that starts with the key 0x42; anything else is dropped
    // without a log entry.
    if (size < 8 || req[0] != 0x42)
        return {};
    const uint8_t flags = req[1];
    const uint16_t command = be16(req + 2);
    const uint16_t length = be16(req + 4);
    const uint16_t id = be16(req + 6);
    const uint8_t* body = req + 8;
    // The smaller of the length named and the bytes that arrived, so loops bounded by it stay
    // inside the packet.
    const size_t bodySize = std::min<size_t>(length, size - 8);
    const uint32_t firstAddress = bodySize >= 4 ? be32(body) : 0;
    // The log shows the bytes of data meant: the count asked for in a memory read, or half the
    // body of a register write, whose entries are an address and a value. Two registers make a
    // body of 16 bytes and a logged length of 8.
    logRequest(cam, nowNs, flags, command, id, firstAddress,
               command == 0x0084 && bodySize >= 8 ? be16(body + 6)
               : command == 0x0082                ? static_cast<uint32_t>(bodySize / 2)
                                                  : static_cast<uint32_t>(bodySize));
    // logRequest has already counted this request, hence the minus one.
    QuonSimGvcpRequest& entry = cam.log[(cam.received - 1) % kGvcpLog];

    // The control channel lapses when its owner stays silent for longer than
    // the heartbeat timeout.
    if (cam.controlOwnerIp && nowNs - cam.lastOwnerRequestNs > uint64_t{boot32(cam, kHeartbeatTimeout)} * kMsNs)
        cam.controlOwnerIp = 0;
    // Checked after logging, so an ignored request can still be seen in the log. UINT32_MAX means
    // until cleared and is not counted down.
    if (cam.silent) {
        if (cam.silent != UINT32_MAX)
            --cam.silent;
        return {};
    }
    if (command != 0x0002 && cam.controlOwnerIp == sourceIp)
        cam.lastOwnerRequestNs = nowNs;

    std::vector<uint8_t> payload;
    uint16_t status = 0;
    // An acknowledge carries the command's number plus one: 0x0080 is answered by 0x0081.
    uint16_t answer = static_cast<uint16_t>(command + 1);
    const bool otherHostHolds = cam.controlOwnerIp && cam.controlOwnerIp != sourceIp;
    switch (command) {
    case 0x0002:
        payload.assign(cam.bootstrap, cam.bootstrap + kDiscoveryBytes);
        break;
    case 0x0080:
        // Stops at the first address that fails; the values read so far are dropped below. A rest
        // of fewer than 4 bytes is ignored.
        for (size_t i = 0; i + 4 <= bodySize && status == 0; i += 4) {
            uint8_t v[4] = {};
            status = be32(body + i) % 4 ? kStatusBadAlignment : readMemory(cam, be32(body + i), v, 4);
            payload.insert(payload.end(), v, v + 4);
        }
        break;
    case 0x0082: {
        uint16_t index = 0;
        // Entries are written in order up to the first failure, and those before it keep their
        // effect.
        for (size_t i = 0; i + 8 <= bodySize && status == 0; i += 8, ++index)
            status = otherHostHolds ? kStatusAccessDenied
                                    : writeRegister(cam, be32(body + i), be32(body + i + 4), sourceIp, sourcePort);
        payload = {0, 0, static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
        break;
    }
    case 0x0084: {
        const uint32_t count = bodySize >= 8 ? be16(body + 6) : 0;
        // The largest read gives an IP packet of 576 bytes: 20 + 8 for the IP and UDP headers, 8
        // for the acknowledge header, 4 for the address and 536 of data.
        if (count == 0 || count % 4 || count > 536) {
            status = kStatusInvalidParameter;
            break;
        }
        // The address comes back ahead of the data. resize zeroes the room that readMemory fills.
        payload.resize(4 + count);
        put32(payload.data(), firstAddress);
        status = readMemory(cam, firstAddress, payload.data() + 4, count);
        break;
    }
    default:
        status = kStatusNotImplemented;
        break;
    }
    // Comes after the command has run, so a write reported as failed here has still taken effect.
    // Requests that failed by themselves do not use up the count.
    if (status == 0 && cam.errorRequests) {
        if (cam.errorRequests != UINT32_MAX)
            --cam.errorRequests;
        status = static_cast<uint16_t>(cam.errorStatus);
    }
    // Changes only the command number of the acknowledge; status and payload stay as they are.
    if (cam.wrongRequests) {
        if (cam.wrongRequests != UINT32_MAX)
            --cam.wrongRequests;
        answer = static_cast<uint16_t>(cam.wrongAnswer);
    }
    // A failed request is answered by the header alone, except for register writes, which keep
    // their index.
    if (status && command != 0x0082)
        payload.clear();
    // Entered before the flag is looked at, so requests that want no acknowledge are logged with
    // their outcome too.
    entry.status = status;
    entry.answer = answer;
    if (!(flags & 0x01))
        return {};
    // The request's id is sent back so that the host can match the acknowledge to it.
    std::vector<uint8_t> ack(8 + payload.size());
    put16(ack.data(), status);
    put16(ack.data() + 2, answer);
    put16(ack.data() + 4, static_cast<uint16_t>(payload.size()));
    put16(ack.data() + 6, id);
    std::copy(payload.begin(), payload.end(), ack.begin() + 8);
    return ack;
}

// Reads up to byte 41 of the request, which handleFrame has made sure of. The asker's hardware
// address (byte 22) and IP address (byte 28) become the target of the reply.
std::vector<uint8_t> arpReply(const GigeCamera& cam, const uint8_t* frame)
{
    std::vector<uint8_t> out(42, 0);
    std::memcpy(out.data(), frame + 22, 6);  // to the asker
    std::memcpy(out.data() + 6, cam.mac, 6);
    out[12] = 0x08;
    out[13] = 0x06;
    // Ethernet and IPv4, address lengths 6 and 4, operation 2: a reply.
    const uint8_t head[8] = {0, 1, 8, 0, 6, 4, 0, 2};
    std::memcpy(out.data() + 14, head, 8);
    std::memcpy(out.data() + 22, cam.mac, 6);
    put32(out.data() + 28, cam.ip);
    std::memcpy(out.data() + 32, frame + 22, 6);
    std::memcpy(out.data() + 38, frame + 28, 4);
    return out;
}

}  // namespace

// The ones' complement sum over big-endian 16-bit words. The sum passed in lets udpFrame add words
// that are not in the data.
uint16_t internetChecksum(const uint8_t* data, size_t size, uint32_t sum)
{
    for (size_t i = 0; i + 1 < size; i += 2)
        sum += be16(data + i);
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (size % 2)
        sum += uint32_t{data[size - 1]} << 8;
    // Carries are added back in until none is left: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF, and the
    // result is 0.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> udpFrame(const uint8_t* dstMac, const uint8_t* srcMac, uint32_t srcIp, uint16_t srcPort,
                              uint32_t dstIp, uint16_t dstPort, const uint8_t* payload, size_t size)
{
    std::vector<uint8_t> f(14 + 20 + 8 + size, 0);
    std::memcpy(f.data(), dstMac, 6);
    std::memcpy(f.data() + 6, srcMac, 6);
    f[12] = 0x08;
    uint8_t* ip = f.data() + 14;
    ip[0] = 0x45;
    put16(ip + 2, static_cast<uint16_t>(20 + 8 + size));
    ip[6] = 0x40;  // do not fragment
    ip[8] = 64;
    ip[9] = 17;
    put32(ip + 12, srcIp);
    put32(ip + 16, dstIp);
    // Must follow the other header fields, and the checksum field itself must still be zero while
    // the sum is taken.
    put16(ip + 10, internetChecksum(ip, 20));
    uint8_t* udp = ip + 20;
    put16(udp, srcPort);
    put16(udp + 2, dstPort);
    put16(udp + 4, static_cast<uint16_t>(8 + size));
    std::memcpy(udp + 8, payload, size);
    // UDP's checksum also covers both IP addresses, the protocol number 17 and the UDP length,
    // which are summed here as 16-bit words.
    uint32_t pseudo = (srcIp >> 16) + (srcIp & 0xFFFF) + (dstIp >> 16) + (dstIp & 0xFFFF) + 17 + 8 + size;
    uint16_t sum = internetChecksum(udp, 8 + size, pseudo);
    // A zero in this field means that no checksum was sent, so a computed zero goes out as 0xFFFF,
    // its equal in ones' complement.
    put16(udp + 6, sum ? sum : 0xFFFF);
    return f;
}

void placeCamera(GigeCamera& cam, const CameraConfig& config, uint32_t board, uint32_t port)
{
    // Placing a camera again starts it afresh: log, fault counters and control owner are cleared
    // with the rest.
    std::memset(&cam, 0, sizeof cam);
    cam.placed = 1;
    // The model has to be set up before the manifest URL is read from it further down.
    cxp::placeCamera(cam.model, config);
    cxp::powerUp(cam.model);
    // The 0x02 in the first byte marks a locally administered address; board and port number tell
    // the cameras apart.
    const uint8_t mac[6] = {0x02, 0x00, 0x5C, static_cast<uint8_t>(board), static_cast<uint8_t>(port), 0x01};
    std::memcpy(cam.mac, mac, 6);
    // A link-local address of its own (169.254.0.0/16, outside the first and
    // last 256 addresses the standard reserves).
    cam.ip = 0xA9FE0000u | (uint32_t{10 + port} << 8) | (20 + board % 200);
    setBoot32(cam, kVersion, 0x00020000);
    setBoot32(cam, kDeviceMode, 0x80000000);  // transmitter, big-endian registers
    setBoot32(cam, kMacHigh, uint32_t{mac[0]} << 8 | mac[1]);
    setBoot32(cam, kMacLow, be32(mac + 2));
    setBoot32(cam, kIpConfigOptions, 0x80000007);  // link-local, DHCP, persistent
    setBoot32(cam, kIpConfigCurrent, 0x80000004);  // link-local in use
    setBoot32(cam, kCurrentIp, cam.ip);
    setBoot32(cam, kCurrentMask, 0xFFFF0000);
    setBoot32(cam, kCurrentGateway, 0);
    setBootText(cam, 0x0048, 32, config.vendor);
    setBootText(cam, 0x0068, 32, config.model);
    setBootText(cam, 0x0088, 32, config.version);
    setBootText(cam, 0x00A8, 48, config.manufacturerInfo);
    setBootText(cam, 0x00D8, 16, config.serial);
    setBootText(cam, kUserName, 16, config.userId);
    // The description as the model holds it: its first manifest URL.
    char url[256] = {};
    // One byte less than the buffer is read, so the zeroed array always ends the text.
    cxp::peek(cam.model, 0x8000, url, sizeof url - 1);
    setBootText(cam, kFirstUrl, 512, url);
    setBoot32(cam, kNetworkInterfaces, 1);
    setBoot32(cam, kMessageChannels, 0);
    setBoot32(cam, kStreamChannels, 1);
    setBoot32(cam, kGvcpCapability, 0);
    // In milliseconds; gvcp reads the timeout from this register at each request, so a host's
    // change counts at once.
    setBoot32(cam, kHeartbeatTimeout, 3000);
    setBoot32(cam, kStreamChannelPacketSize, 1500);
}

// Returns the frames to send back, one at most; a frame that is not for this camera gives none.
// The 42 bytes asked for are an Ethernet header with an ARP packet (14 + 28) or with the smallest
// IP and UDP headers (14 + 20 + 8).
std::vector<std::vector<uint8_t>> handleFrame(GigeCamera& cam, const uint8_t* frame, size_t length, uint64_t nowNs)
{
    std::vector<std::vector<uint8_t>> out;
    if (!cam.placed || length < 42)
        return out;
    const uint16_t type = be16(frame + 12);
    if (type == 0x0806) {
        if (be16(frame + 20) == 1 && be32(frame + 38) == cam.ip)
            out.push_back(arpReply(cam, frame));
        return out;
    }
    if (type != 0x0800 || (frame[14] >> 4) != 4 || frame[23] != 17)
        return out;
    // IP options make the header longer than 20 bytes and move the UDP header. The IP length, not
    // the frame's, bounds what is read after this, so padding at the end of a short frame is left
    // out.
    const size_t ihl = static_cast<size_t>(frame[14] & 0xF) * 4;
    const size_t total = be16(frame + 16);
    if (ihl < 20 || total < ihl + 8 || 14 + total > length)
        return out;
    const uint32_t srcIp = be32(frame + 26);
    const uint32_t dstIp = be32(frame + 30);
    // Broadcasts are taken as well, so that a host can discover a camera whose address it does not
    // know.
    if (dstIp != cam.ip && dstIp != 0xFFFFFFFFu)
        return out;
    const uint8_t* udp = frame + 14 + ihl;
    if (be16(udp + 2) != kGvcpUdpPort)
        return out;
    const uint16_t srcPort = be16(udp);
    // The UDP length cannot reach past the IP packet, whatever its field says.
    const size_t udpLength = std::min<size_t>(be16(udp + 4), total - ihl);
    if (udpLength < 8)
        return out;
    const std::vector<uint8_t> ack = gvcp(cam, udp + 8, udpLength - 8, srcIp, srcPort, nowNs);
    if (ack.empty())
        return out;
    // Goes to the frame's sender and comes from the camera's own address, even when the request
    // was a broadcast.
    out.push_back(udpFrame(frame + 6, cam.mac, cam.ip, kGvcpUdpPort, srcIp, srcPort, ack.data(), ack.size()));
    return out;
}

// Reads without the address checks a host's request meets. A range that crosses the end of the
// bootstrap area goes to the model as a whole.
bool peek(const GigeCamera& cam, uint64_t address, void* out, size_t size)
{
    if (address + size <= kGigeBootstrapBytes) {
        std::memcpy(out, cam.bootstrap + address, size);
        return true;
    }
    return cxp::peek(cam.model, address, out, size);
}

// Writes past the access rules and side effects of writeRegister: a heartbeat timeout is stored as
// given, and a change to the privilege register leaves the control owner as it is.
bool poke(GigeCamera& cam, uint64_t address, const void* data, size_t size)
{
    if (address + size <= kGigeBootstrapBytes) {
        std::memcpy(cam.bootstrap + address, data, size);
        return true;
    }
    return cxp::poke(cam.model, address, data, size);
}

}  // namespace quon::sim::gige
