/*
 * Answers requests arriving on a link as a camera would and keeps the register memory they act on.
 * handleRequest logs and parses the words, applies the link's armed faults and hands a well-formed
 * read or write to access, which picks the bootstrap block, the link registers or the inner camera
 * model. Model accesses travel on as control commands, and their result codes return as GenCP
 * statuses. placeCamera must run first, since it fills the bootstrap block and powers the model.
 * Fault counters and the log belong to the link, the memory to the camera.
 */
#include "ClhsCamera.h"

#include "BigEndian.h"
#include "BoardConfig.h"
#include "CxpCamera.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quon::sim::clhs {
namespace {

constexpr uint16_t kReadMem = 0x0800, kReadMemAck = 0x0801, kWriteMem = 0x0802, kWriteMemAck = 0x0803;
constexpr uint16_t kPendingAck = 0x0805;
constexpr uint16_t kFlagAckRequested = 0x4000;
// Where the model keeps the URL texts of its two description files.
constexpr uint32_t kModelUrls = 0x8000;
constexpr uint32_t kModelUrlBytes = 0x100;
constexpr uint32_t kModelXmlVersion = 0x0010;
// Model accesses go in pieces its control packet size allows.
constexpr uint32_t kModelPiece = 512;
constexpr uint32_t kMaxData = 1024;

// The field is 64 bytes wide: shorter text is zero-filled, while text of 64 bytes or more is cut
// and has no terminating zero.
void setText(ClhsCameraState& cam, uint32_t address, const std::string& text)
{
    std::memset(cam.bootstrap + address, 0, 64);
    std::memcpy(cam.bootstrap + address, text.data(), std::min<size_t>(text.size(), 64));
}

// An acknowledge: the two words the core puts first, the GenCP header, the
// command-specific bytes; padded to whole words.
std::vector<uint32_t> ack(uint16_t status, uint16_t command, uint16_t requestId, const uint8_t* scd, uint16_t scdBytes,
                          uint16_t lengthField)
{
    // Prefix and GenCP header take 8 bytes each. With 5 payload bytes the buffer is 16 + 8 = 24
    // bytes, six words, and the last three bytes stay zero.
    std::vector<uint8_t> bytes(16 + ((scdBytes + 3u) & ~3u), 0);
    const uint32_t prefix[2] = {0x5040, 0x100};
    std::memcpy(bytes.data(), prefix, 8);
    put16(&bytes[8], status);
    put16(&bytes[10], command);
    put16(&bytes[12], lengthField);
    put16(&bytes[14], requestId);
    if (scdBytes)
        std::memcpy(&bytes[16], scd, scdBytes);
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

// The model's acknowledge code as a GenCP status.
uint16_t statusOfModelCode(uint8_t code)
{
    // Zero must stand for success alone, because modelAccess takes a nonzero result as failure.
    // Codes not listed become an invalid parameter.
    switch (code) {
    case cxp::kAckFinalData:
    case cxp::kAckFinal: return kStatusSuccess;
    case cxp::kAckInvalidAddress: return kStatusInvalidAddress;
    case cxp::kAckInvalidOpcode: return kStatusNotImplemented;
    case cxp::kAckReadOnly: return kStatusWriteProtect;
    case cxp::kAckWriteOnly: return kStatusAccessDenied;
    default: return kStatusInvalidParameter;
    }
}

// One read or write of the model through its own command handling, so that
// its access rules, value checks and side effects apply.
uint16_t modelAccess(CxpCamera& model, bool write, uint32_t address, uint8_t* data, uint32_t size)
{
    // A 1024-byte request takes two passes of 512; 600 bytes take 512 and 88. A failing piece ends
    // the loop, and pieces written before it stay written.
    for (uint32_t done = 0; done < size;) {
        const uint32_t n = std::min(kModelPiece, size - done);
        // The operation sits in the top byte, the byte count below it. Writing 6 bytes gives
        // 0x01000006 before the swap, then two data words whose last two bytes are zero.
        std::vector<uint32_t> words{__builtin_bswap32(((write ? 1u : 0u) << 24) | n),
                                    __builtin_bswap32(address + done)};
        if (write) {
            words.resize(2 + (n + 3) / 4, 0);
            std::memcpy(&words[2], data + done, n);
        }
        const cxp::Answer a = cxp::handleCommand(model, words.data(), words.size(), false, true);
        if (!a.answered || a.words.empty())
            return kStatusInvalidParameter;
        if (const uint16_t status = statusOfModelCode(static_cast<uint8_t>(a.words[0])))
            return status;
        if (!write) {
            if (a.words.size() < 2 + (n + 3) / 4)
                return kStatusInvalidParameter;
            std::memcpy(data + done, &a.words[2], n);
        }
        done += n;
    }
    return kStatusSuccess;
}

// The link registers as one link sees them.
void linkImage(const ClhsCameraState& cam, uint32_t linkIndex, uint8_t* image)
{
    std::memset(image, 0, kLinkRegistersEnd - kDeviceId);
    put32(image, cam.deviceId);
    put32(image + 4, linkIndex);
}

// Whether [address, address + size) lies within [begin, end), without
// wrapping round the 64-bit address space.
bool within(uint64_t address, uint64_t size, uint64_t begin, uint64_t end)
{
    // address <= end must be tested before the subtraction, which would otherwise wrap to a huge
    // value and accept the range.
    return address >= begin && address <= end && size <= end - address;
}

uint16_t access(ClhsCameraState& cam, uint32_t linkIndex, bool write, uint64_t address, uint8_t* data, uint32_t size)
{
    const uint64_t end = address + size;
    if (within(address, size, 0, kClhsBootstrapBytes)) {
        if (!write) {
            std::memcpy(data, cam.bootstrap + address, size);
            return kStatusSuccess;
        }
        // Only the user-defined name and the scratch memory may be written.
        if ((address < kUserDefinedName || end > kUserDefinedName + 64) && address < kScratch)
            return kStatusWriteProtect;
        // Reached only when the range lies inside the name or starts in scratch memory. An 8-byte
        // write at 0x01C0 would end past the name's end at 0x01C4 and has been refused whole.
        std::memcpy(cam.bootstrap + address, data, size);
        return kStatusSuccess;
    }
    if (within(address, size, kDeviceId, kLinkRegistersEnd)) {
        uint8_t image[kLinkRegistersEnd - kDeviceId];
        linkImage(cam, linkIndex, image);
        if (!write) {
            std::memcpy(data, image + (address - kDeviceId), size);
            return kStatusSuccess;
        }
        if (address < kLinkIndex + 4 && end > kLinkIndex)
            return kStatusWriteProtect;
        // Patching the image first makes partial writes work: two bytes at 0x10002 change just the
        // low half of the device id. Only the id is stored back.
        std::memcpy(image + (address - kDeviceId), data, size);
        cam.deviceId = be32(image);
        return kStatusSuccess;
    }
    if (within(address, size, kClhsBootstrapBytes, 0xFFFFFFFFull))
        return modelAccess(cam.model, write, static_cast<uint32_t>(address), data, size);
    return kStatusInvalidAddress;
}

// Manifest entries from the model's description URLs ("Local:name;addr;size").
uint32_t buildManifest(ClhsCameraState& cam)
{
    uint32_t version = 0;
    cxp::peek(cam.model, kModelXmlVersion, &version, 4);
    version = __builtin_bswap32(version);
    // Spreads the register's bytes to the manifest's layout: 0x00010203 becomes 0x01020003.
    const uint32_t fileVersion = ((version >> 16 & 0xFF) << 24) | ((version >> 8 & 0xFF) << 16) | (version & 0xFF);
    uint32_t entries = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        char url[kModelUrlBytes + 1] = {};
        cxp::peek(cam.model, kModelUrls + i * kModelUrlBytes, url, kModelUrlBytes);
        const std::string text(url);
        const size_t a = text.find(';'), b = text.find(';', a == std::string::npos ? 0 : a + 1);
        if (text.rfind("Local:", 0) != 0 || a == std::string::npos || b == std::string::npos)
            break;
        const uint64_t address = std::strtoull(text.c_str() + a + 1, nullptr, 16);
        const uint64_t size = std::strtoull(text.c_str() + b + 1, nullptr, 16);
        // The "Local:" prefix puts the first semicolon at position 6 or later, so a - 4 cannot
        // wrap.
        const bool zip = text.compare(a - 4, 4, ".zip") == 0;
        // Entries lie 64 bytes apart after the 8-byte count; stopping at the first unusable URL
        // leaves no gap between them.
        uint8_t* e = cam.bootstrap + kManifestTable + 8 + 64 * i;
        put32(e, fileVersion);
        put32(e + 4, (1u << 16) | (zip ? 1u : 0u));  // schema 1.0; bits 5-0 the file type
        put64(e + 8, address);
        put64(e + 16, size);
        ++entries;
    }
    put64(cam.bootstrap + kManifestTable, entries);
    return entries;
}

// Uses up one shot of a fault and tells whether it applies: a counter of 2 gives true, true, then
// false. UINT32_MAX is not decremented, so it stays armed until overwritten.
bool countDown(uint32_t& counter)
{
    if (!counter)
        return false;
    if (counter != UINT32_MAX)
        --counter;
    return true;
}

}  // namespace

