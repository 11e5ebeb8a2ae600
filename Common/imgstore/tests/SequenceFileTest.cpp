// Sequence files: records by position and in order, frames that span the
// write buffers, concurrent files, the exclusive open, files over 4 GiB, an
// independent check of the layout and damaged files.
#include "ChildProcess.h"
#include "FileIo.h"
#include "LibraryInitController.h"
#include "SequenceFile.h"
#include "TempDir.h"
#include "TestImages.h"
#include "imgstore.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <gtest/gtest.h>
#include <sys/statvfs.h>

using namespace imgtest;
using quon::imgstore::SequenceFile;
using quon::testing::TempDir;

// The largest single allocation since the last reset: a damaged header must
// not make the reader size anything from it.
static std::atomic<size_t> largestAllocation{0};

static void* allocate(size_t size) noexcept
{
    for (size_t seen = largestAllocation.load(); size > seen && !largestAllocation.compare_exchange_weak(seen, size);)
        ;
    return std::malloc(size ? size : 1);
}

// The replacements pair malloc with free themselves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

const std::string kSourceDir = IMGSTORE_TEST_SOURCE_DIR;

struct Geometry {
    int width, height, bits;
    size_t bytes() const { return (size_t(width) * size_t(bits) + 7) / 8 * size_t(height); }
};

// Writes frames with the given picture numbers; frame i is pattern i.
void writeSequence(const std::string& path, Geometry g, const std::vector<int>& picNrs)
{
    SeqRef seq = nullptr;
    ASSERT_EQ(0, IoCreateSeq(&seq, path.c_str(), g.width, g.height, g.bits, 1));
    for (size_t i = 0; i < picNrs.size(); ++i) {
        const auto frame = patternBytes(g.bytes(), uint32_t(i + 1));
        ASSERT_EQ(0, IoWriteSeqPicture(seq, picNrs[i], frame.data()));
    }
    EXPECT_EQ(0, IoCloseSeq(seq));
}

std::string checkSequence(const std::string& path, const std::string& records)
{
    std::string out;
    run("/usr/bin/python3 " + quote(kSourceDir + "/seq_check.py") + " " + quote(path) + " " + records, &out);
    return out;
}

TEST(SequenceFile, RecordsByPositionAndInOrder)
{
    TempDir dir;
    const std::string path = (dir.path() / "s.seq").string();
    const Geometry g{5, 3, 8};
    const int32_t useBefore = quon::templates::patterns::LibraryInitController::useCount();
    writeSequence(path, g, {5, 6, 7});
    EXPECT_EQ(std::filesystem::file_size(path), 40 + 3 * (16 + g.bytes()));

    SeqRef seq = nullptr;
    int w, h, b;
    ASSERT_EQ(0, IoOpenSeq(&seq, path.c_str(), &w, &h, &b));
    EXPECT_EQ(quon::templates::patterns::LibraryInitController::useCount(), useBefore + 1);
    EXPECT_EQ(std::make_tuple(w, h, b), std::make_tuple(5, 3, 8));
    int images = 0, lost = 0;
    ASSERT_EQ(0, IoGetSeqInfo(seq, &images, &lost));
    EXPECT_EQ(images, 3);
    EXPECT_EQ(lost, 5);  // 7 - 3 + 1
    std::vector<uint8_t> frame(g.bytes());
    int picNr = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(int(g.bytes()), IoReadNextSeqPicture(seq, &picNr, frame.data()));
        EXPECT_EQ(picNr, 5 + i);
        EXPECT_EQ(frame, patternBytes(g.bytes(), uint32_t(i + 1)));
    }
    EXPECT_EQ(-1, IoReadNextSeqPicture(seq, &picNr, frame.data()));  // past the last record
    ASSERT_EQ(0, IoReadSeqPicture(seq, 0, frame.data()));
    EXPECT_EQ(frame, patternBytes(g.bytes(), 1));
    ASSERT_EQ(int(g.bytes()), IoReadNextSeqPicture(seq, &picNr, frame.data()));
    EXPECT_EQ(picNr, 6);
    // No record before the first nor after the last: nothing reaches the
    // buffer (-1 would otherwise hand out the file header's bytes) and the
    // next record stays the next.
    for (int position : {3, 4, -1, -2, -10, INT_MIN, INT_MAX}) {
        std::fill(frame.begin(), frame.end(), uint8_t(0xA5));
        EXPECT_EQ(-1, IoReadSeqPicture(seq, position, frame.data())) << position;
        EXPECT_EQ(frame, std::vector<uint8_t>(g.bytes(), 0xA5)) << position;
    }
    ASSERT_EQ(int(g.bytes()), IoReadNextSeqPicture(seq, &picNr, frame.data()));
    EXPECT_EQ(picNr, 7);
    EXPECT_EQ(-1, IoWriteSeqPicture(seq, 8, frame.data()));  // opened for reading
    EXPECT_EQ(0, IoCloseSeq(seq));
    EXPECT_EQ(quon::templates::patterns::LibraryInitController::useCount(), useBefore);

    ASSERT_TRUE(pillowPresent());
    EXPECT_EQ(checkSequence(path, "0 1 2"),
              "header=1,40,1,5,3,8,0,1,3,5\nrecord0=2,31,5,0\nrecord1=2,31,6,1\nrecord2=2,31,7,2\n");
}

