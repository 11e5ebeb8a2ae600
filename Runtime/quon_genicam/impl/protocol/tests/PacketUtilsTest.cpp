/*
 * Checks the stateless helpers for packets, port maps and lookups against literals and, for the
 * CRC, against zlib as a second implementation. Many tests are tables whose rows pair an input
 * with its result, and no test depends on another. The edge rows hold the rules a change must
 * keep: what empty input gives, which of two duplicates wins, and what a lookup returns when it
 * finds nothing.
 */
#include "protocol/PacketUtils.h"

#include "TempDir.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <zlib.h>

using namespace quon::genicam;

namespace {

TEST(CxpCrc, CheckValuesAndTheWorkedExample)
{
    // The CRC starts at 0xFFFFFFFF and leaves out the final inversion, so the usual CRC-32 check
    // value 0xCBF43926 appears inverted as 0x340BC6D9.
    EXPECT_EQ(Crc32Bytes("123456789", 9), 0x340BC6D9u);
    const uint8_t command[8] = {0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Crc32Words(command, 2), 0x6F5D8656u);
    const uint8_t zeros[4] = {};
    EXPECT_EQ(Crc32Words(zeros, 1), 0xDEBB20E3u);
    // Without input the start value comes back unchanged.
    EXPECT_EQ(Crc32Words(zeros, 0), 0xFFFFFFFFu);
}

TEST(CxpCrc, AgreesWithZlibWithoutItsFinalXor)
{
    // The fixed seed gives the same bytes on every run.
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(4 * 300);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    for (size_t words : {1u, 2u, 3u, 17u, 123u, 300u}) {
        SCOPED_TRACE(words);
        const uint32_t zlib = static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(4 * words)));
        // The XOR undoes zlib's final inversion. Crc32Words counts 4-byte words, zlib counts
        // bytes.
        EXPECT_EQ(Crc32Words(bytes.data(), words), zlib ^ 0xFFFFFFFFu);
    }
}

TEST(GenCpChecksum, EvenOddAndFolding)
{
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t initial;
        uint16_t checksum;
    };
    // FF FF 01 00 adds 0xFFFF + 0x0001 = 0x10000, which folds to 0x0001 and is complemented to
    // 0xFFFE. The initial value joins the sum before the complement, so 0x1234 without data gives
    // 0xEDCB.
    const Case cases[] = {
        {{}, 0, 0xFFFF},
        {{}, 0x1234, 0xEDCB},
        {{0x01, 0x02}, 0, 0xFDFE},        // first byte is the low half
        {{0x01, 0x02, 0x03}, 0, 0xFDFB},  // odd byte added as it is
        {{0x80}, 0, 0xFF7F},              // odd byte 0x80 padded with zero, not sign-extended
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0, 0x0000},
        {{0xFF, 0xFF, 0x01, 0x00}, 0, 0xFFFE},  // the carry folds back in
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(GenCpChecksum16(c.bytes.data(), c.bytes.size(), c.initial) & 0xFFFF, c.checksum);
    }
}

TEST(ConnectionConfig, WordsAndBitRates)
{
    // The link count stands from bit 16 up and the code of the bit rate below it: 2 links and code
    // 0x48 give 0x20048. A rate without a code yields code 0, and an unknown code reads back as
    // rate 0.
    EXPECT_EQ(MakeConnectionConfig(6250, 2), 0x20048u);
    EXPECT_EQ(MakeConnectionConfig(1000, 1), 0x10000u);
    EXPECT_EQ(GetConnectionConfigSpeed(0x40058), 12500u);
    EXPECT_EQ(GetConnectionConfigLinks(0x40058), 4u);
    EXPECT_EQ(GetConnectionConfigSpeed(0x10029), 0u);
    EXPECT_EQ(GetConnectionConfigSpeed(0x10000), 0u);
    const std::pair<uint32_t, uint32_t> table[] = {{1250, 0x28}, {2500, 0x30},  {3125, 0x38},  {5000, 0x40},
                                                   {6250, 0x48}, {10000, 0x50}, {12500, 0x58}};
    for (const auto& [mbits, code] : table) {
        SCOPED_TRACE(mbits);
        const uint32_t word = MakeConnectionConfig(mbits, 3);
        EXPECT_EQ(word, 0x30000u | code);
        EXPECT_EQ(GetConnectionConfigSpeed(word), mbits);
        EXPECT_EQ(GetConnectionConfigLinks(word), 3u);
    }
}

TEST(PortMapWord, TableOfPairLists)
{
    struct Case {
        std::vector<PortPair> pairs;
        uint64_t word;
    };
    // The word holds four-bit fields, lowest first: the board ports of applet ports 0-3, the fixed
    // values 4-7, the applet ports of board ports 0-3, and 4-7 again. Ports missing from the list
    // are paired in ascending order: {0, 2} leaves applet ports 1, 2, 3 for board ports 0, 1, 3,
    // so the lowest fields are 2, 0, 1, 3, written 0x3102.
    const Case cases[] = {
        {{}, 0x7654321076543210},
        {{{0, 2}}, 0x7654302176543102},  // completes to {1,0}, {2,1}, {3,3}
        {{{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 0x7654321076543210},
        {{{0, 3}, {1, 2}, {2, 1}, {3, 0}}, 0x7654012376540123},
        {{{3, 0}}, 0x7654210376540321},
        {{{5, 0}}, 0x7654321076543210},          // out of range: ignored
        {{{0, -1}, {1, 4}}, 0x7654321076543210},  // out of range: ignored
        {{{0, 1}, {0, 2}}, 0x7654320176543201},  // applet port 0 twice: the second pair is ignored
        {{{0, 1}, {2, 1}}, 0x7654320176543201},  // board port 1 twice: likewise
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.word));
        EXPECT_EQ(MakePortMapWord(c.pairs), c.word);
    }
}