void placeCamera(ClhsCameraState& cam, const CameraConfig& config)
{
    // Clears the model as well, so it must precede cxp::placeCamera; buildManifest reads its URLs
    // from the placed model and so must follow it.
    std::memset(&cam, 0, sizeof cam);
    cxp::placeCamera(cam.model, config);
    cxp::powerUp(cam.model);
    cam.placed = 1;
    put32(cam.bootstrap + kGenCpVersion, kVersionValue);
    setText(cam, kManufacturerName, config.vendor);
    setText(cam, kModelName, config.model);
    setText(cam, kFamilyName, config.model);
    setText(cam, kDeviceVersion, config.version);
    setText(cam, kManufacturerInfo, config.manufacturerInfo);
    setText(cam, kSerialNumber, config.serial);
    setText(cam, kUserDefinedName, config.userId);
    put32(cam.bootstrap + kMaxResponseTime, kResponseTimeMs);
    put64(cam.bootstrap + kManifestTableAddress, kManifestTable);
    buildManifest(cam);
    for (uint32_t i = kScratch; i < kClhsBootstrapBytes; ++i)
        cam.bootstrap[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
}

bool peek(const ClhsCameraState& cam, uint32_t linkIndex, uint64_t address, void* out, size_t size)
{
    if (within(address, size, 0, kClhsBootstrapBytes)) {
        std::memcpy(out, cam.bootstrap + address, size);
        return true;
    }
    if (within(address, size, kDeviceId, kLinkRegistersEnd)) {
        uint8_t image[kLinkRegistersEnd - kDeviceId];
        linkImage(cam, linkIndex, image);
        std::memcpy(out, image + (address - kDeviceId), size);
        return true;
    }
    // The model's own memory lies below 4 GiB.
    return within(address, size, kClhsBootstrapBytes, 0xFFFFFFFFull) && cxp::peek(cam.model, address, out, size);
}

Reply handleRequest(ClhsCameraState& cam, ClhsPortState& link, const uint32_t* words, size_t count)
{
    Reply reply;
    std::vector<uint8_t> bytes(4 * count);
    if (count)
        std::memcpy(bytes.data(), words, bytes.size());
    // The log is a ring. The slot comes from the count before this request and the sequence from
    // the count after it: the first request has slot 0, sequence 1.
    QuonSimClhsRequest& r = link.log[link.received % kClhsReceivedLog];
    ++link.received;
    r = QuonSimClhsRequest{};
    r.sequence = link.received;
    r.wordCount = static_cast<uint32_t>(count);
    // Stays in the log when a request ends without a status: too short, silenced, no acknowledge
    // wanted, or garbled.
    r.status = 0xFFFFFFFFu;
    if (bytes.size() < 24)
        return reply;  // not even a header: nothing to answer to
    r.flags = be16(&bytes[8]);
    r.command = be16(&bytes[10]);
    r.length = be16(&bytes[12]);
    r.requestId = be16(&bytes[14]);
    r.address = be64(&bytes[16]);
    const bool isRead = r.command == kReadMem, isWrite = r.command == kWriteMem;
    if (isRead && bytes.size() >= 28)
        r.size = be16(&bytes[26]);
    // The length covers the 8-byte address plus the data, so 24 means 16 data bytes; below 8 the
    // subtraction would wrap.
    if (isWrite)
        r.size = r.length >= 8 ? r.length - 8u : 0u;

    // silent is tested first, so even a request that wants no acknowledge uses it up. Neither case
    // reaches access, and the later fault counters keep their values.
    if (countDown(link.silent) || !(r.flags & kFlagAckRequested))
        return reply;
    if (countDown(link.receiveErrorRequests)) {
        reply.receiveError = true;
        return reply;
    }
    const uint16_t ackCommand = isWrite ? kWriteMemAck : kReadMemAck;
    // The shifted id goes into the pending acknowledges as well as the final one; 0xFFFF wraps to
    // 0.
    const uint16_t ackId = countDown(link.wrongIdRequests) ? static_cast<uint16_t>(r.requestId + 1) : r.requestId;
    uint16_t status = kStatusSuccess;
    std::vector<uint8_t> data;
    // A forced status takes the place of execution, so a write under this fault changes no memory.
    if (countDown(link.statusRequests)) {
        status = static_cast<uint16_t>(link.statusCode);
    } else if (!isRead && !isWrite) {
        status = kStatusNotImplemented;
    } else if ((isRead && (r.length != 12 || bytes.size() < 28)) || (isWrite && (r.length < 8 || bytes.size() < 24 + r.size))) {
        // Keeps the copy below within the received bytes: a write of 16 bytes needs 24 + 16 = 40.
        status = kStatusInvalidHeader;
    } else if (r.size == 0 || r.size > kMaxData) {
        status = kStatusInvalidParameter;
    } else {
        data.assign(r.size, 0);
        if (isWrite)
            std::memcpy(data.data(), &bytes[24], r.size);
        status = access(cam, link.linkIndex, isWrite, r.address, data.data(), r.size);
    }
    r.status = status;

    // The request has already been dealt with; pending acknowledges only precede its result. With
    // pendingAcks at 3 the reply holds four acknowledges.
    if (link.pendingRequests) {
        countDown(link.pendingRequests);
        r.pending = link.pendingAcks;
        uint8_t scd[4] = {0, 0, 0, 0};
        put16(scd + 2, 50);  // temporary time-out, ms
        for (uint32_t i = 0; i < link.pendingAcks; ++i)
            reply.acks.push_back(ack(kStatusSuccess, kPendingAck, ackId, scd, 4, 4));
    }
    if (status != kStatusSuccess) {
        reply.acks.push_back(ack(status, ackCommand, ackId, nullptr, 0, 0));
    } else if (isRead) {
        reply.acks.push_back(ack(status, ackCommand, ackId, data.data(), static_cast<uint16_t>(data.size()),
                                 static_cast<uint16_t>(data.size())));
    } else {
        uint8_t scd[4] = {0, 0, 0, 0};
        put16(scd + 2, r.size);
        reply.acks.push_back(ack(status, ackCommand, ackId, scd, 4, 4));
    }
    return reply;
}

}  // namespace quon::sim::clhs
