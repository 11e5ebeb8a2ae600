/*
 * Turns one GVCP command into a request packet, and the camera's answer back into plain bytes.
 * BuildPacket and ParseAck work on the same object, because the answer type is checked against the
 * command that was sent. ParseAck does not compare request ids, so the caller must match answer to
 * request. The bytes it copies from a discovery answer are what parseDiscovery expects, without
 * the packet header. parseLocalUrl stands apart and reads the address and size out of a
 * description file's URL. Numbers in packets are big-endian and go through the small put and get
 * helpers.
 */
#include "GvcpCommand.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quon::genicam::gige {
namespace {

void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v)
{
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Widened before the shift, since a 16-bit value would be promoted to a signed int and could be
// shifted into its sign bit.
uint32_t get32(const uint8_t* p) { return uint32_t{get16(p)} << 16 | get16(p + 2); }

void text(char* out, size_t room, const uint8_t* field, size_t fieldSize)
{
    // A field that fills its whole width has no terminator, so the copy is bounded by the field as
    // well as by the room. The room must be at least 1, or the subtraction wraps.
    const size_t n = std::min(room - 1, fieldSize);
    size_t i = 0;
    for (; i < n && field[i]; ++i)
        out[i] = static_cast<char>(field[i]);
    out[i] = '\0';
}

// Hexadecimal digits up to the end or a query ("?SchemaVersion=...").
bool parseHex(const std::string& s, uint32_t& out)
{
    size_t n = 0;
    uint64_t v = 0;
    for (; n < s.size() && std::isxdigit(static_cast<unsigned char>(s[n])); ++n) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[n])));
        v = v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        // Tested after each digit, so v cannot overflow its 64 bits however long the text is.
        // "FFFFFFFF" passes and "100000000" fails at its ninth digit.
        if (v > 0xFFFFFFFFu)
            return false;
    }
    // "1F?x" gives 31, while "1Fg" and an empty text are refused and leave out unchanged.
    if (n == 0 || (n < s.size() && s[n] != '?'))
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

bool GvcpCommand::BuildPacket(std::unique_ptr<uint8_t[]>& packet, size_t& size) const
{
    // In 64 bits: a length near 2^32 must not wrap to a short packet.
    const size_t k = static_cast<size_t>((uint64_t{length_} + 3) / 4);
    size_t payload = 0;
    switch (command_) {
    case kDiscoveryCmd: payload = 0; break;
    case kReadRegCmd: payload = 4 * k; break;
    case kWriteRegCmd: payload = 8 * k; break;
    case kReadMemCmd: payload = 8; break;
    default: return false;
    }
    // The header's length field has 16 bits. A register write takes 8 bytes per word, so 8191
    // words are the most that fit.
    if (payload > 0xFFFF)
        return false;
    size = kGvcpHeaderBytes + payload;
    packet = std::make_unique<uint8_t[]>(size);
    uint8_t* p = packet.get();
    std::memset(p, 0, size);
    uint8_t* body = p + kGvcpHeaderBytes;
    const auto* bytes = static_cast<const uint8_t*>(data_);
    // Registers are asked for one by one, 4 bytes apart: two words from 0x100 give the addresses
    // 0x100 and 0x104.
    for (uint32_t i = 0; i < k && command_ == kReadRegCmd; ++i)
        put32(body + 4 * size_t{i}, address_ + 4 * i);
    for (uint32_t i = 0; i < k && command_ == kWriteRegCmd; ++i) {
        // The caller's bytes of word i as they stand in camera memory (the
        // order in which a memory read returns them); a short last word is
        // completed with zeros.
        put32(body + 8 * i, address_ + 4 * i);
        // With a length of 6, word 1 takes the remaining 2 bytes. Without data the words stay zero
        // and are still sent.
        if (bytes)
            std::memcpy(body + 8 * i + 4, bytes + 4 * i, std::min<uint32_t>(4, length_ - 4 * i));
    }
    if (command_ == kReadMemCmd) {
        put32(body, address_);
        // The length is rounded up to whole words, 5 to 8, so the answer may hold more than was
        // asked for. The two bytes before it stay zero.
        put16(body + 6, static_cast<uint16_t>((length_ + 3) & ~3u));
    }
    p[0] = kGvcpKey;
    p[1] = flags_;
    put16(p + 2, command_);
    put16(p + 4, static_cast<uint16_t>(payload));
    put16(p + 6, static_cast<uint16_t>(requestId_));
    return true;
}

