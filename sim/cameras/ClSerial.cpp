/*
 * Plays a GenCP camera on a Camera Link serial line: bytes the host writes are gathered into
 * request frames, run against the camera's registers and answered with acknowledge frames that
 * wait in a ring until the host reads them. A write passes through cameraReceive, serveRequests,
 * execute and sendAck in one call under the board's lock, so its answers are queued before it
 * returns. Board and camera each keep their own baud rate, and bytes get across only while the two
 * agree. The cameras are placed by initialiseLocked, and a port must be opened with serialInit
 * before it accepts reads, writes or a new rate.
 */
#include "ClSerial.h"

#include "BigEndian.h"
#include "BoardConfig.h"
#include "CameraStream.h"
#include "ClState.h"
#include "CxpCamera.h"
#include "Dma.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace quon::sim::cl {
namespace {

constexpr uint32_t kHeaderBytes = 16;
// An acknowledge carries the command plus one: 0x0801 for a read, 0x0803 for a write.
constexpr uint16_t kReadMem = 0x0800, kWriteMem = 0x0802;
// GenCP status codes the camera answers with.
constexpr uint16_t kStatusOk = 0, kNotImplemented = 0x8001, kInvalidParameter = 0x8002, kInvalidAddress = 0x8003,
                   kWriteProtect = 0x8004, kAccessDenied = 0x8006, kGenericError = 0x8FFF;
constexpr uint32_t kGenCpVersion = 0x00010003;
constexpr uint32_t kMaxResponseTimeMs = 200;
// Below this address a register lies big-endian at the same offset in cam.regs and is guarded by
// kLocalRanges; from here on, requests go to the camera model.
constexpr uint32_t kLocalEnd = 0x2000;  // below: the GenCP registers of this front end
// The link registers of the CoaXPress model have no meaning on this link.
constexpr uint32_t kCxpLinkBegin = 0x4000, kCxpLinkEnd = 0x5000;
// Sizes both the readable manifest range and the file table in placeGenCp: 8 + 64 * 2 = 136 bytes
// of manifest.
constexpr uint32_t kManifestEntries = 2;

// Bit flags, so checkLocal can test the needed right with a single AND.
enum Access : uint8_t { kRead = 1, kWrite = 2, kReadWrite = 3 };
// `end` is exclusive, so neighbouring ranges meet without overlap.
struct Range {
    uint32_t begin, end;
    Access access;
};
// The GenCP bootstrap registers, the serial bootstrap registers (SBRM) and
// the manifest.
constexpr Range kLocalRanges[] = {
    {0x0000, 0x0184, kRead},
    {0x0184, 0x01C4, kReadWrite},  // user-defined name
    {0x01C4, 0x01E0, kRead},
    {0x01E0, 0x01F0, kReadWrite},  // device configuration, heartbeat
    {QUON_SIM_CL_SBRM_ADDRESS, QUON_SIM_CL_SBRM_ADDRESS + 4, kRead},
    {QUON_SIM_CL_SBRM_ADDRESS + 4, QUON_SIM_CL_SBRM_ADDRESS + 8, kReadWrite},
    {QUON_SIM_CL_MANIFEST_ADDRESS, QUON_SIM_CL_MANIFEST_ADDRESS + 8 + 64 * kManifestEntries, kRead},
};

ClBoardState& clOf(Board& board) { return board.state().cl; }

uint16_t checksum(const uint8_t* p, size_t n) { return genCpChecksum(p, n); }

// Copies at most size - 1 characters, so a 64-byte field keeps 63 and ends in a zero.
void setText(CxpCamera& cam, uint32_t address, size_t size, const std::string& text)
{
    std::memset(cam.regs + address, 0, size);
    std::memcpy(cam.regs + address, text.data(), std::min(text.size(), size - 1));
}

// Each port owns two neighbouring queue numbers, receive first: first + 3 is the transmit queue of
// port 1.
bool serialQueueOf(int queue, uint32_t& port, bool& receive)
{
    constexpr int first = QUON_SIM_CL_RECEIVE_QUEUE(0);
    constexpr int last = QUON_SIM_CL_TRANSMIT_QUEUE(QUON_SIM_CL_PORTS - 1);
    if (queue < first || queue > last)
        return false;
    port = static_cast<uint32_t>(queue - first) / 2;
    receive = (queue - first) % 2 == 0;
    return true;
}

// When the ring is full, new bytes are dropped and counted in `lost`; those already waiting stay.
// Waiting readers are woken once, after the whole block.
void push(Board& board, ClByteRing& ring, const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (ring.count == kClLineBytes) {
            ++ring.lost;
            continue;
        }
        // head + count is the first free slot, wrapped at the end of the ring.
        ring.bytes[(ring.head + ring.count++) % kClLineBytes] = bytes[i];
    }
    board.broadcastChanged();
}

