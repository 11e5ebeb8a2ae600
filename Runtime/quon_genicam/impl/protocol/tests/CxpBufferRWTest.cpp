/*
 * Checks how CCxpBufferRW builds command packets and reads acknowledges, using word arrays held in
 * memory. A command is built from an address, the words still to move and a packet size in words;
 * the caller repeats this with the remainder until the run is done. Acknowledges are decoded to a
 * status and, on success, their data is copied out with a word count and the tag. Size and address
 * words are big-endian on the wire while data words pass through unchanged, hence the byte tables
 * and SwapBytes32. zlib gives a second opinion on the CRC.
 */
#include "protocol/CxpBufferRW.h"
#include "protocol/PacketUtils.h"

#include <gtest/gtest.h>
#include <numeric>
#include <vector>
#include <zlib.h>

using namespace quon::genicam;

namespace {

// Words as their bytes in memory order, for comparing with the wire format.
std::vector<uint8_t> bytesOf(const std::vector<uint32_t>& words)
{
    // The bytes come out in the host's order, so the expected tables hold on a little-endian
    // machine: 0x44332211 gives 11 22 33 44.
    const auto* p = reinterpret_cast<const uint8_t*>(words.data());
    return {p, p + 4 * words.size()};
}

// The CRC word of a packet as the register core sends it, computed with zlib.
uint32_t zlibCrc(const uint32_t* words, size_t count)
{
    // zlib inverts the CRC at the end; the XOR with all ones takes that back, because the packet's
    // CRC word is sent without the inversion.
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(words), static_cast<uInt>(4 * count))) ^
           0xFFFFFFFFu;
}