TEST(SequenceFile, FramesLargerThanAWriteBufferAndOnItsBoundary)
{
    TempDir dir;
    // 4,200,000 bytes per frame: every record spans two buffers.
    const Geometry large{2100, 1000, 16};
    // Two records of 1,999,980 bytes after the header end exactly on the first buffer.
    const Geometry boundary{499991, 4, 8};
    for (const Geometry g : {large, boundary}) {
        SCOPED_TRACE(g.width);
        const std::string path = (dir.path() / "big.seq").string();
        writeSequence(path, g, {0, 1, 2, 3, 4});
        EXPECT_EQ(std::filesystem::file_size(path), 40 + 5 * (16 + g.bytes()));
        SeqRef seq = nullptr;
        int w, h, b;
        ASSERT_EQ(0, IoOpenSeq(&seq, path.c_str(), &w, &h, &b));
        std::vector<uint8_t> frame(g.bytes());
        for (int i = 4; i >= 0; --i) {
            ASSERT_EQ(0, IoReadSeqPicture(seq, i, frame.data()));
            EXPECT_TRUE(frame == patternBytes(g.bytes(), uint32_t(i + 1))) << "frame " << i;
        }
        IoCloseSeq(seq);
    }
}

TEST(SequenceFile, TwoFilesAtOnceAndNoSecondOpener)
{
    TempDir dir;
    const std::string a = (dir.path() / "a.seq").string();
    const std::string b = (dir.path() / "b.seq").string();
    const Geometry g{1000, 1100, 8};
    SeqRef sa = nullptr, sb = nullptr;
    ASSERT_EQ(0, IoCreateSeq(&sa, a.c_str(), g.width, g.height, g.bits, 1));
    ASSERT_EQ(0, IoCreateSeq(&sb, b.c_str(), g.width, g.height, g.bits, 1));
    // A file being written has no other opener.
    SeqRef other = nullptr;
    int w, h, bits;
    EXPECT_EQ(-1, IoOpenSeq(&other, a.c_str(), &w, &h, &bits));
    EXPECT_EQ(-1, IoCreateSeq(&other, a.c_str(), 1, 1, 8, 1));
    EXPECT_EQ(nullptr, other);
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(0, IoWriteSeqPicture(sa, i, patternBytes(g.bytes(), uint32_t(100 + i)).data()));
        if (i < 7) {
            ASSERT_EQ(0, IoWriteSeqPicture(sb, 50 + i, patternBytes(g.bytes(), uint32_t(200 + i)).data()));
        }
        if (i == 7) {
            EXPECT_EQ(0, IoCloseSeq(sb));
        }
    }
    EXPECT_EQ(0, IoCloseSeq(sa));
    for (const auto& [path, count, seed] : {std::tuple{a, 12, 100}, std::tuple{b, 7, 200}}) {
        SeqRef seq = nullptr;
        ASSERT_EQ(0, IoOpenSeq(&seq, path.c_str(), &w, &h, &bits));
        int images, lost;
        IoGetSeqInfo(seq, &images, &lost);
        EXPECT_EQ(images, count);
        std::vector<uint8_t> frame(g.bytes());
        int picNr;
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(int(g.bytes()), IoReadNextSeqPicture(seq, &picNr, frame.data()));
            EXPECT_TRUE(frame == patternBytes(g.bytes(), uint32_t(seed + i)));
        }
        IoCloseSeq(seq);
    }
}

