// Capture records: lengths by EtherType and direction, never past the bytes.
#include "DiskFailures.h"
#include "Pcap.h"
#include "TempDir.h"

#include <filesystem>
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

// Under a size limit (in a child: the limit must not reach the test), with
// SIGXFSZ at its default as a user's `ulimit -f` leaves it: the header fits,
// the records do not; answers 0 when the capture ended and said why.
int captureUnderSizeLimit(const std::string& path)
{
    PcapWriter w;
    quon::testing::FileSizeLimit limit(24 + 16 + 60, quon::testing::OverLimitSignal::Default);
    if (!w.Open(path))
        return 1;
    const auto ip = frame(0x0800, 1000, 1014);
    w.WriteRecords(ip.data(), ip.size(), true);
    const std::string failure = w.TakeFailure();
    const std::string cause = "ends here: the file would pass the process's file-size limit (File too large)";
    return !w.IsOpen() && failure.find(cause) != std::string::npos ? 0 : 2;
}

// A capture on a disk that fails it ends and says why; the port goes on without it.
TEST(Pcap, AFailingDiskEndsTheCaptureAndSaysWhy)
{
    for (const quon::testing::DiskFailure failure : quon::testing::allDiskFailures) {
        SCOPED_TRACE(describe(failure));
        quon::testing::TempDir dir;
        std::filesystem::create_directory(dir.path() / "out");
        const auto path = dir.path() / "out" / "c.pcap";
        quon::testing::prepareFailure(failure, path);
        PcapWriter w;
        switch (failure) {
        case quon::testing::DiskFailure::NoSpace:
            EXPECT_FALSE(w.Open(path.string())) << "the header does not reach the disk";
            EXPECT_NE(w.TakeFailure().find("No space left on device"), std::string::npos);
            break;
        case quon::testing::DiskFailure::SizeLimit:
            EXPECT_EQ(quon::testing::runChild("pcap_under_size_limit", {path.string()}), 0);
            EXPECT_EQ(quon::testing::textOf(path).substr(0, 4), "\xD4\xC3\xB2\xA1") << "the header stays";
            break;
        case quon::testing::DiskFailure::FolderGone:
            EXPECT_FALSE(w.Open(path.string()));
            EXPECT_NE(w.TakeFailure().find("No such file or directory"), std::string::npos);
            break;
        }
        EXPECT_FALSE(w.IsOpen());
        EXPECT_EQ(w.TakeFailure(), "") << "said once";
    }
}

}  // namespace
}  // namespace quon::genicam::gige

QUON_TEST_CHILD(pcap_under_size_limit) { return quon::genicam::gige::captureUnderSizeLimit(args.at(0)); }
