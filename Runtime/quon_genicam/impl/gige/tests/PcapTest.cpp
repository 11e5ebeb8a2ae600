// Capture records: lengths by EtherType and direction, never past the bytes.
#include "Pcap.h"
#include "TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

namespace quon::genicam::gige {
namespace {

std::vector<uint8_t> frame(uint16_t etherType, uint16_t ipTotal, size_t size)
{
    std::vector<uint8_t> f(size, 0);
    f[12] = static_cast<uint8_t>(etherType >> 8);
    f[13] = static_cast<uint8_t>(etherType);
    if (size > 17) {
        f[16] = static_cast<uint8_t>(ipTotal >> 8);
        f[17] = static_cast<uint8_t>(ipTotal);
    }
    return f;
}

TEST(Pcap, RecordLengths)
{
    struct Case {
        uint16_t type, total;
        bool sent;
        size_t length;
    };
    const Case cases[] = {
        {0x0800, 20, false, 64}, {0x0800, 20, true, 60}, {0x0800, 100, true, 114}, {0x0800, 100, false, 118},
        {0x0806, 0, true, 60},   {0x0806, 0, false, 60}, {0x86DD, 40, true, 0},
    };
    for (const auto& c : cases) {
        const auto f = frame(c.type, c.total, 200);
        EXPECT_EQ(PcapWriter::RecordLength(f.data(), f.size(), c.sent), c.length) << c.type << " " << c.total;
    }
}

TEST(Pcap, FileHoldsHeaderAndRecordsWithinTheBytes)
{
    quon::testing::TempDir dir;
    const auto path = (dir.path() / "c.pcap").string();
    {
        PcapWriter w;
        ASSERT_TRUE(w.Open(path));
        const auto arp = frame(0x0806, 0, 60);
        w.WriteRecords(arp.data(), arp.size(), true);
        // Claims 1000 bytes of IP but holds 80: recorded with the 80.
        const auto cut = frame(0x0800, 1000, 80);
        w.WriteRecords(cut.data(), cut.size(), false);
        const auto other = frame(0x88CC, 0, 60);
        w.WriteRecords(other.data(), other.size(), false);
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(bytes.size(), 24u + 16 + 60 + 16 + 80);
    EXPECT_EQ(bytes[0], 0xD4);
    EXPECT_EQ(bytes[3], 0xA1);
    EXPECT_EQ(bytes[20], 1);
    EXPECT_EQ(bytes[24 + 8], 60);
    EXPECT_EQ(bytes[24 + 16 + 60 + 8], 80);
    EXPECT_EQ(bytes[24 + 16 + 60 + 12], 80);
}

}  // namespace
}  // namespace quon::genicam::gige