bool cameraOn(const Board& board, uint32_t port)
{
    const ClBoardState& c = board.state().cl;
    return port < c.ports && c.camera[port].placed && c.camera[port].powered
        && ((board.state().cameraPresent >> port) & 1);
}

// Builds the GenCP bootstrap, serial bootstrap and manifest over what the
// camera model placed: entry 0 and 1 name the two forms of the description
// that the model stored (found from its own URL texts).
void placeGenCp(CxpCamera& cam, const CameraConfig& config, uint32_t supportedRates)
{
    // The version and the entry count are read from the model before its low registers are wiped
    // below.
    uint32_t version = 0;
    cxp::peek(cam, cxp::kXmlVersion, &version, 4);
    version = cxp::byteSwap(version);
    uint32_t entries = 0;
    cxp::peek(cam, cxp::kManifestSize, &entries, 4);
    entries = std::min(cxp::byteSwap(entries), kManifestEntries);
    struct Entry {
        bool zip;
        unsigned address;
        size_t size;
    } files[kManifestEntries] = {};
    for (uint32_t i = 0; i < entries; ++i) {
        char url[0x100] = {};
        cxp::peek(cam, 0x8000 + i * 0x100, url, sizeof url - 1);
        char name[0x100] = {};
        // Address and size are hexadecimal: "Local:cam.zip;9000;1a0" gives 0x9000 and 0x1A0. The
        // first text that does not fit this form ends the list, and only the entries before it are
        // kept.
        if (std::sscanf(url, "Local:%255[^;];%x;%zx", name, &files[i].address, &files[i].size) != 3) {
            entries = i;
            break;
        }
        const std::string n = name;
        files[i].zip = n.size() > 4 && n.compare(n.size() - 4, 4, ".zip") == 0;
    }

    // Whatever is needed from the model has to be read by now, since this clears everything below
    // kLocalEnd.
    std::memset(cam.regs, 0, kLocalEnd);
    put32(cam.regs + 0x0000, kGenCpVersion);
    setText(cam, 0x0004, 64, config.vendor);
    setText(cam, 0x0044, 64, config.model);
    setText(cam, 0x0084, 64, "SimCam");
    setText(cam, 0x00C4, 64, config.version);
    setText(cam, 0x0104, 64, config.manufacturerInfo);
    setText(cam, 0x0144, 64, config.serial);
    setText(cam, 0x0184, 64, config.userId);
    put32(cam.regs + 0x01CC, kMaxResponseTimeMs);
    put64(cam.regs + 0x01D0, QUON_SIM_CL_MANIFEST_ADDRESS);
    put64(cam.regs + 0x01D8, QUON_SIM_CL_SBRM_ADDRESS);
    put32(cam.regs + QUON_SIM_CL_SBRM_ADDRESS, supportedRates);
    put64(cam.regs + QUON_SIM_CL_MANIFEST_ADDRESS, entries);
    for (uint32_t i = 0; i < entries; ++i) {
        // A version of 0x00010203 is stored as 0x01020003, and a zipped file gets the schema word
        // 0x01010400.
        uint8_t* e = cam.regs + QUON_SIM_CL_MANIFEST_ADDRESS + 8 + 64 * i;
        // Version major.minor.subminor; schema 1.1 with the file type in bits 15-10.
        put32(e, (version >> 16 & 0xFF) << 24 | (version >> 8 & 0xFF) << 16 | (version & 0xFF));
        put32(e + 4, 0x01010000u | (files[i].zip ? 1u << 10 : 0u));
        put64(e + 8, files[i].address);
        put64(e + 16, files[i].size);
    }
    // Reads through the model may be as long as a serial request can ask.
    const uint32_t packetSize = cxp::byteSwap(4096);
    cxp::poke(cam, cxp::kControlPacketSizeMax, &packetSize, 4);
}

