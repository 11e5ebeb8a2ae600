/*
 * Walks the words received for one command packet and turns them into a status plus flags in the
 * caller's AckDecoding. The codec names the kind of each acknowledge, and the kind gives the
 * length that leads to the next one. Payload is appended behind the words already read, so one
 * AckDecoding can carry a transaction over several calls.
 */
#include "CxpAckDecoder.h"

#include "protocol/CxpBufferRW.h"

#include <algorithm>
#include <cstdio>

namespace quon::genicam {
namespace {

constexpr int32_t kErrIncomplete = -1606;
constexpr int32_t kStatusResend = -71;

std::string hex2(uint32_t v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02x", v & 0xFF);
    return text;
}

}  // namespace

int32_t DecodeAcknowledges(const CCxpBufferRW& codec, const uint32_t* words, size_t count, AckDecoding& d)
{
    const size_t t = d.tagged ? 1 : 0;
    // The register core hands on each acknowledge's CRC word after it; the
    // lengths count it, or it would be read as the next acknowledge.
    const size_t crc = d.registerCore ? 1 : 0;
    int32_t status = 0;
    size_t at = 0;
    while (status == 0 && at < count) {
        const uint32_t* ack = words + at;
        const size_t left = count - at;
        const int32_t decoded = codec.DecodeAck(ack, left);
        // Codes 0 to 4 name a kind of acknowledge; other values become the status and end the
        // loop, unless the resend case clears it.
        status = decoded >= 0 && decoded <= 4 ? 0 : decoded;
        size_t length = t + 1 + crc;
        switch (decoded) {
        case 4:
        case 2:
            if (decoded == 4) {
                length = t + 3 + crc;
                // If only the CRC word is missing, the delay is still stored, but the length check
                // below makes the status incomplete.
                if (left >= t + 3) {
                    d.waitTime = __builtin_bswap32(ack[t + 2]);
                    if (d.traced)
                        d.records.emplace_back(1, "Received Wait ACK with delay = " + std::to_string(d.waitTime)
                                                      + " ms.");
                }
            } else {
                if (d.traced)
                    d.records.emplace_back(1, "Received tentative ACK.");
            }
            if (left >= length) {
                d.keepWaiting = true;
                --d.waitsLeft;
            } else {
                status = kErrIncomplete;
            }
            break;
        case 1:
            if (d.traced)
                d.records.emplace_back(1, "Received final ACK.");
            d.finished = true;
            break;
        case 3:
            if (d.traced)
                d.records.emplace_back(1, "Received Channel Reset ACK.");
            d.finished = true;
            break;
        case 0: {
            if (d.traced)
                d.records.emplace_back(1, "Received final ACK with Payload.");
            const uint32_t payload = __builtin_bswap32(ack[t + 1]) / 4;
            // Untagged, from the register core, with 8 payload bytes: 0 + 2 + 2 + 1 = 5 words. The
            // clamp keeps the codec inside the received words when the byte count claims more.
            length = std::min<size_t>(left, t + 2 + size_t{payload} + crc);
            uint32_t copied = 0;
            uint8_t received = 0;
            // Writes, and reads without a buffer, have no room: the codec then gets a null target.
            const uint32_t room = d.write || !d.buffer ? 0 : d.words - d.done;
            status = codec.GetDataFromRawPacket(ack, length, room ? d.buffer + d.done : nullptr, room, copied,
                                                received);
            if (d.traced)
                d.records.emplace_back(1, "Read Packet - GetDataFromRawPacket Buffer: " + std::to_string(room));
            // A wrong tag is recorded even when not traced, but does not change the status.
            if (d.tagged && received != d.tag)
                d.records.emplace_back(4, "Ack received with invalid tag: expected " + hex2(d.tag) + ", received "
                                              + hex2(received));
            d.done += std::min(copied, room);
            d.finished = true;
            break;
        }
        case kStatusResend:
            // With budget left the status is cleared and the caller sends again; at 0 the resend
            // status stays and goOn turns false.
            if (d.repeatBudget != 0) {
                status = 0;
                d.resend = true;
            } else {
                d.goOn = false;
            }
            --d.repeatBudget;
            d.finished = true;
            break;
        default:
            d.finished = true;
            break;
        }
        at += std::min(length, left);
    }
    return status;
}

}  // namespace quon::genicam