TEST(PortMapWord, EveryPermutationMapsBothWays)
{
    // next_permutation reaches all 24 orders only from the sorted one.
    std::array<int, 4> board = {0, 1, 2, 3};
    do {
        std::vector<PortPair> pairs;
        for (int applet = 0; applet < 4; ++applet)
            pairs.push_back({applet, board[applet]});
        std::reverse(pairs.begin(), pairs.end());  // the order of the list does not matter
        const uint64_t word = MakePortMapWord(pairs);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ((word >> (4 * k)) & 0xF, static_cast<uint64_t>(board[k]));
            // The upper half is the inverse map, indexed by board port.
            EXPECT_EQ((word >> (32 + 4 * board[k])) & 0xF, static_cast<uint64_t>(k));
            EXPECT_EQ((word >> (16 + 4 * k)) & 0xF, static_cast<uint64_t>(4 + k));
            EXPECT_EQ((word >> (48 + 4 * k)) & 0xF, static_cast<uint64_t>(4 + k));
        }
    } while (std::next_permutation(board.begin(), board.end()));
}

TEST(ErrorText, FirstRowWinsAndUnknownCodes)
{
    EXPECT_STREQ(LookupErrorText(0), "No error");
    EXPECT_STREQ(LookupErrorText(-1006), "Error when accessing the file");
    EXPECT_STREQ(LookupErrorText(-1601), "Corrupt CRC at command or acknowledge packet");
    EXPECT_STREQ(LookupErrorText(-70),
                 "CXP: Incorrect size received, Message size is inconsistent with message size indication");
    EXPECT_STREQ(LookupErrorText(-32783),
                 "GenCP: The current receiver configuration does not allow the execution of the sent command");
    // A code without a row, even a positive one, yields a text and not null.
    for (int32_t code : {-1014, -1020, -1997, -2130, -1, 1})
        EXPECT_STREQ(LookupErrorText(code), "Unknown Error.") << code;
}

TEST(SmallLookups, FirstUnusedIndexHasPositiveValueAndBigEndian)
{
    const uint8_t used[] = {0xFF, 0xFF, 0x00, 0xFF};
    // 0xFF marks a used entry. The count bounds the search, so the free entry 2 is not found when
    // only two are looked at.
    EXPECT_EQ(FirstUnusedIndex(used, 4), 2);
    EXPECT_EQ(FirstUnusedIndex(used, 2), -1);
    EXPECT_EQ(FirstUnusedIndex(used, 0), -1);

    const int32_t none[] = {0, -5, -1};
    const int32_t one[] = {0, -5, 3};
    EXPECT_FALSE(HasPositiveValue(none, 3));
    EXPECT_TRUE(HasPositiveValue(one, 3));
    EXPECT_FALSE(HasPositiveValue(one, 0));

    // Both arguments are big-endian words as a little-endian host loads them; each is swapped, and
    // the first becomes the high half.
    EXPECT_EQ(BigEndianToUInt64(0x78563412, 0xF0DEBC9A), 0x123456789ABCDEF0ull);
}

TEST(SmallLookups, IdTableStopsAtKeyZero)
{
    // Key 0 ends the table and hides the row with 9 behind it; of the two rows with 7 the first
    // wins.
    const IdTableRow<int, const char*> table[] = {{7, "seven"}, {3, "three"}, {7, "again"}, {0, "end"}, {9, "hidden"}};
    ASSERT_NE(LookupIdTable(7, table), nullptr);
    EXPECT_STREQ(*LookupIdTable(7, table), "seven");
    EXPECT_STREQ(*LookupIdTable(3, table), "three");
    EXPECT_EQ(LookupIdTable(9, table), nullptr);
    EXPECT_EQ(LookupIdTable(4, table), nullptr);
}

TEST(SmallLookups, FileExists)
{
    quon::testing::TempDir dir;
    const auto file = dir.write("a.txt", "x");
    EXPECT_TRUE(FileExists(file.c_str()));
    EXPECT_FALSE(FileExists((dir.path() / "missing").c_str()));
    // A directory does not count as a file.
    EXPECT_FALSE(FileExists(dir.str().c_str()));
    EXPECT_FALSE(FileExists(nullptr));
}

TEST(SmallLookups, BigEndianFieldsAndManifestUrl)
{
    const uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0};
    EXPECT_EQ(LoadBigEndian32(bytes), 0x01020304u);
    EXPECT_EQ(LoadBigEndian64(bytes), 0x01020304A0B0C0D0ull);
    // The version splits into 8, 8 and 16 bits, printed in decimal: 0x0102000A gives 1.2.10. The
    // last two numbers are printed in hexadecimal without a prefix.
    EXPECT_EQ(MakeManifestXmlUrl(0x0102000Au, false, 0x100000, 0x2A), "0;0;Local:ManifestXmlFile_1.2.10.xml;100000;2a");
    EXPECT_EQ(MakeManifestXmlUrl(0xFFFFFFFFu, true, 0x1'0000'0000ull, 0),
              "0;0;Local:ManifestXmlFile_255.255.65535.zip;100000000;0");
}

}  // namespace