// Does nothing for a camera that already has power, so a repeated call keeps a rate the host has
// switched to.
void powerUp(ClSerialPort& p, CxpCamera& cam)
{
    if (cam.powered)
        return;
    // The model's power-up resets the features and its own link registers;
    // the GenCP registers (the user-defined name among them) stay.
    std::vector<uint8_t> genCp(cam.regs, cam.regs + kLocalEnd);
    cxp::powerUp(cam);
    std::memcpy(cam.regs, genCp.data(), genCp.size());
    p.cameraRate = p.powerUpRate;
    // The register mirrors cameraRate as one bit per table index: index 3 reads as 0x08.
    put32(cam.regs + QUON_SIM_CL_SBRM_ADDRESS + 4, 1u << rateIndex(p.powerUpRate));
    p.requestCount = 0;
}

// A half-received request is lost with the power, and the rate stays 0 until powerUp restores it.
void powerDown(ClSerialPort& p, CxpCamera& cam)
{
    cxp::powerDown(cam);
    p.cameraRate = 0;
    p.requestCount = 0;
}

// Several model codes share one GenCP status; a code without a counterpart becomes the generic
// error.
uint16_t statusOfAck(uint8_t code)
{
    switch (code) {
    case cxp::kAckInvalidAddress: return kInvalidAddress;
    case cxp::kAckInvalidData:
    case cxp::kAckSizeTooLarge:
    case cxp::kAckIncorrectSize: return kInvalidParameter;
    case cxp::kAckReadOnly: return kWriteProtect;
    case cxp::kAckWriteOnly: return kAccessDenied;
    default: return kGenericError;
    }
}

// Walks from range to range, so a request may span several if each grants the right. Four bytes at
// 0x0182 can be read across the border at 0x0184, but a write there fails on the first, read-only
// range. The caller keeps address below kLocalEnd, so the sum cannot overflow.
uint16_t checkLocal(uint64_t address, uint64_t size, Access need)
{
    uint64_t at = address;
    const uint64_t end = address + size;
    while (at < end) {
        const Range* r = std::find_if(std::begin(kLocalRanges), std::end(kLocalRanges),
                                      [&](const Range& x) { return at >= x.begin && at < x.end; });
        if (r == std::end(kLocalRanges))
            return kInvalidAddress;
        if (!(r->access & need))
            return need == kWrite ? kWriteProtect : kAccessDenied;
        at = r->end;
    }
    return kStatusOk;
}