// The layout is the first word, the tag byte four times if tagged, a word with 1 (write) or 0
// (read) in its top byte and the byte count below it, the address, then the data of a write. Two
// written words give 01 00 00 08. The built packet ends there, with no CRC word.
TEST(CxpCommand, PacketsAsBytes)
{
    const uint32_t data[2] = {0x44332211, 0x88776655};
    struct Case {
        const char* name;
        CCxpBufferRW builder;
        uint32_t firstWord;
        std::vector<uint8_t> bytes;
        uint32_t dataWords;
    };
    Case cases[] = {
        {"read 4 bytes at 0", {0x0000, nullptr, 1, 126, false, 0, false}, kCxpCommandPacket,
         {2, 2, 2, 2, 0, 0, 0, 4, 0, 0, 0, 0}, 0},
        {"read 8 bytes at 0x2000 tagged", {0x2000, nullptr, 2, 126, true, 0x7F, false}, kCxpTaggedCommandPacket,
         {5, 5, 5, 5, 0x7F, 0x7F, 0x7F, 0x7F, 0, 0, 0, 8, 0, 0, 0x20, 0}, 0},
        {"write 2 words at 0x12345678", {0x12345678, data, 2, 126, false, 0, true}, kCxpCommandPacket,
         {2, 2, 2, 2, 1, 0, 0, 8, 0x12, 0x34, 0x56, 0x78, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, 2},
        {"write tagged, queue descriptor first", {0x4014, data, 1, 126, true, 3, true}, 0x00200000,
         {0, 0, 0x20, 0, 3, 3, 3, 3, 1, 0, 0, 4, 0, 0, 0x40, 0x14, 0x11, 0x22, 0x33, 0x44}, 1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both outputs start with junk, so the test fails if BuildCommand appends to the vector or
        // leaves the count of a read unset instead of 0.
        std::vector<uint32_t> words = {0xDEAD};
        uint32_t dataWords = 99;
        ASSERT_TRUE(c.builder.BuildCommand(words, dataWords, c.firstWord));
        EXPECT_EQ(bytesOf(words), c.bytes);
        EXPECT_EQ(dataWords, c.dataWords);
    }
}

TEST(CxpCommand, TheWorkedExampleCrc)
{
    CCxpBufferRW read(0, nullptr, 1, 126, false, 0, false);
    std::vector<uint32_t> words;
    uint32_t dataWords;
    ASSERT_TRUE(read.BuildCommand(words, dataWords, kCxpCommandPacket));
    // The first word is left out of the CRC, which here covers the bytes 00 00 00 04 00 00 00 00.
    // The fixed value keeps the two functions from agreeing on the same wrong result.
    EXPECT_EQ(Crc32Words(words.data() + 1, words.size() - 1), 0x6F5D8656u);
    EXPECT_EQ(zlibCrc(words.data() + 1, words.size() - 1), 0x6F5D8656u);
}

// 512-byte packets: (512 - 8) / 4 = 126 words, of which 123 carry data untagged.
TEST(CxpCommand, LongRunsSplitIntoPackets)
{
    // The values 1000 to 1299 are all different, so a packet that starts at the wrong place in the
    // data shows up.
    std::vector<uint32_t> data(300);
    std::iota(data.begin(), data.end(), 1000u);
    struct Case {
        bool write;
        bool tagged;
        std::vector<uint32_t> split;
    };
    // A tag costs one more header word: 126 - 4 = 122 words a packet, so 300 splits into 122 + 122
    // + 56. Reads split like writes although their commands carry no data.
    const Case cases[] = {
        {true, false, {123, 123, 54}},
        {false, false, {123, 123, 54}},
        {true, true, {122, 122, 56}},
        {false, true, {122, 122, 56}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "write " << c.write << " tagged " << c.tagged);
        std::vector<uint32_t> sizes;
        uint32_t done = 0;
        while (done < data.size()) {
            const uint32_t address = 0x10000 + 4 * done;
            // The builder takes one packet's worth from the front of what is left; moving the
            // address and data on is the caller's part. After 123 words the next address is
            // 0x10000 + 492 = 0x101EC.
            CCxpBufferRW builder(address, c.write ? data.data() + done : nullptr, 300 - done, 126, c.tagged, 1,
                                 c.write);
            std::vector<uint32_t> words;
            uint32_t dataWords = 0;
            ASSERT_TRUE(builder.BuildCommand(words, dataWords, 0));
            // c.tagged counts as 1 and steps over the tag word. The mask drops the top byte with
            // its write mark and leaves the byte count, 492 for 123 words.
            const uint32_t n = SwapBytes32(words[1 + c.tagged]) & 0xFFFFFF;
            const uint32_t run = n / 4;
            sizes.push_back(run);
            EXPECT_EQ(SwapBytes32(words[2 + c.tagged]), address);
            EXPECT_EQ(dataWords, c.write ? run : 0);
            EXPECT_EQ(words.size(), 3 + c.tagged + dataWords);
            if (c.write) {
                EXPECT_TRUE(std::equal(words.begin() + 3 + c.tagged, words.end(), data.begin() + done));
            }
            done += run;
        }
        EXPECT_EQ(sizes, c.split);
    }
}

TEST(CxpCommand, NothingToBuild)
{
    const uint32_t data[1] = {1};
    std::vector<uint32_t> words = {7, 8};
    uint32_t dataWords = 5;
    // Nothing left to transfer.
    EXPECT_FALSE(CCxpBufferRW(0, data, 0, 126, false, 0, true).BuildCommand(words, dataWords, 0));
    // A packet size with no room for data would otherwise wrap to a huge count.
    EXPECT_FALSE(CCxpBufferRW(0, data, 1, 3, false, 0, true).BuildCommand(words, dataWords, 0));
    // The tagged header fills 4 words, so a packet of 4 has no room for data, just as one of 3 has
    // none untagged.
    EXPECT_FALSE(CCxpBufferRW(0, data, 1, 4, true, 0, true).BuildCommand(words, dataWords, 0));
    // Size 0 is below the 3 header words; 0 - 3 would be 4294967293 in unsigned arithmetic, so the
    // result has to be held at 0.
    EXPECT_EQ(CCxpBufferRW(0, data, 1, 0, false, 0, false).maxDataWords(), 0u);
    // A write without data.
    EXPECT_FALSE(CCxpBufferRW(0, nullptr, 1, 126, false, 0, true).BuildCommand(words, dataWords, 0));
    // A refused build leaves both outputs as they were.
    EXPECT_EQ(words, (std::vector<uint32_t>{7, 8}));
    EXPECT_EQ(dataWords, 5u);
}

// A valid code is one byte repeated four times. 0x01 to 0x04 keep their value, 0x40 to 0x47 and
// 0x80 turn negative (0x40 is 64, so -64), and a word that fits none of these, such as 0x00000001
// or 0x05050505, gives -71, the same as 0x47.
TEST(CxpAck, CodesToStatus)
{
    const CCxpBufferRW untagged(0, nullptr, 1, 126, false, 0, false);
    const CCxpBufferRW tagged(0, nullptr, 1, 126, true, 0, false);
    struct Case {
        uint32_t code;
        int32_t status;
    };
    const Case cases[] = {
        {0x01010101, 1},   {0x02020202, 2},   {0x03030303, 3},   {0x04040404, 4},   {0x40404040, -64},
        {0x41414141, -65}, {0x42424242, -66}, {0x43434343, -67}, {0x44444444, -68}, {0x45454545, -69},
        {0x46464646, -70}, {0x47474747, -71}, {0x80808080, -128}, {0x00000001, -71}, {0x05050505, -71},
        {0x40404041, -71}, {0xFFFFFFFF, -71},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.code));
        const uint32_t plain[] = {c.code};
        EXPECT_EQ(untagged.DecodeAck(plain, 1), c.status);
        const uint32_t withTag[] = {0x09090909, c.code};
        EXPECT_EQ(tagged.DecodeAck(withTag, 2), c.status);
    }
    // Code 0 needs a size and a data word after it: with two words the result is -1603, and with
    // no code word to read it is -1014. A tag moves these limits up by one word.
    const uint32_t finalAck[] = {0, SwapBytes32(4), 0x1234};
    EXPECT_EQ(untagged.DecodeAck(finalAck, 3), 0);
    EXPECT_EQ(untagged.DecodeAck(finalAck, 2), -1603);
    EXPECT_EQ(untagged.DecodeAck(finalAck, 0), -1014);
    const uint32_t taggedFinal[] = {0x01010101, 0, SwapBytes32(4), 0x1234};
    EXPECT_EQ(tagged.DecodeAck(taggedFinal, 4), 0);
    EXPECT_EQ(tagged.DecodeAck(taggedFinal, 3), -1603);
    EXPECT_EQ(tagged.DecodeAck(taggedFinal, 1), -1014);
}

