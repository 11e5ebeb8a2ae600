// The GVCP codec: request packets, acknowledge checks, discovery records and
// description URLs.
#include "GvcpCommand.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace quon::genicam::gige {
namespace {

// Checks the GVCP codec on bytes alone, with no board or socket. Requests go through a helper that
// builds a packet and returns a copy cut to the size BuildPacket reports, so they can be compared
// byte for byte. Acknowledges, discovery records and description URLs are written by hand and
// parsed, with damaged or short input beside the valid cases.
std::vector<uint8_t> build(uint16_t command, uint32_t address, uint32_t id, void* data, uint32_t length,
                           uint8_t flags = kFlagAckRequired)
{
    GvcpCommand c(command, address, id, data, length, flags);
    std::unique_ptr<uint8_t[]> p;
    size_t size = 0;
    EXPECT_TRUE(c.BuildPacket(p, size));
    return std::vector<uint8_t>(p.get(), p.get() + size);
}

TEST(GvcpCommand, RequestsAsTheStandardLaysThemOut)
{
    uint8_t room[8] = {};
    // The header is 0x42, flags, command, payload length and request id, the last three as
    // big-endian 16-bit values. The 8 bytes of room are for the answer, so the payload length
    // stays 0.
    EXPECT_EQ(build(kDiscoveryCmd, 0, 1, room, 8, 0x11), (std::vector<uint8_t>{0x42, 0x11, 0, 2, 0, 0, 0, 1}));
    // Memory read: the count rounded up to whole words.
    EXPECT_EQ(build(kReadMemCmd, 0x10000, 0x1234, room, 6),
              (std::vector<uint8_t>{0x42, 1, 0, 0x84, 0, 8, 0x12, 0x34, 0, 1, 0, 0, 0, 0, 0, 8}));
    // Eight bytes are two registers, so the payload lists two addresses, 0x0A00 and 0x0A04.
    EXPECT_EQ(build(kReadRegCmd, 0x0A00, 2, room, 8),
              (std::vector<uint8_t>{0x42, 1, 0, 0x80, 0, 8, 0, 2, 0, 0, 0x0A, 0, 0, 0, 0x0A, 4}));
    // Register write: pairs per word with the bytes as they stand in camera
    // memory, a short last word completed with zeros; only the request id's
    // low half.
    uint8_t bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // Six bytes take two address and value pairs, a payload of 16. Id 0x10005 is sent as 0x0005.
    const auto w = build(kWriteRegCmd, 0x1000, 0x10005, bytes, 6);
    EXPECT_EQ(w, (std::vector<uint8_t>{0x42, 1, 0, 0x82, 0, 16, 0, 5, 0, 0, 0x10, 0, 0x11, 0x22, 0x33, 0x44, 0, 0,
                                       0x10, 4, 0x55, 0x66, 0, 0}));
    GvcpCommand unknown(0x0086, 0, 1, room, 4, 1);
    std::unique_ptr<uint8_t[]> p;
    size_t size = 0;
    EXPECT_FALSE(unknown.BuildPacket(p, size));
}

TEST(GvcpCommand, AcknowledgeChecks)
{
    struct Case {
        uint16_t command;
        std::vector<uint8_t> ack;
        int32_t result;
        uint32_t copied;
    };
    // An acknowledge starts with the status, then the answer's command, which is the request's
    // plus one. A memory read's payload begins with a 4-byte address, so a length of 8 yields 4
    // data bytes. The row claiming 0x200 has 14 bytes: 8 of header and 4 of address leave 2.
    const Case cases[] = {
        {kReadMemCmd, {0, 0, 0, 0x85, 0, 8, 0, 1, 0, 0, 0x10, 0, 1, 2, 3, 4}, 0, 4},
        {kReadMemCmd, {0x80, 0x06, 0, 0x85, 0, 0, 0, 1}, kGvcpStatus, 0},
        {kWriteRegCmd, {0, 0, 0, 0x85, 0, 0, 0, 1}, kGvcpWrongAnswer, 0},
        {kWriteRegCmd, {0, 0, 0, 0x83, 0, 4, 0, 1, 0, 0, 0, 1}, 0, 0},
        {kReadRegCmd, {0, 0, 0, 0x81, 0, 4, 0, 1, 0, 0, 0, 2}, 0, 4},
        {kDiscoveryCmd, {0, 0, 0, 0x81, 0, 0, 0, 1}, kGvcpWrongAnswer, 0},
        // A payload length beyond the datagram: only the bytes there are.
        {kReadMemCmd, {0, 0, 0, 0x85, 0x02, 0, 0, 1, 0, 0, 0, 0, 9, 9}, 0, 2},
        {kReadMemCmd, {0, 0, 0, 0x85}, kGvcpNoAck, 0},
    };
    for (const auto& c : cases) {
        uint8_t out[4] = {};
        GvcpCommand cmd(c.command, 0, 1, out, sizeof out, 1);
        // Starts at 99 to show that the count is also set, to 0, when the check fails.
        uint32_t copied = 99;
        EXPECT_EQ(cmd.ParseAck(c.ack.data(), c.ack.size(), out, sizeof out, &copied), c.result) << c.command;
        EXPECT_EQ(copied, c.copied) << c.command;
    }
    // A null acknowledge or a null output buffer counts as no answer, and the count pointer may be
    // null.
    GvcpCommand cmd(kReadMemCmd, 0, 1, nullptr, 4, 1);
    uint8_t ack[8] = {};
    EXPECT_EQ(cmd.ParseAck(nullptr, 8, ack, 4, nullptr), kGvcpNoAck);
    EXPECT_EQ(cmd.ParseAck(ack, 8, nullptr, 4, nullptr), kGvcpNoAck);
}

TEST(GvcpCommand, DiscoveryRecord)
{
    // 0xF8 bytes is the shortest record accepted; the last check passes one byte less and must
    // fail.
    std::vector<uint8_t> p(0xF8, 0);
    p[1] = 2;          // version 2.0
    p[7] = 0x01;       // device mode
    p[0x0A] = 0x02;    // MAC
    p[0x0F] = 0x66;
    p[0x27] = 7;       // IP 169.254.0.7
    p[0x24] = 169;
    p[0x25] = 254;
    // The field is filled to its end, so the copy keeps 31 characters and a terminating zero.
    std::memset(p.data() + 0x48, 'A', 32);  // no terminating zero
    std::memcpy(p.data() + 0xD8, "SN-1", 4);
    DiscoveryInfo d;
    ASSERT_TRUE(parseDiscovery(p.data(), p.size(), d));
    EXPECT_EQ(d.gvcpVersion, 0x20000u);
    EXPECT_EQ(d.deviceMode, 1u);
    EXPECT_EQ(d.mac[0], 0x02);
    EXPECT_EQ(d.mac[5], 0x66);
    EXPECT_EQ(d.ip, 0xA9FE0007u);
    EXPECT_EQ(std::string(d.vendor), std::string(31, 'A'));
    EXPECT_STREQ(d.serial, "SN-1");
    EXPECT_FALSE(parseDiscovery(p.data(), 0xF7, d));
}

TEST(GvcpCommand, LocalUrls)
{
    struct Case {
        const char* url;
        bool ok;
        uint32_t address, size;
    };
    // Address and size are hexadecimal without a prefix, "Local" may be in either case, and text
    // from the question mark on is ignored. 1000000000 has ten hex digits, which is 2 to the power
    // 36 and does not fit in 32 bits.
    const Case cases[] = {
        {"Local:SimCam.zip;10000;2000", true, 0x10000, 0x2000},
        {"local:cam.xml;1F0000;abc?SchemaVersion=1.1.0", true, 0x1F0000, 0xABC},
        {"Local:cam.xml;10000", false, 0, 0},
        {"Local:cam.xml;10000;", false, 0, 0},
        {"http://example.invalid/cam.xml", false, 0, 0},
        {"File:cam.xml;10000;20", false, 0, 0},
        {"Local:cam.xml;1000000000;20", false, 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t a = 0, s = 0;
        EXPECT_EQ(parseLocalUrl(c.url, a, s), c.ok) << c.url;
        if (c.ok) {
            EXPECT_EQ(a, c.address) << c.url;
            EXPECT_EQ(s, c.size) << c.url;
        }
    }
}

}  // namespace
}  // namespace quon::genicam::gige