// args: the file. A second program's IoCreateSeq on a file that this test
// program holds open: exits with 0 when it was let record.
QUON_TEST_CHILD(createSequenceBeside)
{
    SeqRef seq = nullptr;
    if (IoCreateSeq(&seq, args.at(0).c_str(), 64, 64, 8, 1) != 0)
        return 1;
    const std::vector<uint8_t> frame(64 * 64, 7);
    const int written = IoWriteSeqPicture(seq, 1, frame.data());
    IoCloseSeq(seq);
    return written == 0 ? 0 : 2;
}

// A file has one opener at a time, in this process and in any other; a
// device (each row through a link of its own, as a user names it) keeps no
// frames and is shared: two recorders of one program or of two programs
// both record to it.
TEST(SequenceFile, OneOpenerOfAFileAnyNumberOfADevice)
{
    struct Row {
        const char* what;
        const char* device;  // the link's target; nullptr: a regular file
        int second;          // IoCreateSeq of a second handle in this process
        int otherProgram;    // the exit of createSequenceBeside
    };
    const Row rows[] = {
        {"a regular file", nullptr, -1, 1},
        {"/dev/null", "/dev/null", 0, 0},
        {"/dev/zero", "/dev/zero", 0, 0},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::filesystem::path name = dir.path() / (std::string("rec-") + std::to_string(&row - rows) + ".seq");
        if (row.device)
            std::filesystem::create_symlink(row.device, name);
        SeqRef first = nullptr, second = nullptr;
        ASSERT_EQ(0, IoCreateSeq(&first, name.c_str(), 64, 64, 8, 1));
        EXPECT_EQ(row.second, IoCreateSeq(&second, name.c_str(), 64, 64, 8, 1));
        if (second) {
            EXPECT_EQ(0, IoCloseSeq(second));
        }
        const pid_t child = quon::testing::spawnChild("createSequenceBeside", {name.string()});
        EXPECT_EQ(row.otherProgram, quon::testing::waitChild(child, std::chrono::seconds(60)));
        EXPECT_EQ(0, IoCloseSeq(first));
        EXPECT_EQ(row.device != nullptr, std::filesystem::is_symlink(name)) << "the link was replaced";
    }
}

TEST(SequenceFile, OverFourGigabytes)
{
    TempDir dir;
    struct statvfs fs {};
    if (::statvfs(dir.path().c_str(), &fs) != 0 || uint64_t(fs.f_bavail) * fs.f_frsize < (256u << 20))
        GTEST_SKIP() << "too little disk space";
    const std::string path = (dir.path() / "huge.seq").string();
    const Geometry g{1000, 1000, 8};
    const uint32_t skipped = 4300;  // records of 1,000,016 bytes: the next ones lie past 4 GiB
    {
        SequenceFile seq;
        seq.setWidth(g.width);
        seq.setHeight(g.height);
        seq.setBits(g.bits);
        ASSERT_EQ(0, seq.open(path, 4, SequenceFile::kWriteMode, 4000000));
        ASSERT_EQ(0, seq.addData(seq.headerBytes(), 40));
        ASSERT_EQ(0, seq.addFrame(1, patternBytes(g.bytes(), 1).data()));
        seq.skipRecordsForTest(skipped);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(0, seq.addFrame(int(skipped) + 2 + i, patternBytes(g.bytes(), uint32_t(10 + i)).data()));
        seq.close();
    }
    const uint64_t expectedSize = 40 + uint64_t(skipped + 4) * (g.bytes() + 16);
    ASSERT_EQ(std::filesystem::file_size(path), expectedSize);
    ASSERT_GT(expectedSize, uint64_t(1) << 32);

    SeqRef seq = nullptr;
    int w, h, b;
    ASSERT_EQ(0, IoOpenSeq(&seq, path.c_str(), &w, &h, &b));
    int images, lost;
    IoGetSeqInfo(seq, &images, &lost);
    EXPECT_EQ(images, int(skipped) + 4);
    EXPECT_EQ(lost, 1);
    std::vector<uint8_t> frame(g.bytes());
    ASSERT_EQ(0, IoReadSeqPicture(seq, int(skipped) + 1, frame.data()));
    EXPECT_TRUE(frame == patternBytes(g.bytes(), 10));
    int picNr;
    ASSERT_EQ(int(g.bytes()), IoReadNextSeqPicture(seq, &picNr, frame.data()));
    EXPECT_EQ(picNr, int(skipped) + 3);
    EXPECT_TRUE(frame == patternBytes(g.bytes(), 11));
    ASSERT_EQ(0, IoReadSeqPicture(seq, 0, frame.data()));
    EXPECT_TRUE(frame == patternBytes(g.bytes(), 1));
    IoCloseSeq(seq);
    if (!pillowPython().empty()) {
        const std::string k = std::to_string(skipped + 3);
        EXPECT_EQ(checkSequence(path, "0 " + k),
                  "header=1,40,1,1000,1000,8,0,1," + std::to_string(skipped + 4) + ",1\nrecord0=2,1000016,1,0\nrecord" + k +
                      "=2,1000016," + std::to_string(skipped + 4) + "," + k + "\n");
    }
}

