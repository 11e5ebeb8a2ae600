#pragma once
// CoaXPress control packets: builds the words of one command packet for a run
// of camera-register words and reads the words of a received acknowledge.
// Pure code: no connection state, no I/O. Words are 32-bit values exchanged
// with the control core; a word's first byte in memory is its least
// significant byte, and the protocol's multi-byte fields are big-endian within
// their word.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quon::genicam {

// Packet-type words of a command on the register core.
inline constexpr uint32_t kCxpCommandPacket = 0x02020202;
inline constexpr uint32_t kCxpTaggedCommandPacket = 0x05050505;

class CCxpBufferRW {
public:
    // data: the words to write from this packet on (null for reads), borrowed.
    // packetWords: the control packet size in words; one packet carries at
    // most packetWords - tagged - 3 data words.
    CCxpBufferRW(uint32_t address, const uint32_t* data, uint32_t remainingWords, uint32_t packetWords, bool tagged,
                 uint8_t tag, bool isWrite);
    virtual ~CCxpBufferRW();
    CCxpBufferRW(const CCxpBufferRW&) = delete;
    CCxpBufferRW& operator=(const CCxpBufferRW&) = delete;

    // Replaces words with the packet: firstWord (packet type or queue
    // descriptor), the tag word when tagged, command and size, address and,
    // for a write, the data words; dataWords gets the number of data words
    // the packet moves. False, changing nothing, when nothing is left to
    // transfer or the packet size leaves no room for data.
    bool BuildCommand(std::vector<uint32_t>& words, uint32_t& dataWords, uint32_t firstWord) const;

    // Status of an acknowledge (the words after its packet-type word): 0 final
    // with payload, 1 final, 2 tentative, 3 channel reset, 4 wait, the negated
    // code byte for error acknowledges, -71 for 0x47 and unknown codes; -1014
    // when the tag and code words are not there, -1603 for a final
    // acknowledge without room for size and payload.
    int32_t DecodeAck(const uint32_t* words, size_t count) const;

    // Copies the payload of a final acknowledge (at most capacity words) to
    // dest. The buffer holds the payload alone or the payload and a CRC word
    // over all words before it; a wrong CRC is -1601, a length that fits
    // neither form -70, and nothing is copied then. Other acknowledges give
    // their DecodeAck status with nothing copied. tagOut gets the OR of the
    // tag word's bytes when tagged.
    int32_t GetDataFromRawPacket(const uint32_t* words, size_t count, uint32_t* dest, size_t capacity,
                                 uint32_t& wordsOut, uint8_t& tagOut) const;

    uint32_t maxDataWords() const { return maxDataWords_; }
    uint32_t packetWords() const { return packetWords_; }

private:
    bool isWrite_;
    bool tagged_;
    uint8_t tag_;
    const uint32_t* data_;
    uint32_t remainingWords_;
    uint32_t address_;
    uint32_t maxDataWords_;
    uint32_t packetWords_;
};

}  // namespace quon::genicam
