#include "protocol/GenCpBuffers.h"

#include "protocol/PacketUtils.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quon::genicam {
namespace {

static_assert(std::endian::native == std::endian::little, "packet words are built for a little-endian host");

constexpr size_t kHeaderBytes = 16;     // prefix or preamble and checksums, then the command header
constexpr size_t kSerialCcdStart = 6;   // the serial checksums cover from the channel id on
constexpr uint32_t kMaxFieldLength = 0xFFFF;

void putBe16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void putBe32(uint8_t* p, uint32_t v)
{
    putBe16(p, v >> 16);
    putBe16(p + 2, v);
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The GenCP command header and the 64-bit address, from byte 8 on; flags,
// command, SCD length, request id, address high, address low.
void putCommand(uint8_t* p, uint32_t flags, uint32_t command, uint32_t scdLength, uint32_t requestId,
                uint32_t addressHigh, uint32_t addressLow)
{
    putBe16(p + 8, flags);
    putBe16(p + 10, command);
    putBe16(p + 12, scdLength);
    putBe16(p + 14, requestId);
    putBe32(p + 16, addressHigh);
    putBe32(p + 20, addressLow);
}

// After the address: a read asks for the length in 4 bytes, a write carries its data.
void putPayload(uint8_t* p, bool isWrite, const uint8_t* data, uint32_t length)
{
    if (isWrite)
        std::memcpy(p + 24, data, length);
    else
        putBe16(p + 26, length);
}

// The Camera Link HS length field (bytes 12 and 13, big-endian) by command.
// A write acknowledge carries the word value 1 as it stands, that is the
// bytes 01 00.
uint32_t clhsLengthField(uint32_t command, uint32_t length)
{
    switch (command) {
    case kGenCpWriteMem: return length + 8;  // the address counts too
    case kGenCpReadMemAck: return length;
    case kGenCpWriteMemAck: return 0x0100;
    default: return 12;  // a read: address and read length
    }
}

uint16_t serialChecksum(const uint8_t* frame, size_t end)
{
    return static_cast<uint16_t>(GenCpChecksum16(frame + kSerialCcdStart, end - kSerialCcdStart, 0));
}

}  // namespace

CClhsBufferRW::CClhsBufferRW(uint32_t addressLow, uint32_t addressHigh, uint32_t command, uint32_t requestId,
                             const uint8_t* data, uint32_t length, bool requestAck, bool resend)
    : requestAck_(requestAck), resend_(resend), data_(data), length_(length), addressLow_(addressLow),
      addressHigh_(addressHigh), command_(command), requestId_(requestId)
{
}

CClhsBufferRW::~CClhsBufferRW() { data_ = nullptr; }

bool CClhsBufferRW::BuildPacket(std::vector<uint32_t>& words) const
{
    const bool isWrite = command_ == kGenCpWriteMem;
    // The length fields have 16 bits; a write's field also counts the address.
    if ((isWrite && (length_ > kMaxFieldLength - 8 || (length_ && !data_))) || length_ > kMaxFieldLength)
        return false;
    const size_t payloadWords = isWrite ? (size_t{length_} + 3) / 4 : 1;
    std::vector<uint32_t> packet(6 + payloadWords, 0);
    auto* p = reinterpret_cast<uint8_t*>(packet.data());
    packet[0] = 0x00005040;
    packet[1] = 0x00000100;
    const uint32_t flags = (requestAck_ ? 0x4000u : 0u) | (resend_ ? 0x8000u : 0u);
    putCommand(p, flags, command_, clhsLengthField(command_, length_), requestId_, addressHigh_, addressLow_);
    // An acknowledge built here carries nothing after the address.
    if (isWrite || command_ == kGenCpReadMem)
        putPayload(p, isWrite, data_, length_);
    words = std::move(packet);
    return true;
}

int32_t CClhsBufferRW::ParseAck(const uint32_t* words, size_t count, ClhsAckHeader& header, bool isWrite)
{
    if (!words)
        return kErrInvalidPointer;
    if (count < 4)
        return kErrInvalidPacket;
    const auto* p = reinterpret_cast<const uint8_t*>(words);
    header = ClhsAckHeader{};
    header.status = be16(p + 8);
    header.commandId = be16(p + 10);
    header.ccdLength = be16(p + 12);
    header.requestId = be16(p + 14);
    if (isWrite) {
        if (header.ccdLength == 4 && count >= 5) {
            header.reserved = be16(p + 16);
            header.dataLength = be16(p + 18);
        }
    } else {
        header.dataLength = static_cast<uint16_t>(4 * count - kHeaderBytes);
    }
    if (header.commandId == kGenCpPendingAck && count >= 5)
        header.pendingTimeout = be16(p + 18);
    return 0;
}

CClBufferRW::CClBufferRW(uint32_t addressLow, uint32_t addressHigh, uint32_t command, uint32_t requestId,
                         const uint8_t* data, uint32_t length)
    : data_(data), length_(length), addressLow_(addressLow), addressHigh_(addressHigh), command_(command),
      requestId_(requestId)
{
}

CClBufferRW::~CClBufferRW() { data_ = nullptr; }

bool CClBufferRW::BuildPacket(std::vector<uint8_t>& bytes) const
{
    const bool isWrite = command_ == kGenCpWriteMem;
    if ((isWrite && (length_ > kMaxFieldLength - 8 || (length_ && !data_))) || length_ > kMaxFieldLength)
        return false;
    // The SCD length tells the camera how many bytes to write, so a write
    // carries exactly its bytes: padding would be written behind the target.
    const size_t scd = isWrite ? length_ : 4;
    std::vector<uint8_t> frame(24 + scd, 0);
    uint8_t* p = frame.data();
    putBe16(p, 0x0100);
    putCommand(p, 0x4000, command_, static_cast<uint32_t>(scd + 8), requestId_, addressHigh_, addressLow_);
    putPayload(p, isWrite, data_, length_);
    // Stored as the checksum routine returns them: already in packet order.
    const uint16_t ccd = serialChecksum(p, kHeaderBytes);
    const uint16_t scdSum = serialChecksum(p, frame.size());
    std::memcpy(p + 2, &ccd, 2);
    std::memcpy(p + 4, &scdSum, 2);
    bytes = std::move(frame);
    return true;
}

CClBufferRet::CClBufferRet(const uint8_t* bytes, size_t count)
{
    if (bytes && count)
        bytes_.assign(bytes, bytes + count);
}

CClBufferRet::~CClBufferRet() = default;

bool CClBufferRet::ParseAck(size_t& offset, size_t& length) const
{
    const uint8_t* p = bytes_.data();
    const size_t n = bytes_.size();
    // A frame without data (an error acknowledge) is exactly the 16 header bytes.
    if (n < kHeaderBytes)
        return false;
    size_t i = 0;
    while (i + 1 < n && !(p[i] == 0x01 && p[i + 1] == 0x00))
        ++i;
    if (i + 1 >= n || n - i < kHeaderBytes)
        return false;
    const uint8_t* frame = p + i;
    if (be16(frame + 6) != 0)
        return false;
    const size_t frameLength = kHeaderBytes + be16(frame + 12);
    if (n - i < frameLength)
        return false;
    uint16_t ccd, scd;
    std::memcpy(&ccd, frame + 2, 2);
    std::memcpy(&scd, frame + 4, 2);
    if (serialChecksum(frame, kHeaderBytes) != ccd || serialChecksum(frame, frameLength) != scd)
        return false;
    offset = i;
    length = frameLength;
    return true;
}

uint16_t CClBufferRet::GetLength() const { return bytes_.size() >= 14 ? be16(bytes_.data() + 12) : 0; }

uint16_t CClBufferRet::GetRequestId() const { return bytes_.size() >= 16 ? be16(bytes_.data() + 14) : 0; }

const uint8_t* CClBufferRet::GetPayload() const
{
    return bytes_.size() >= kHeaderBytes ? bytes_.data() + kHeaderBytes : nullptr;
}

}  // namespace quon::genicam