// Memory access through the camera model (features, identity texts of the
// description, the description file): its acknowledge code as a GenCP status.
uint16_t modelAccess(CxpCamera& cam, bool write, uint64_t address, uint8_t* data, uint32_t size)
{
    // The limit is tested first, which also keeps address + size from wrapping. One byte inside
    // the link window is enough to refuse: 4 bytes at 0x3FFC pass, 4 at 0x3FFE do not.
    if (address > UINT32_MAX || (address < kCxpLinkEnd && address + size > kCxpLinkBegin))
        return kInvalidAddress;
    // Two header words, then the data rounded up to whole words and padded with zeros: a write of
    // 5 bytes takes 4 words.
    std::vector<uint32_t> words(2 + (write ? (size + 3) / 4 : 0), 0);
    // Swapping moves the size's top byte to the bottom. It is 0 for these 16-bit sizes, so the
    // write flag fits there: a 4-byte write gives 0x04000001.
    words[0] = cxp::byteSwap(size) | (write ? 1u : 0u);
    words[1] = cxp::byteSwap(static_cast<uint32_t>(address));
    if (write)
        std::memcpy(words.data() + 2, data, size);
    const cxp::Answer a = cxp::handleCommand(cam, words.data(), words.size(), false, true);
    // A model that stays quiet still yields a status, so the serial host gets an acknowledge.
    if (!a.answered)
        return kGenericError;
    if (a.code > cxp::kAckFinal)
        return statusOfAck(a.code);
    // The first two answer words are skipped. A shorter answer leaves the rest of the caller's
    // buffer untouched, which execute has filled with zeros.
    if (!write && a.words.size() >= 2)
        std::memcpy(data, a.words.data() + 2, std::min<size_t>(size, 4 * (a.words.size() - 2)));
    return kStatusOk;
}

// A write to the current-rate register: one bit, of a supported rate.
uint16_t checkRateSwitch(const ClSerialPort& p, const uint8_t* data, uint64_t address, uint32_t size)
{
    const uint64_t reg = QUON_SIM_CL_SBRM_ADDRESS + 4;
    // Writes that miss the register pass; one that covers it partly, or reaches beyond it, is
    // refused below.
    if (address >= reg + 4 || address + size <= reg)
        return kStatusOk;
    if (address != reg || size != 4)
        return kInvalidParameter;
    const uint32_t v = static_cast<uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
    // v & (v - 1) clears the lowest set bit, so 0x08 gives 0 and passes, while 0x0C leaves 0x08
    // and is refused.
    return (v != 0 && (v & (v - 1)) == 0 && (v & p.supportedRates)) ? kStatusOk : kInvalidParameter;
}

// scd stays empty on failure, which makes the acknowledge a bare header. A newRate of 0 means no
// switch.
struct Reply {
    uint16_t status = kStatusOk;
    std::vector<uint8_t> scd;
    uint32_t newRate = 0;  // the camera changes to it after the acknowledge
};

// Decodes one request, checks it and only then touches memory, so a refused local write leaves the
// registers as they were.
Reply execute(ClSerialPort& p, CxpCamera& cam, uint16_t command, const uint8_t* scd, uint16_t scdLength)
{
    Reply r;
    // A read needs 12 bytes, with the address in the first 8 and the count in the last 2; a write
    // needs the 8 address bytes. The length must be checked before be64 reads them.
    if ((command != kReadMem && command != kWriteMem) || scdLength < (command == kReadMem ? 12 : 8)) {
        r.status = command == kReadMem || command == kWriteMem ? kInvalidParameter : kNotImplemented;
        return r;
    }
    const uint64_t address = be64(scd);
    // Nothing to read or write is no request a camera accepts.
    if ((command == kReadMem ? be16(scd + 10) : scdLength - 8u) == 0) {
        r.status = kInvalidParameter;
        return r;
    }
    if (command == kReadMem) {
        const uint16_t count = be16(scd + 10);
        std::vector<uint8_t> data(count, 0);
        if (address >= kLocalEnd)
            r.status = modelAccess(cam, false, address, data.data(), count);
        else if ((r.status = checkLocal(address, count, kRead)) == kStatusOk)
            std::memcpy(data.data(), cam.regs + address, count);
        if (r.status == kStatusOk)
            r.scd = std::move(data);
        return r;
    }
    const uint32_t count = scdLength - 8u;
    std::vector<uint8_t> data(scd + 8, scd + 8 + count);
    if (address >= kLocalEnd) {
        r.status = modelAccess(cam, true, address, data.data(), count);
    } else if ((r.status = checkLocal(address, count, kWrite)) == kStatusOk
               && (r.status = checkRateSwitch(p, data.data(), address, count)) == kStatusOk) {
        std::memcpy(cam.regs + address, data.data(), count);
        if (address <= QUON_SIM_CL_SBRM_ADDRESS + 4 && address + count > QUON_SIM_CL_SBRM_ADDRESS + 4) {
            const uint8_t* v = cam.regs + QUON_SIM_CL_SBRM_ADDRESS + 4;
            const uint32_t bits = static_cast<uint32_t>(v[0]) << 24 | v[1] << 16 | v[2] << 8 | v[3];
            // checkRateSwitch has let through exactly one set bit, so the count of trailing zeros
            // is defined: 0x08 selects kRates[3].
            r.newRate = kRates[__builtin_ctz(bits)];
        }
    }
    // An accepted write is answered with 4 bytes: two zeros, then the number of bytes written.
    if (r.status == kStatusOk) {
        r.scd.assign(4, 0);
        put16(r.scd.data() + 2, count);
    }
    return r;
}