TEST(SequenceFile, ArgumentsAndModes)
{
    TempDir dir;
    const std::string path = (dir.path() / "a.seq").string();
    SeqRef seq = nullptr;
    uint8_t px[16] = {};
    EXPECT_EQ(-1000001, IoCreateSeq(&seq, path.c_str(), 4, 4, 8, 0));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(-1000001, IoCreateSeq(nullptr, path.c_str(), 4, 4, 8, 1));
    EXPECT_EQ(-1000018, IoCreateSeq(&seq, "", 4, 4, 8, 1));
    EXPECT_EQ(-1000001, IoCreateSeq(&seq, path.c_str(), 100000, 100000, 1024, 1));  // records past 32 bits
    EXPECT_EQ(-1000001, IoCreateSeq(&seq, path.c_str(), 4, 4, 65, 1));  // no reader would open it
    EXPECT_EQ(-1, IoCreateSeq(&seq, "/nonexistent/a.seq", 4, 4, 8, 1));
    int w, h, b, images, lost, picNr;
    EXPECT_EQ(-1000001, IoOpenSeq(&seq, path.c_str(), &w, nullptr, &b));
    EXPECT_EQ(-1, IoOpenSeq(&seq, path.c_str(), &w, &h, &b));
    EXPECT_FALSE(std::filesystem::exists(path));  // opening for reading creates nothing

    // An existing file is truncated; a sequence without frames counts none.
    writeFile(path, std::vector<uint8_t>(5000, 9));
    ASSERT_EQ(0, IoCreateSeq(&seq, path.c_str(), 4, 4, 8, 1));
    EXPECT_EQ(-1000001, IoWriteSeqPicture(seq, 1, nullptr));
    EXPECT_EQ(-1, IoReadSeqPicture(seq, 0, px));  // created for writing
    EXPECT_EQ(0, IoCloseSeq(seq));
    EXPECT_EQ(std::filesystem::file_size(path), 40u);
    ASSERT_EQ(0, IoOpenSeq(&seq, path.c_str(), &w, &h, &b));
    IoGetSeqInfo(seq, &images, &lost);
    EXPECT_EQ(images, 0);
    EXPECT_EQ(-1000001, IoGetSeqInfo(seq, nullptr, &lost));
    EXPECT_EQ(-1000001, IoReadNextSeqPicture(seq, nullptr, px));
    EXPECT_EQ(-1000001, IoReadNextSeqPicture(seq, &picNr, nullptr));
    IoCloseSeq(seq);
    EXPECT_EQ(-1000001, IoWriteSeqPicture(nullptr, 1, px));
    EXPECT_EQ(-1000001, IoReadSeqPicture(nullptr, 1, px));
    EXPECT_EQ(-1000001, IoGetSeqInfo(nullptr, &images, &lost));
    EXPECT_EQ(0, IoCloseSeq(nullptr));
}

