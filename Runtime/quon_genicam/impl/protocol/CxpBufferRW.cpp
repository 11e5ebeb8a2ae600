/*
 * Turns a run of register words into one CoaXPress command packet and takes the matching
 * acknowledge apart. An object describes one packet: BuildCommand encodes it, and
 * GetDataFromRawPacket passes the received words through DecodeAck first and copies payload only
 * for a final acknowledge. The tag shifts each later word by one, which is why tagged_ is used as
 * a number in sizes and indexes.
 */
#include "protocol/CxpBufferRW.h"

#include "protocol/PacketUtils.h"

#include <algorithm>
#include <bit>

namespace quon::genicam {

static_assert(std::endian::native == std::endian::little, "packet words are built for a little-endian host");

CCxpBufferRW::CCxpBufferRW(uint32_t address, const uint32_t* data, uint32_t remainingWords, uint32_t packetWords,
                           bool tagged, uint8_t tag, bool isWrite)
    : isWrite_(isWrite), tagged_(tagged), tag_(tag), data_(data), remainingWords_(remainingWords), address_(address),
      // A packet size below the header would wrap into a huge data count.
      maxDataWords_(packetWords > 3u + tagged ? packetWords - 3u - tagged : 0), packetWords_(packetWords)
{
}

CCxpBufferRW::~CCxpBufferRW() { data_ = nullptr; }

bool CCxpBufferRW::BuildCommand(std::vector<uint32_t>& words, uint32_t& dataWords, uint32_t firstWord) const
{
    if (remainingWords_ == 0 || maxDataWords_ == 0 || (isWrite_ && !data_))
        return false;
    // Reads are held to the same limit as writes. With packetWords 16 and a tag, 12 data words
    // fit, so 30 remaining words give n = 12.
    const uint32_t n = std::min(remainingWords_, maxDataWords_);
    // The size field has 24 bits.
    if (n > 0xFFFFFFu / 4)
        return false;
    const uint32_t packetData = isWrite_ ? n : 0;
    // Built in place: a caller that reuses its vector allocates nothing.
    std::vector<uint32_t>& packet = words;
    // The vector is emptied before data_ is copied, so data_ must not point into it.
    packet.clear();
    packet.reserve(3 + tagged_ + packetData);
    packet.push_back(firstWord);
    if (tagged_)
        packet.push_back(tag_ * 0x01010101u);
    // The swap puts the command byte first in memory: a write of 2 words is 0x01000008, stored as
    // the bytes 01 00 00 08.
    packet.push_back(SwapBytes32((isWrite_ ? 0x01000000u : 0u) | 4 * n));
    packet.push_back(SwapBytes32(address_));
    if (isWrite_)
        packet.insert(packet.end(), data_, data_ + n);
    dataWords = packetData;
    return true;
}

int32_t CCxpBufferRW::DecodeAck(const uint32_t* words, size_t count) const
{
    if (!words || count < 1u + tagged_)
        return kErrTooShort;
    // The code byte is repeated in all four bytes, so it reads the same in either byte order.
    const uint32_t code = words[tagged_];
    switch (code) {
    case 0x00000000:
        return count >= 3u + tagged_ ? 0 : kErrInvalidPacket;
    case 0x01010101:
    case 0x02020202:
    case 0x03030303:
    case 0x04040404:
        return static_cast<int32_t>(code & 0xFF);
    case 0x40404040:
    case 0x41414141:
    case 0x42424242:
    case 0x43434343:
    case 0x44444444:
    case 0x45454545:
    case 0x46464646:
    case 0x80808080:
        return -static_cast<int32_t>(code & 0xFF);
    default:
        return -71;
    }
}

int32_t CCxpBufferRW::GetDataFromRawPacket(const uint32_t* words, size_t count, uint32_t* dest, size_t capacity,
                                           uint32_t& wordsOut, uint8_t& tagOut) const
{
    wordsOut = 0;
    if (!words || count < 1u + tagged_)
        return kErrTooShort;
    // Set before the status is decoded, so the caller has the tag of wait and error acknowledges
    // too; without tagging tagOut is left alone.
    if (tagged_) {
        const uint32_t t = words[0];
        tagOut = static_cast<uint8_t>(t | t >> 8 | t >> 16 | t >> 24);
    }
    if (const int32_t status = DecodeAck(words, count); status != 0)
        return status;
    // DecodeAck gave 0 only with the size word present, so this index is in range. Untagged, a
    // size of 8 bytes gives n = 2, and count must be 4, or 5 with the CRC.
    const size_t n = SwapBytes32(words[tagged_ + 1]) / 4;
    const size_t payloadOnly = tagged_ + 2 + n;
    if (count == payloadOnly + 1) {
        if (Crc32Words(words, count - 1) != words[count - 1])
            return kErrCorruptCrc;
    } else if (count != payloadOnly) {
        // The size field disagrees with the words received: no payload can be
        // trusted, and an empty success would only make the caller ask again.
        return kErrCxpIncorrectSize;
    }
    const size_t copied = std::min(n, capacity);
    if (copied && !dest)
        return kErrInvalidPointer;
    std::copy_n(words + tagged_ + 2, copied, dest);
    wordsOut = static_cast<uint32_t>(copied);
    return 0;
}

}  // namespace quon::genicam