// Runs before the request is carried out, so silenced and refused requests are logged too. The
// status 0xFFFF remains where no answer was made.
void logRequest(ClSerialPort& p, const uint8_t* frame, size_t size)
{
    QuonSimClRequest& q = p.log[p.received % kClReceivedLog];
    ++p.received;
    q = QuonSimClRequest{};
    q.sequence = p.received;
    q.flags = be16(frame + 8);
    q.command = be16(frame + 10);
    q.scdLength = be16(frame + 12);
    q.requestId = be16(frame + 14);
    // 16 header bytes plus 8 address bytes; a shorter frame keeps address 0.
    if (size >= 24)
        q.address = be64(frame + 16);
    // A read states its count at offset 26, while the length of a write is what follows its 8
    // address bytes.
    q.length = q.command == kReadMem && size >= 28 ? be16(frame + 26) : (q.scdLength >= 8 ? q.scdLength - 8u : 0u);
    q.rate = p.cameraRate;
    q.frameBytes = static_cast<uint32_t>(size);
    q.status = 0xFFFF;
    std::memcpy(q.bytes, frame, std::min(size, sizeof q.bytes));
}

void sendAck(ClSerialPort& p, uint16_t command, uint16_t requestId, const Reply& r, const Emit& emit)
{
    std::vector<uint8_t> ack(kHeaderBytes + r.scd.size(), 0);
    put16(ack.data(), 0x0100);
    put16(ack.data() + 8, r.status);
    put16(ack.data() + 10, command + 1u);
    put16(ack.data() + 12, static_cast<uint32_t>(r.scd.size()));
    put16(ack.data() + 14, requestId);
    std::copy(r.scd.begin(), r.scd.end(), ack.begin() + kHeaderBytes);
    // Both checksums start at byte 6, behind the preamble and the checksum fields, so the other
    // fields must be filled in first. The first covers the header up to byte 15, the second runs
    // to the end.
    put16(ack.data() + 2, checksum(ack.data() + 6, 10));
    put16(ack.data() + 4, checksum(ack.data() + 6, ack.size() - 6));
    if (p.corruptAcks) {
        if (p.corruptAcks != UINT32_MAX)
            --p.corruptAcks;
        // Byte 5 is the low half of the second checksum, changed only after it was computed.
        ack[5] ^= 0x5A;
    }
    // The answer leaves at the camera's rate: the board understands it only
    // at the same rate.
    if (p.boardRate != p.cameraRate) {
        // write compares the rates beforehand, but an earlier request in the same block may have
        // switched the camera since; answers to later ones are then lost.
        p.garbledBytes += ack.size();
        return;
    }
    if (p.noiseAcks) {
        if (p.noiseAcks != UINT32_MAX)
            --p.noiseAcks;
        emit(p.noise, p.noiseCount);
    }
    emit(ack.data(), ack.size());
}