std::vector<uint8_t> seqHeader(int32_t width, int32_t height, int32_t bits, int32_t images)
{
    std::vector<uint8_t> bytes(40);
    const int32_t words[10] = {1, 40, 1, width, height, bits, 0, 1, images, 0};
    std::memcpy(bytes.data(), words, 40);
    return bytes;
}

TEST(SequenceFile, DamagedFilesAreRefused)
{
    TempDir dir;
    const std::string path = (dir.path() / "d.seq").string();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    auto shortHeader = seqHeader(4, 4, 8, 1);
    shortHeader.resize(39);
    // A 4 x 4 x 8 record is 32 bytes: two of them after the header.
    auto twoRecords = seqHeader(4, 4, 8, 2);
    twoRecords.resize(40 + 2 * 32, 0);
    auto countsThree = twoRecords;
    countsThree[32] = 3;
    // 2^29 + 4 pixels of 8 bits a row: a size taken in 32 bits is 4 bytes a row.
    auto gigabytePictures = seqHeader(536870916, 2, 8, 2);
    gigabytePictures.resize(136, 0);
    const Case refused[] = {
        {"empty", {}},
        {"39 bytes", shortHeader},
        {"width 0", seqHeader(0, 4, 8, 1)},
        {"negative height", seqHeader(4, -4, 8, 1)},
        {"bits 0", seqHeader(4, 4, 0, 0)},
        {"bits 65", seqHeader(4, 4, 65, 0)},
        {"record size past 32 bits", seqHeader(100000, 100000, 1024, 1)},
        {"a 2 GB picture in a 40-byte file", seqHeader(46000, 46000, 8, 1)},
        {"two 1 GB pictures in 136 bytes (width times bits past 32 bits)", gigabytePictures},
        {"more records counted than the file holds", countsThree},
        {"negative record count", seqHeader(4, 4, 8, -1)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.bytes);
        SeqRef seq = nullptr;
        int w = -7, h, b;
        largestAllocation = 0;
        EXPECT_EQ(-1, IoOpenSeq(&seq, path.c_str(), &w, &h, &b));
        EXPECT_LT(largestAllocation.load(), size_t(1) << 20);
        EXPECT_EQ(nullptr, seq);
        EXPECT_EQ(-7, w);
    }
    // The records counted are there: opened; a file still being written
    // (count 0) is opened too.
    for (int count : {2, 0}) {
        twoRecords[32] = uint8_t(count);
        writeFile(path, twoRecords);
        SeqRef seq = nullptr;
        int w, h, b;
        EXPECT_EQ(0, IoOpenSeq(&seq, path.c_str(), &w, &h, &b)) << count;
        IoCloseSeq(seq);
    }

    // A record cut short is a failed read, by position and in order.
    auto cut = seqHeader(4, 4, 8, 0);
    const int32_t frameHeader[4] = {2, 32, 9, 0};
    cut.insert(cut.end(), reinterpret_cast<const uint8_t*>(frameHeader), reinterpret_cast<const uint8_t*>(frameHeader) + 16);
    cut.resize(cut.size() + 10, 0x5a);
    writeFile(path, cut);
    SeqRef seq = nullptr;
    int w, h, b, picNr = -5;
    ASSERT_EQ(0, IoOpenSeq(&seq, path.c_str(), &w, &h, &b));
    std::vector<uint8_t> frame(16);
    EXPECT_EQ(-1, IoReadNextSeqPicture(seq, &picNr, frame.data()));
    EXPECT_EQ(picNr, -5);
    EXPECT_EQ(-1, IoReadSeqPicture(seq, 0, frame.data()));
    cut.resize(cut.size() + 6, 0x5a);  // the record completed
    writeFile(path, cut);
    EXPECT_EQ(0, IoReadSeqPicture(seq, 0, frame.data()));
    EXPECT_EQ(frame, std::vector<uint8_t>(16, 0x5a));
    EXPECT_EQ(-1, IoReadNextSeqPicture(seq, &picNr, frame.data()));
    EXPECT_EQ(-1, IoReadSeqPicture(seq, 1, frame.data()));
    IoCloseSeq(seq);
}

}  // namespace