int32_t GvcpCommand::ParseAck(const uint8_t* ack, size_t ackSize, void* destination, size_t destinationSize,
                              uint32_t* copied) const
{
    // Cleared before any check, so that a failed answer never leaves an old count behind.
    if (copied)
        *copied = 0;
    // A destination is required for every command, even a register write, whose answer copies
    // nothing.
    if (!ack || !destination || ackSize < kGvcpHeaderBytes)
        return kGvcpNoAck;
    const uint16_t status = get16(ack);
    const uint16_t answer = get16(ack + 2);
    const uint16_t payloadLength = get16(ack + 4);
    if (status != 0) {
        // The camera's own status is kept before the answer type is looked at; the return value
        // says only that there was one.
        lastStatus_ = status;
        return kGvcpStatus;
    }
    const bool fits = (command_ == kDiscoveryCmd && answer == kDiscoveryAck)
                      || (command_ == kReadRegCmd && answer == kReadRegAck)
                      || (command_ == kWriteRegCmd && answer == kWriteRegAck)
                      || (command_ == kReadMemCmd && answer == kReadMemAck);
    if (!fits)
        return kGvcpWrongAnswer;
    if (answer == kWriteRegAck)
        return 0;
    size_t offset = kGvcpHeaderBytes;
    size_t dataLength = payloadLength;
    if (answer == kReadMemAck) {
        // A memory answer begins with the address it was read from, which is not part of the data.
        offset += 4;
        dataLength = payloadLength >= 4 ? payloadLength - 4 : 0;
    }
    const size_t held = ackSize > offset ? ackSize - offset : 0;
    // The copy stops at the smallest of the caller's room, the announced length and the bytes that
    // really arrived. A short copy still returns 0, so the caller must look at copied.
    const size_t n = std::min({destinationSize, dataLength, held});
    if (n)
        std::memcpy(destination, ack + offset, n);
    if (copied)
        *copied = static_cast<uint32_t>(n);
    return 0;
}

bool parseDiscovery(const uint8_t* payload, size_t size, DiscoveryInfo& out)
{
    // 0xF8 is the end of the last field, the 16 bytes at 0xE8, so this one test covers all the
    // reads below.
    if (!payload || size < 0xF8)
        return false;
    // Major version in the upper half, minor in the lower: 1.2 becomes 0x00010002.
    out.gvcpVersion = uint32_t{get16(payload)} << 16 | get16(payload + 2);
    out.deviceMode = get32(payload + 0x04);
    std::memcpy(out.mac, payload + 0x0A, 6);
    out.ipConfigOptions = get32(payload + 0x10);
    out.ipConfigCurrent = get32(payload + 0x14);
    out.ip = get32(payload + 0x24);
    out.mask = get32(payload + 0x34);
    out.gateway = get32(payload + 0x44);
    text(out.vendor, sizeof out.vendor, payload + 0x48, 32);
    text(out.model, sizeof out.model, payload + 0x68, 32);
    text(out.version, sizeof out.version, payload + 0x88, 32);
    text(out.info, sizeof out.info, payload + 0xA8, 48);
    text(out.serial, sizeof out.serial, payload + 0xD8, 16);
    text(out.userName, sizeof out.userName, payload + 0xE8, 16);
    return true;
}

bool parseLocalUrl(const char* url, uint32_t& address, uint32_t& size)
{
    if (!url)
        return false;
    // "Local:cam.zip;1000;2A0" gives address 0x1000 and size 0x2A0; both are hexadecimal without a
    // prefix. Text before "local:" is skipped.
    std::string s(url);
    size_t at = s.find("local:");
    if (at == std::string::npos)
        at = s.find("Local:");
    if (at == std::string::npos)
        return false;
    // The file name runs to the first ';' after the prefix.
    s = s.substr(at + 6);
    const size_t first = s.find(';');
    if (first == std::string::npos)
        return false;
    s = s.substr(first + 1);
    const size_t second = s.find(';');
    if (second == std::string::npos || !parseHex(s.substr(0, second), address))
        return false;
    s = s.substr(second + 1);
    // The address has already been stored if the size turns out bad, so neither value may be used
    // after false.
    return parseHex(s, size);
}

}  // namespace quon::genicam::gige
