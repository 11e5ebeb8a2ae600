// The text protocol as pure codecs: command lines byte for byte, event-line
// readers with every malformed form, replies and the code tables.
#include "GsException.h"
#include "GsFacade.h"
#include "GsProtocol.h"

#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>

using namespace quon::gsclient;

namespace {

// A command line is a head followed by " name value" pairs, so a head that already ends in a blank
// gives two: "x - " plus n = 0 becomes "x -  n 0". Zero is written bare, any other number in
// lower-case hex with 0x, and finish() adds the newline.
TEST(CommandLine, NumbersAndTextsAsTheServiceReadsThem)
{
    // Signed numbers go out as their 32-bit pattern, so -1 is 0xffffffff and not sixteen digits.
    // The number before a text is the length of its base64 form, not of its bytes: "a" is sent as
    // "4 YQ==". An empty text writes length 0 and an empty field, which is why two blanks stand
    // before the next name.
    struct Case {
        std::string built;
        std::string expected;
    } cases[] = {
        {CommandLine("x - ").number("n", 0).finish(), "x -  n 0\n"},
        {CommandLine("x - ").number("n", 255).finish(), "x -  n 0xff\n"},
        {CommandLine("x - ").number("n", uint64_t{1} << 32).finish(), "x -  n 0x100000000\n"},
        {CommandLine("x - ").number("n", std::numeric_limits<uint64_t>::max()).finish(), "x -  n 0xffffffffffffffff\n"},
        {CommandLine("x - ").signedNumber("n", -1).finish(), "x -  n 0xffffffff\n"},
        {CommandLine("x - ").signedNumber("n", -2147483647 - 1).finish(), "x -  n 0x80000000\n"},
        {CommandLine("x - ").text("t", "abc").finish(), "x -  t 4 YWJj\n"},
        {CommandLine("x - ").text("t", "ab").finish(), "x -  t 4 YWI=\n"},
        {CommandLine("x - ").text("t", "a").finish(), "x -  t 4 YQ==\n"},
        {CommandLine("x - ").text("t", "").number("n", 1).finish(), "x -  t 0  n 0x1\n"},
        {CommandLine("x - ").text("t", std::string("\0\xff", 2)).finish(), "x -  t 4 AP8=\n"},
        {CommandLine("x - ").decimalBool("b", true).decimalBool("c", false).finish(), "x -  b 1 c 0\n"},
        {CommandLine("disconnect camera - ").number("cameraUid", 0x1a2b).number("flags", 0).finish(),
         "disconnect camera -  cameraUid 0x1a2b flags 0\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.built, c.expected);
    // The highest byte comes first: 0xC0, 0xA8, 0x00, 0x01 are 192, 168, 0 and 1.
    EXPECT_EQ(formatIpv4(0xC0A80001), "192.168.0.1");
    EXPECT_EQ(formatIpv4(0), "0.0.0.0");
    EXPECT_EQ(formatIpv4(0xFFFFFFFF), "255.255.255.255");
}

TEST(Base64, DecodeStopsAtPaddingAndForeignCharacters)
{
    // Two characters carry 12 bits and so yield one whole byte ("YW" is "a"), while a single one
    // carries only 6 and yields none. The decoder returns true for cut-off input too, so its
    // result does not tell a complete text from a truncated one. The explicit length 2 keeps the
    // leading NUL byte in the string.
    const std::pair<std::string, std::string> cases[] = {
        {"YWJj", "abc"}, {"YWI=", "ab"}, {"YW", "a"}, {"Y", ""}, {"YWJj!more", "abc"}, {"", ""}, {"AP8=", std::string("\0\xff", 2)},
    };
    for (const auto& [text, bytes] : cases) {
        std::string out;
        EXPECT_TRUE(base64Decode(text, out));
        EXPECT_EQ(out, bytes) << text;
    }
    // Every byte value survives a round trip.
    std::string all;
    // 256 bytes are 85 groups of three and one byte left over, so the round trip also covers a
    // padded last group.
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    std::string encoded, decoded;
    base64Encode(all.data(), all.size(), encoded);
    base64Decode(encoded, decoded);
    EXPECT_EQ(decoded, all);
}

TEST(ArgumentReader, ReadsNumbersOfEitherCaseWithOrWithoutPrefix)
{
    // The reader moves forward through the line and checks each name, so the calls below must
    // follow the order of the text. Numbers are hex even without the prefix, as the sixteen F of
    // parent show.
    ArgumentReader args("uid 0x1A2b type 3 parent FFFFFFFFFFFFFFFF name 4 YWJj empty 0 last 0x0");
    EXPECT_EQ(args.readUint64Argument("uid"), 0x1a2bu);
    EXPECT_EQ(args.readUint32Argument("type"), 3u);
    EXPECT_EQ(args.readUint64Argument("parent"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(args.readStringArgument("name"), "abc");
    // The empty text consumes nothing after its length.
    EXPECT_EQ(args.readStringArgument("empty"), "");
    EXPECT_EQ(args.readUint32Argument("last"), 0u);
}

TEST(ArgumentReader, EveryMalformedArgumentFailsWithItsText)
{
    // Names must match in full: "camera" and "cameraUid" are refused in both directions, although
    // one begins with the other. 0x10000000000000000 is 2^64 and 0x100000000 is 2^32, each one
    // above what its reader can hold. Trailing characters spoil a number here ("12g"), unlike in
    // fromStringUint32, which reads " 123abc" as 123.
    struct Case {
        const char* text;
        int kind;  // 32, 64 or 0 (text)
        const char* name;
        const char* error;
    } cases[] = {
        {"", 32, "uid", "reading argument name failed"},
        {"camera 0x1", 64, "cameraUid", "wrong argument name found: 'camera' vs. 'cameraUid"},
        {"cameraUid 0x1", 64, "camera", "wrong argument name found: 'cameraUid' vs. 'camera"},
        {"uid", 64, "uid", "reading uint64_t argument failed"},
        {"uid zz", 64, "uid", "reading uint64_t argument failed"},
        {"uid 0x", 64, "uid", "reading uint64_t argument failed"},
        {"uid -1", 64, "uid", "reading uint64_t argument failed"},
        {"uid 0x10000000000000000", 64, "uid", "reading uint64_t argument failed"},
        {"type 0x100000000", 32, "type", "reading uint32_t argument failed"},
        {"type 12g", 32, "type", "reading uint32_t argument failed"},
        {"name", 0, "name", "reading length of string argument failed"},
        {"name x", 0, "name", "reading length of string argument failed"},
    };
    for (const auto& c : cases) {
        ArgumentReader args(c.text);
        try {
            // The values read are dropped, since only the exception counts; kind just picks the
            // reader.
            if (c.kind == 32)
                args.readUint32Argument(c.name);
            else if (c.kind == 64)
                args.readUint64Argument(c.name);
            else
                args.readStringArgument(c.name);
            // Reached only when the reader accepted the malformed text. The failure is recorded
            // and the loop goes on with the next case.
            ADD_FAILURE() << "no failure for '" << c.text << "'";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error) << c.text;
        }
    }
    // A text whose base64 is missing at the end of the line reads as empty.
    ArgumentReader missing("name 8");
    // The announced length of 8 is not enforced against what the line really holds.
    EXPECT_EQ(missing.readStringArgument("name"), "");
}

TEST(Replies, StatusAndTransactionId)
{
    // Status 100 stands alone, but 206 must be followed by a decimal transaction id, so a bare
    // "206" is refused. 99999999999 fails because the status has to fit 32 bits.
    ReplyStatus r;
    ASSERT_TRUE(parseReplyLine("100", r));
    EXPECT_EQ(r.status, 100u);
    ASSERT_TRUE(parseReplyLine("206 18446744073709551615", r));
    EXPECT_EQ(r.status, 206u);
    EXPECT_EQ(r.transactionId, std::numeric_limits<uint64_t>::max());
    EXPECT_FALSE(parseReplyLine("206", r));
    EXPECT_FALSE(parseReplyLine("206 x", r));
    EXPECT_FALSE(parseReplyLine("ok", r));
    EXPECT_FALSE(parseReplyLine("", r));
    EXPECT_FALSE(parseReplyLine("99999999999", r));

    // Leading blanks are skipped and reading stops at the first non-digit. No digits at all, or a
    // value of 2^32 and more, throws instead of being cut to 32 bits.
    EXPECT_EQ(fromStringUint32(" 123abc"), 123u);
    EXPECT_THROW(fromStringUint32("abc"), std::runtime_error);
    EXPECT_THROW(fromStringUint32("4294967296"), std::runtime_error);
    EXPECT_EQ(fromStringUint64("18446744073709551615"), std::numeric_limits<uint64_t>::max());
    // The blanks on both sides of the rest are trimmed; without the separator the result is empty,
    // not the whole text.
    EXPECT_EQ(textAfter("4 -  uid 0x1  ", "-"), "uid 0x1");
    EXPECT_EQ(textAfter("7", "-"), "");
}

TEST(Codes, ServiceStatusesAndTexts)
{
    // The mapping is not reversible: 212, 213 and 214 all become 25. Statuses without an entry,
    // such as 0 and 99999, become 999, the same code as 210 and 216.
    const std::pair<uint32_t, int32_t> statuses[] = {
        {100, 0},  {203, 17}, {204, 2},  {205, 998}, {206, 1},  {207, 26}, {208, 13}, {209, 23}, {210, 999},
        {211, 14}, {212, 25}, {213, 25}, {214, 25},  {215, 29}, {216, 999}, {219, 29}, {300, 31}, {301, 32},
        {302, 33}, {303, 34}, {304, 35}, {305, 30},  {0, 999},  {99999, 999},
    };
    for (auto [status, code] : statuses)
        EXPECT_EQ(mapReplyCode(status), code) << status;
    // The codes next to the known ones are listed to pin the gaps: 36 and 997 are unknown although
    // 35 and 998 have texts.
    const std::pair<uint32_t, const char*> texts[] = {
        {0, "success"},         {6, "service connection failed"}, {7, "unknown error code"},
        {11, "unknown error code"}, {28, "command not allowed from event callback"}, {35, "no route to host"},
        {36, "unknown error code"}, {997, "unknown error code"}, {998, "service communication error"},
        {999, "internal error"}, {1000, "unknown error code"}, {0xFFFFFFFF, "unknown error code"},
    };
    // Compares the characters; EXPECT_EQ would compare the two pointers.
    for (auto [code, text] : texts)
        EXPECT_STREQ(gsErrorText(code), text) << code;
}

}  // namespace