TEST(CxpAck, PayloadWithAndWithoutCrc)
{
    const CCxpBufferRW untagged(0, nullptr, 2, 126, false, 0, false);
    std::vector<uint32_t> ack = {0, SwapBytes32(8), 0xAABBCCDD, 0x11223344};
    // The acknowledge as it arrives, with its CRC word.
    const std::vector<uint32_t> withCrc = {0, SwapBytes32(8), 0xAABBCCDD, 0x11223344, 0x8BFA1670};
    // The CRC of this acknowledge covers all four words, the code included, whereas a command's
    // leaves out its first word.
    EXPECT_EQ(zlibCrc(ack.data(), ack.size()), withCrc.back());
    std::vector<uint32_t> badCrc = withCrc;
    badCrc.back() ^= 1;
    std::vector<uint32_t> shortOfSize = {0, SwapBytes32(8), 0xAABBCCDD};

    struct Case {
        const char* name;
        const std::vector<uint32_t>* words;
        size_t capacity;
        int32_t status;
        std::vector<uint32_t> copied;
    };
    // Capacity counts words. The cut read still returns 0, so a caller has to look at the word
    // count as well as the status.
    const Case cases[] = {
        {"with CRC", &withCrc, 4, 0, {0xAABBCCDD, 0x11223344}},
        {"without CRC", &ack, 4, 0, {0xAABBCCDD, 0x11223344}},
        {"wrong CRC", &badCrc, 4, -1601, {}},
        {"cut to the capacity", &withCrc, 1, 0, {0xAABBCCDD}},
        // Fewer words than the size field announces: an error, not an empty success.
        {"size says more", &shortOfSize, 4, -70, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These are guard values: dest shows a write past the copied words, and 77 must become 0
        // for a refused packet so that no stale count is used.
        std::vector<uint32_t> dest(4, 0x55555555);
        uint32_t got = 77;
        uint8_t tag = 0x66;
        EXPECT_EQ(untagged.GetDataFromRawPacket(c.words->data(), c.words->size(), dest.data(), c.capacity, got, tag),
                  c.status);
        ASSERT_EQ(got, c.copied.size());
        EXPECT_TRUE(std::equal(c.copied.begin(), c.copied.end(), dest.begin()));
        EXPECT_EQ(dest[c.copied.size()], 0x55555555u);
        EXPECT_EQ(tag, 0x66) << "untagged packets leave the tag alone";
    }
}

TEST(CxpAck, TaggedPayloadAndOtherCodes)
{
    const CCxpBufferRW tagged(0, nullptr, 1, 126, true, 0x7F, false);
    // A damaged tag word still reads as the OR of its bytes.
    const std::vector<uint32_t> ack = {0x0000007F, 0, SwapBytes32(4), 0xCAFEF00D, 0x01688AD9};
    uint32_t dest = 0, got = 9;
    uint8_t tag = 0;
    EXPECT_EQ(tagged.GetDataFromRawPacket(ack.data(), ack.size(), &dest, 1, got, tag), 0);
    EXPECT_EQ(tag, 0x7F);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(dest, 0xCAFEF00Du);

    // A status other than 0 copies nothing and resets the count, but the tag is still handed out.
    // It is 0x0A although the builder was given 0x7F: the tag is reported, not compared, so
    // matching it is up to the caller.
    const uint32_t wait[] = {0x0A0A0A0A, 0x04040404, 0, SwapBytes32(3000)};
    EXPECT_EQ(tagged.GetDataFromRawPacket(wait, 4, &dest, 1, got, tag), 4);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(tag, 0x0A);
    const uint32_t error[] = {0x0A0A0A0A, 0x40404040};
    EXPECT_EQ(tagged.GetDataFromRawPacket(error, 2, &dest, 1, got, tag), -64);
    // Only the tag word is there, so no code can be read.
    EXPECT_EQ(tagged.GetDataFromRawPacket(error, 1, &dest, 1, got, tag), -1014);
    EXPECT_EQ(got, 0u);
}

}  // namespace