// The camera takes whole request frames from the front of what it received:
// bytes before a preamble and frames with a wrong checksum are dropped.
void serveRequests(ClSerialPort& p, CxpCamera& cam, const Emit& emit)
{
    for (;;) {
        uint32_t start = 0;
        // The last byte is kept without a test, because it may be a 0x01 whose 0x00 has yet to
        // arrive.
        while (start + 1 < p.requestCount && !(p.request[start] == 0x01 && p.request[start + 1] == 0x00))
            ++start;
        std::memmove(p.request, p.request + start, p.requestCount - start);
        p.requestCount -= start;
        if (p.requestCount < kHeaderBytes)
            return;
        const uint8_t* f = p.request;
        const uint32_t size = kHeaderBytes + be16(f + 12);
        // These checks come before waiting for the rest: a length beyond the buffer could never
        // complete and would block the line. Only one byte is dropped, so a preamble right behind
        // it is still found.
        if (size > kClRequestBytes || be16(f + 6) != 0 || checksum(f + 6, 10) != be16(f + 2)) {
            std::memmove(p.request, p.request + 1, --p.requestCount);  // not a frame: look further on
            continue;
        }
        if (p.requestCount < size)
            return;
        // The header was good but the payload is damaged: the frame is removed whole, without a
        // log entry or an acknowledge.
        const bool whole = checksum(f + 6, size - 6) == be16(f + 4);
        if (whole) {
            logRequest(p, f, size);
            const uint16_t command = be16(f + 10), requestId = be16(f + 14);
            Reply r;
            bool answer = true;
            // Silence goes before an error status, and the request is executed only if neither is
            // pending.
            if (p.silent) {
                if (p.silent != UINT32_MAX)
                    --p.silent;
                answer = false;
            } else if (p.errorRequests) {
                if (p.errorRequests != UINT32_MAX)
                    --p.errorRequests;
                r.status = p.errorStatus;
            } else {
                r = execute(p, cam, command, f + kHeaderBytes, be16(f + 12));
            }
            if (answer) {
                // logRequest has already advanced `received`, so this request's entry is one
                // behind it.
                p.log[(p.received - 1) % kClReceivedLog].status = r.status;
                sendAck(p, command, requestId, r, emit);
                // Switched after sendAck, so the acknowledge of a rate change still leaves at the
                // old rate.
                if (r.newRate)
                    p.cameraRate = r.newRate;
            }
        }
        std::memmove(p.request, p.request + size, p.requestCount - size);
        p.requestCount -= size;
    }
}

// Finds the port's state without looking at `open`; callers that need an opened channel test it
// themselves.
ClSerialPort* openPort(Board& board, int port)
{
    ClBoardState& c = clOf(board);
    if (port < 0 || static_cast<uint32_t>(port) >= c.ports)
        return nullptr;
    return &c.port[port];
}

}  // namespace

// Adds big-endian 16-bit words, folds the carries back in and inverts: 08 00 FF 00 sums to
// 0x10700, folds to 0x0701 and gives 0xF8FE. An odd last byte counts as a high half.
uint16_t genCpChecksum(const uint8_t* bytes, size_t count)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < count; i += 2)
        sum += static_cast<uint32_t>(bytes[i]) << 8 | (i + 1 < count ? bytes[i + 1] : 0);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// The index is also the rate's bit number in supportedRates and in the current-rate register.
// serialInit and setBaudRate refuse a rate that gives -1.
int rateIndex(uint32_t rate)
{
    for (int i = 0; i < 8; ++i)
        if (kRates[i] == rate)
            return i;
    return -1;
}

