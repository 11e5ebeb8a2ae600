#include "ClAckReceiver.h"

#include "protocol/GenCpBuffers.h"
#include "protocol/PacketUtils.h"

#include <algorithm>
#include <cstring>

namespace quon::genicam {
namespace {

constexpr size_t kHeaderBytes = 16;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Channel 0 and a right header checksum: the length field can be trusted.
bool headerValid(const uint8_t* frame)
{
    uint16_t ccd;
    std::memcpy(&ccd, frame + 2, 2);
    return be16(frame + 6) == 0 && static_cast<uint16_t>(GenCpChecksum16(frame + 6, 10, 0)) == ccd;
}

}  // namespace

void ClAckReceiver::Append(const uint8_t* bytes, size_t count)
{
    if (!bytes || count == 0)
        return;
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    if (buffer_.size() > kMaxBuffered)
        buffer_.erase(buffer_.begin(), buffer_.end() - kMaxBuffered);
}

std::optional<std::vector<uint8_t>> ClAckReceiver::TakeAck()
{
    for (;;) {
        size_t offset = 0, length = 0;
        if (CClBufferRet(buffer_.data(), buffer_.size()).ParseAck(offset, length)) {
            std::vector<uint8_t> ack(buffer_.begin() + offset, buffer_.begin() + offset + length);
            buffer_.erase(buffer_.begin(), buffer_.begin() + offset + length);
            return ack;
        }
        // Why not: noise in front of the first preamble goes; a trailing 01
        // may be the start of one.
        size_t start = 0;
        while (start + 1 < buffer_.size() && !(buffer_[start] == 0x01 && buffer_[start + 1] == 0x00))
            ++start;
        buffer_.erase(buffer_.begin(), buffer_.begin() + start);
        if (buffer_.size() < kHeaderBytes)
            return std::nullopt;
        if (!headerValid(buffer_.data())) {
            buffer_.erase(buffer_.begin());  // not a frame: look for the next preamble
            continue;
        }
        const size_t frame = kHeaderBytes + be16(buffer_.data() + 12);
        if (buffer_.size() < frame)
            return std::nullopt;  // still arriving
        // Complete with a trusted header, so only its data checksum failed.
        buffer_.erase(buffer_.begin(), buffer_.begin() + frame);
    }
}

}  // namespace quon::genicam
