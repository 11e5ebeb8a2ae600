/*
 * Checks, byte by byte, the GenCP packets of two transports: the word-based one of CClhsBufferRW
 * and the serial one of CClBufferRW and CClBufferRet. Request tests build a packet and compare its
 * bytes with literals; acknowledge tests put a reply together with clhsAck or serialAck and hand
 * it to the parser. Fields are big-endian on the wire, whereas expected 32-bit words are spelled
 * as a little-endian host loads them. The last test joins both directions by feeding built serial
 * requests to the frame parser.
 */
#include "protocol/GenCpBuffers.h"
#include "protocol/PacketUtils.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace quon::genicam;

namespace {

using Bytes = std::vector<uint8_t>;

// Gives the bytes in memory order, which is also packet order, so the expected lists read as the
// wire does.
Bytes bytesOf(const std::vector<uint32_t>& words)
{
    const auto* p = reinterpret_cast<const uint8_t*>(words.data());
    return {p, p + 4 * words.size()};
}

// Half-open range: slice(b, 8, 16) gives bytes 8 to 15, and b must hold at least `to` bytes.
Bytes slice(const Bytes& b, size_t from, size_t to) { return {b.begin() + from, b.begin() + to}; }

// A serial acknowledge frame as a camera sends it, with both checksums.
Bytes serialAck(uint16_t status, uint16_t ackId, uint16_t requestId, const Bytes& payload, uint16_t channel = 0)
{
    Bytes f(16, 0);
    f[0] = 0x01;
    const auto be = [&](size_t at, uint16_t v) {
        f[at] = static_cast<uint8_t>(v >> 8);
        f[at + 1] = static_cast<uint8_t>(v);
    };
    be(6, channel);
    be(8, status);
    be(10, ackId);
    be(12, static_cast<uint16_t>(payload.size()));
    be(14, requestId);
    f.insert(f.end(), payload.begin(), payload.end());
    // Both sums start at byte 6, which leaves out the preamble and the checksums themselves; the
    // CCD ends with the header at byte 15, the SCD runs to the end of the data. All fields and the
    // payload must be in place before this.
    const auto ccd = static_cast<uint16_t>(GenCpChecksum16(f.data() + 6, 10, 0));
    const auto scd = static_cast<uint16_t>(GenCpChecksum16(f.data() + 6, f.size() - 6, 0));
    // No byte swap: GenCpChecksum16 takes the first byte of a pair as the low half, and the copy
    // on a little-endian host restores that order.
    std::memcpy(&f[2], &ccd, 2);
    std::memcpy(&f[4], &scd, 2);
    return f;
}

TEST(ClhsRequest, ReadOfFourBytes)
{
    // The address is passed low half first but sent high half first.
    CClhsBufferRW read(0x10000, 0, kGenCpReadMem, 5, nullptr, 4, true, false);
    // The stale words show that the builder replaces the content and does not append to it.
    std::vector<uint32_t> words = {1, 2, 3};
    ASSERT_TRUE(read.BuildPacket(words));
    ASSERT_EQ(words.size(), 7u);
    const Bytes b = bytesOf(words);
    EXPECT_EQ(slice(b, 0, 8), (Bytes{0x40, 0x50, 0, 0, 0, 1, 0, 0}));
    // The length 0x0C is 8 address bytes plus the 4 bytes that hold the read length; prefix and
    // header are not counted.
    EXPECT_EQ(slice(b, 8, 16), (Bytes{0x40, 0x00, 0x08, 0x00, 0x00, 0x0C, 0x00, 0x05}));
    EXPECT_EQ(slice(b, 16, 24), (Bytes{0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(slice(b, 24, 28), (Bytes{0, 0, 0, 4}));
}

TEST(ClhsRequest, WriteIsPaddedToWordsAndCountsItsBytes)
{
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    CClhsBufferRW write(0x2000, 0x1, kGenCpWriteMem, 0x12345, data, 6, true, true);
    std::vector<uint32_t> words;
    ASSERT_TRUE(write.BuildPacket(words));
    ASSERT_EQ(words.size(), 8u);
    const Bytes b = bytesOf(words);
    // The length 14 is 8 address bytes plus 6 data bytes, without the two that fill the last word.
    // The request id is cut to 16 bits, so 0x12345 goes out as 0x2345.
    EXPECT_EQ(slice(b, 8, 16), (Bytes{0xC0, 0x00, 0x08, 0x02, 0x00, 14, 0x23, 0x45}));
    EXPECT_EQ(slice(b, 16, 24), (Bytes{0, 0, 0, 1, 0, 0, 0x20, 0}));
    EXPECT_EQ(slice(b, 24, 32), (Bytes{1, 2, 3, 4, 5, 6, 0, 0}));
}

// The word that holds the length field (word 3: request id in the high half,
// the length field in the low half) and the read length after the address,
// by command: the memory commands count their command-specific bytes; a read
// acknowledge its data bytes (big-endian like the rest); a write acknowledge
// carries the word value 1 as it stands.
TEST(ClhsRequest, LengthFieldByCommand)
{
    struct Row {
        const char* what;
        uint32_t command;
        uint32_t length;
        uint32_t word3;
        size_t words;
        uint32_t word6;
    };
    const uint8_t data[20] = {};
    const Row rows[] = {
        {"read", kGenCpReadMem, 20, 0x00070C00, 7, 0x14000000},
        {"write", kGenCpWriteMem, 20, 0x00071C00, 11, 0},
        {"read acknowledge", kGenCpReadMemAck, 20, 0x00071400, 7, 0},
        {"read acknowledge of 0x1234 bytes", kGenCpReadMemAck, 0x1234, 0x00073412, 7, 0},
        {"write acknowledge", kGenCpWriteMemAck, 20, 0x00070001, 7, 0},
    };
    for (const Row& r : rows) {
        std::vector<uint32_t> words;
        ASSERT_TRUE(CClhsBufferRW(0, 0, r.command, 0x700, data, r.length, true, false).BuildPacket(words)) << r.what;
        ASSERT_EQ(words.size(), r.words) << r.what;
        // Request id 0x700 is sent as 07 00 and loads as 0x0007 in the high half; length 28 is
        // sent as 00 1C and loads as 0x1C00.
        EXPECT_EQ(words[3], r.word3) << r.what << std::hex << " word 3 0x" << words[3];
        // The command is swapped likewise, 0x0802 giving 0x0208 in the high half; the mask leaves
        // the flags out.
        EXPECT_EQ(words[2] & 0xFFFF0000u, (r.command & 0xFF) << 24 | (r.command >> 8) << 16) << r.what;
        // In a write, word 6 is already the first data word.
        if (r.command != kGenCpWriteMem) {
            EXPECT_EQ(words[6], r.word6) << r.what << std::hex << " word 6 0x" << words[6];
        }
    }
}

TEST(ClhsRequest, RefusesWhatTheFieldsCannotCarry)
{
    std::vector<uint32_t> words = {9};
    std::vector<uint8_t> big(0x10000);
    EXPECT_FALSE(CClhsBufferRW(0, 0, kGenCpWriteMem, 1, nullptr, 4, true, false).BuildPacket(words));
    // The length field has 16 bits and a write also counts its address: 0xFFF8 + 8 = 0x10000 does
    // not fit, 0xFFF7 + 8 = 0xFFFF just does. A read is bounded by the read length alone.
    EXPECT_FALSE(CClhsBufferRW(0, 0, kGenCpWriteMem, 1, big.data(), 0xFFF8, true, false).BuildPacket(words));
    EXPECT_FALSE(CClhsBufferRW(0, 0, kGenCpReadMem, 1, nullptr, 0x10000, true, false).BuildPacket(words));
    // A refused build leaves the caller's words untouched.
    EXPECT_EQ(words, std::vector<uint32_t>{9});
    EXPECT_TRUE(CClhsBufferRW(0, 0, kGenCpWriteMem, 1, big.data(), 0xFFF7, true, false).BuildPacket(words));
    EXPECT_TRUE(CClhsBufferRW(0, 0, kGenCpReadMem, 1, nullptr, 0xFFFF, true, false).BuildPacket(words));
}

// Acknowledge words: prefix, status, id, length, request id, then data.
std::vector<uint32_t> clhsAck(uint16_t status, uint16_t ackId, uint16_t length, uint16_t requestId, const Bytes& data)
{
    // The length field is written as passed and not derived from data, so a case can make the two
    // disagree.
    Bytes b = {0x40, 0x50, 0, 0, 0, 1, 0, 0};
    for (uint16_t v : {status, ackId, length, requestId}) {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
    }
    b.insert(b.end(), data.begin(), data.end());
    // Fills up to whole words with zero bytes: 8 + 8 + 6 = 22 bytes become 24.
    b.resize((b.size() + 3) / 4 * 4);
    std::vector<uint32_t> words(b.size() / 4);
    std::memcpy(words.data(), b.data(), b.size());
    return words;
}

TEST(ClhsAck, HeaderFields)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        bool write;
        ClhsAckHeader expected;
    };
    // For a read, dataLength is the length field. For a write it is the value of the data word,
    // and 0 when the length field is 5 or the word is absent. A pending acknowledge follows the
    // same rule and also gives the word as the timeout: 0x0BB8 = 3000.
    const Case cases[] = {
        {"read ack with 8 bytes", clhsAck(0, 0x0801, 8, 5, Bytes(8, 0xAB)), false, {0, 0x0801, 8, 5, 0, 8, 0}},
        {"write ack", clhsAck(0, 0x0803, 4, 6, {0, 0, 0, 6}), true, {0, 0x0803, 4, 6, 0, 6, 0}},
        {"write ack with another length", clhsAck(0, 0x0803, 5, 6, {0, 0, 0, 6}), true, {0, 0x0803, 5, 6, 0, 0, 0}},
        {"write ack without data words", clhsAck(0x8006, 0x0803, 4, 6, {}), true, {0x8006, 0x0803, 4, 6, 0, 0, 0}},
        {"pending ack, write", clhsAck(0, 0x0805, 4, 7, {0, 0, 0x0B, 0xB8}), true, {0, 0x0805, 4, 7, 0, 3000, 3000}},
        {"pending ack, read", clhsAck(0, 0x0805, 4, 7, {0, 0, 0x0B, 0xB8}), false, {0, 0x0805, 4, 7, 0, 4, 3000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClhsAckHeader h;
        // A wrong start value, so that the comparison with 0 shows that ParseAck writes the field.
        h.reserved = 99;
        ASSERT_EQ(CClhsBufferRW::ParseAck(c.words.data(), c.words.size(), h, c.write), 0);
        EXPECT_EQ(h.status, c.expected.status);
        EXPECT_EQ(h.commandId, c.expected.commandId);
        EXPECT_EQ(h.ccdLength, c.expected.ccdLength);
        EXPECT_EQ(h.requestId, c.expected.requestId);
        EXPECT_EQ(h.reserved, c.expected.reserved);
        EXPECT_EQ(h.dataLength, c.expected.dataLength);
        EXPECT_EQ(h.pendingTimeout, c.expected.pendingTimeout);
    }
    ClhsAckHeader h;
    const auto shortAck = clhsAck(0, 0x0801, 0, 1, {});
    EXPECT_EQ(CClhsBufferRW::ParseAck(nullptr, 4, h, false), -1017);
    // Prefix and header alone fill four words, so three are too few.
    EXPECT_EQ(CClhsBufferRW::ParseAck(shortAck.data(), 3, h, false), -1603);
}

TEST(SerialRequest, ReadFrame)
{
    CClBufferRW read(0x0C, 0, kGenCpReadMem, 0x21, nullptr, 64);
    Bytes f = {0xEE};
    ASSERT_TRUE(read.BuildPacket(f));
    ASSERT_EQ(f.size(), 28u);
    EXPECT_EQ(slice(f, 0, 2), (Bytes{0x01, 0x00}));
    // 0x4000 + 0x0800 + 12 + 0x21 = 0x482D, and its complement 0xB7D2 is the CCD. Address and read
    // length add 0x0C + 0x40, which gives 0x4879 and the SCD 0xB786.
    EXPECT_EQ(slice(f, 6, 16), (Bytes{0, 0, 0x40, 0x00, 0x08, 0x00, 0x00, 12, 0x00, 0x21}));
    EXPECT_EQ(slice(f, 16, 28), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x0C, 0, 0, 0, 64}));
    // The one's-complement sums of the big-endian words of bytes 6-15 and
    // 6-27, complemented, in the frame's byte order.
    EXPECT_EQ(slice(f, 2, 6), (Bytes{0xB7, 0xD2, 0xB7, 0x86}));
}

// The SCD length tells the camera how many bytes to write: the frame carries
// exactly the caller's bytes, so nothing is written behind the target.
TEST(SerialRequest, WriteCarriesExactlyItsBytes)
{
    const uint8_t data[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    CClBufferRW write(0x100, 0, kGenCpWriteMem, 3, data, 6);
    Bytes f;
    ASSERT_TRUE(write.BuildPacket(f));
    ASSERT_EQ(f.size(), 30u);
    EXPECT_EQ(slice(f, 12, 14), (Bytes{0, 14}));
    EXPECT_EQ(slice(f, 24, 30), Bytes(data, data + 6));
    // The SCD sum overflows 16 bits: 0x233FF folds to 0x33FF + 2 = 0x3401, and the complement is
    // 0xCBFE.
    EXPECT_EQ(slice(f, 2, 6), (Bytes{0xB7, 0xEC, 0xCB, 0xFE})) << "checksums over bytes 6-15 and 6-29";

    EXPECT_FALSE(CClBufferRW(0, 0, kGenCpWriteMem, 1, nullptr, 4).BuildPacket(f));
    EXPECT_EQ(f.size(), 30u);
}

TEST(SerialAck, FindsAndChecksTheFrame)
{
    // A camera's acknowledge of a four-byte read, with its checksums.
    const Bytes ack = {0x01, 0x00, 0xF7, 0xD9, 0xF3, 0xD3, 0x00, 0x00, 0x00, 0x00,
                       0x08, 0x01, 0x00, 0x04, 0x00, 0x21, 0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(serialAck(0, 0x0801, 0x21, {1, 2, 3, 4}), ack) << "the frames the other cases build";
    Bytes wrongScd = ack;
    // The last data byte is covered by the SCD alone, while the status byte changed below lies
    // under both sums.
    wrongScd.back() ^= 0x10;
    Bytes wrongCcd = ack;
    wrongCcd[9] ^= 1;
    const Bytes garbage = {0x55, 0xAA, 0x00};
    const auto after = [](const Bytes& front, const Bytes& frame) {
        Bytes b = front;
        b.insert(b.end(), frame.begin(), frame.end());
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        bool found;
        size_t offset;
        size_t length;
    };
    // The search settles on the first 01 00 it meets, so a preamble in the garbage hides the good
    // frame behind it. The frame on channel 1 has matching checksums and is refused for its
    // channel.
    const Case cases[] = {
        {"frame alone", ack, true, 0, 20},
        {"garbage first", after(garbage, ack), true, 3, 20},
        {"more bytes behind", after(ack, {9, 9, 9}), true, 0, 20},
        // An error acknowledge carries no data: the 16 header bytes are the frame.
        {"no data", serialAck(0x8003, 0x0801, 0x21, {}), true, 0, 16},
        {"a preamble in the garbage", after({0x01, 0x00, 0x07}, ack), false, 0, 0},
        {"incomplete", slice(ack, 0, 19), false, 0, 0},
        {"wrong SCD checksum", wrongScd, false, 0, 0},
        {"wrong CCD checksum", wrongCcd, false, 0, 0},
        {"channel not 0", serialAck(0, 0x0801, 0x21, {1, 2, 3, 4}, 1), false, 0, 0},
        {"no preamble", Bytes(40, 0x02), false, 0, 0},
        {"too short", slice(ack, 0, 15), false, 0, 0},
        {"nothing", {}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CClBufferRet ret(c.bytes.data(), c.bytes.size());
        size_t offset = 99, length = 99;
        ASSERT_EQ(ret.ParseAck(offset, length), c.found);
        if (c.found) {
            EXPECT_EQ(offset, c.offset);
            EXPECT_EQ(length, c.length);
        }
    }
}

TEST(SerialAck, FieldsOfTheLocatedFrame)
{
    const Bytes ack = serialAck(0, 0x0801, 0x1234, {0xDE, 0xAD, 0xBE, 0xEF});
    CClBufferRet frame(ack.data(), ack.size());
    // The getters need no ParseAck call here, but they count from the start of the buffer, which
    // has to be the preamble.
    EXPECT_EQ(frame.GetLength(), 4);
    EXPECT_EQ(frame.GetRequestId(), 0x1234);
    ASSERT_NE(frame.GetPayload(), nullptr);
    EXPECT_EQ(Bytes(frame.GetPayload(), frame.GetPayload() + 4), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));

    // Ten bytes end before the length field at byte 12, so the getters answer 0 and null.
    CClBufferRet tooShort(ack.data(), 10);
    EXPECT_EQ(tooShort.GetLength(), 0);
    EXPECT_EQ(tooShort.GetRequestId(), 0);
    EXPECT_EQ(tooShort.GetPayload(), nullptr);
}

// What the builder sends, a camera answering the same way checks: the
// request's own checksums verify with the parser.
TEST(SerialAck, RequestsPassTheFrameChecks)
{
    const uint8_t data[5] = {1, 2, 3, 4, 0x85};
    // Lengths 1 and 5 leave an odd byte at the end of the SCD range, and with 5 that byte has its
    // top bit set. Length 0 is a valid write of 24 bytes.
    for (uint32_t length : {0u, 1u, 4u, 5u}) {
        SCOPED_TRACE(length);
        Bytes f;
        ASSERT_TRUE(CClBufferRW(0x40, 0, kGenCpWriteMem, 9, data, length).BuildPacket(f));
        CClBufferRet ret(f.data(), f.size());
        size_t offset, frameLength;
        ASSERT_TRUE(ret.ParseAck(offset, frameLength));
        EXPECT_EQ(frameLength, f.size());
    }
}

}  // namespace