// Frames are served byte by byte, as soon as the last one is in. The restart on a preamble looks
// only at the front of the block, so a request split over two writes still completes.
void cameraReceive(ClSerialPort& p, CxpCamera& cam, const uint8_t* bytes, size_t count, const Emit& emit)
{
    // A new frame ends whatever half request the camera still held.
    if (count >= 2 && bytes[0] == 0x01 && bytes[1] == 0x00)
        p.requestCount = 0;
    for (size_t i = 0; i < count; ++i) {
        // A full buffer gives up its oldest byte to make room.
        if (p.requestCount == kClRequestBytes)
            std::memmove(p.request, p.request + 1, --p.requestCount);
        p.request[p.requestCount++] = bytes[i];
        if (p.requestCount >= kHeaderBytes)
            serveRequests(p, cam, emit);
    }
}

// The order matters: placeGenCp reads what the model has just placed, and powerUp copies
// powerUpRate. Resetting the port also drops its log, its faults and its open state.
void placeCamera(ClSerialPort& p, CxpCamera& cam, const CameraConfig& config)
{
    p = ClSerialPort{};
    for (uint32_t rate : config.baudRates)
        p.supportedRates |= 1u << rateIndex(rate);
    p.powerUpRate = config.baudRate;
    cxp::placeCamera(cam, config);
    placeGenCp(cam, config, p.supportedRates);
    powerUp(p, cam);
}

void initialiseLocked(Board& board)
{
    ClBoardState& c = clOf(board);
    std::memset(&c, 0, sizeof c);
    const BoardConfig& cfg = board.config();
    c.ports = std::min(cfg.clPorts, kClPorts);
    for (const CameraConfig& config : cfg.cameras) {
        if (config.port >= c.ports || config.link != "cl")
            continue;
        CameraConfig placed = config;
        // Board 0, port 1 gets the serial number SIMCL0-1.
        if (placed.serial.empty())
            placed.serial = "SIMCL" + std::to_string(cfg.index) + "-" + std::to_string(config.port);
        board.state().cameraPresent |= 1u << config.port;
        placeCamera(c.port[config.port], c.camera[config.port], placed);
    }
}

// Unplugging acts as a power cut: the camera comes back at its power-up rate, while the board
// keeps the rate it had.
void presenceChangedLocked(Board& board, uint32_t port)
{
    ClBoardState& c = clOf(board);
    if (port >= c.ports || !c.camera[port].placed)
        return;
    if ((board.state().cameraPresent >> port) & 1)
        powerUp(c.port[port], c.camera[port]);
    else
        powerDown(c.port[port], c.camera[port]);
}

// Sets the board's rate only. Opening a port again discards unread bytes, and the queue numbers
// are written only on success.
int serialInit(Board& board, int port, int baudRate, int* receiveQueue, int* transmitQueue)
{
    if (!receiveQueue || !transmitQueue || rateIndex(static_cast<uint32_t>(baudRate)) < 0)
        return dma::kInvalidArgument;
    Board::Lock lock(board);
    ClSerialPort* p = openPort(board, port);
    if (!p)
        return dma::kInvalidArgument;
    p->open = 1;
    p->boardRate = static_cast<uint32_t>(baudRate);
    p->toHost.head = p->toHost.count = 0;
    *receiveQueue = QUON_SIM_CL_RECEIVE_QUEUE(port);
    *transmitQueue = QUON_SIM_CL_TRANSMIT_QUEUE(port);
    return dma::kOk;
}

// To move both ends, the host first writes the camera's rate register, takes the acknowledge at
// the old rate and then calls this.
int setBaudRate(Board& board, int port, int baudRate)
{
    Board::Lock lock(board);
    ClSerialPort* p = openPort(board, port);
    if (!p || !p->open || rateIndex(static_cast<uint32_t>(baudRate)) < 0)
        return dma::kInvalidArgument;
    p->boardRate = static_cast<uint32_t>(baudRate);
    return dma::kOk;
}

bool isSerialQueue(int queue)
{
    uint32_t port;
    bool receive;
    return serialQueueOf(queue, port, receive);
}

// Returns as soon as any bytes are there, possibly fewer than asked for; 0 means the time ran out
// or nothing was asked for.
int read(Board& board, int queue, void* buffer, uint32_t byteCount, int timeoutMs)
{
    uint32_t port;
    bool receive;
    if (!serialQueueOf(queue, port, receive) || !receive || (!buffer && byteCount))
        return dma::kInvalidArgument;
    if (byteCount == 0)
        return 0;
    // Taken before the lock, so time spent waiting for the lock counts too. A timeout of 0 or less
    // only polls.
    const auto deadline = deadlineAfterMs(timeoutMs <= 0 ? 0 : timeoutMs);
    Board::Lock lock(board);
    ClSerialPort* p = openPort(board, static_cast<int>(port));
    if (!p || !p->open)
        return dma::kInvalidArgument;
    // The signal is shared by the whole board, so a wake-up need not mean serial data. After a
    // timeout the count is tested once more, so bytes that came in at the last moment are still
    // returned.
    while (p->toHost.count == 0)
        if (!lock.waitUntil(board.state().changed, deadline) && p->toHost.count == 0)
            return 0;
    ClByteRing& ring = p->toHost;
    const uint32_t n = std::min(ring.count, byteCount);
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = ring.bytes[(ring.head + i) % kClLineBytes];
    ring.head = (ring.head + n) % kClLineBytes;
    ring.count -= n;
    return static_cast<int>(n);
}

// Reports all bytes as sent even when no camera hears them, since the line itself gives no
// feedback.
int write(Board& board, int queue, const void* buffer, uint32_t byteCount)
{
    uint32_t port;
    bool receive;
    if (!serialQueueOf(queue, port, receive) || receive || (!buffer && byteCount))
        return dma::kInvalidArgument;
    Board::Lock lock(board);
    ClSerialPort* p = openPort(board, static_cast<int>(port));
    if (!p || !p->open)
        return dma::kInvalidArgument;
    if (!cameraOn(board, port))
        return static_cast<int>(byteCount);  // nobody listens on the line
    if (p->boardRate != p->cameraRate) {
        p->garbledBytes += byteCount;
        return static_cast<int>(byteCount);
    }
    CxpCamera& cam = clOf(board).camera[port];
    // The wrapper compares the acquisition state before and after, so a request that starts the
    // camera gets its start time and wakes waiting channels.
    cameraRequestLocked(board, cam, [&] {
        cameraReceive(*p, cam, static_cast<const uint8_t*>(buffer), byteCount,
                      [&](const uint8_t* bytes, size_t count) { push(board, p->toHost, bytes, count); });
    });
    return static_cast<int>(byteCount);
}

namespace {
// Runs f on the open serial channel of a queue under the board's lock.
template <typename F>
int withQueue(Board& board, int queue, F&& f)
{
    uint32_t port;
    bool receive;
    if (!serialQueueOf(queue, port, receive))
        return dma::kInvalidArgument;
    Board::Lock lock(board);
    ClSerialPort* p = openPort(board, static_cast<int>(port));
    if (!p || !p->open)
        return dma::kInvalidArgument;
    return f(*p, receive);
}
}  // namespace

// A transmit queue reports 0, because write hands its bytes on before it returns.
int waiting(Board& board, int queue)
{
    return withQueue(board, queue,
                     [](ClSerialPort& p, bool receive) { return receive ? static_cast<int>(p.toHost.count) : 0; });
}

// On a transmit queue there is nothing to discard, and the call still succeeds.
int clear(Board& board, int queue)
{
    return withQueue(board, queue, [](ClSerialPort& p, bool receive) {
        if (receive)
            p.toHost.head = p.toHost.count = 0;
        return dma::kOk;
    });
}

}  // namespace quon::sim::cl
