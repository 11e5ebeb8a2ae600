// Raw image files: round trips, the header limits and damaged files.
#include "FileIo.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include "TempDir.h"
#include "TestImages.h"
#include "imgstore.h"

#include <gtest/gtest.h>

using namespace imgtest;
using quon::testing::TempDir;

namespace {

struct Layout {
    int width, height, bits;
};

class RawRoundTrip : public ::testing::TestWithParam<Layout> {};

TEST_P(RawRoundTrip, ReadsBackTheSameBytes)
{
    const Layout l = GetParam();
    TempDir dir;
    // The buffer is sized by the library's own calculation, so the round trip also ties that
    // result to the number of bytes the writer puts in the file.
    const int bytes = IoCalculateBufferSize(l.width, l.height, l.bits);
    ASSERT_GT(bytes, 0);
    auto pixels = patternBytes(size_t(bytes), uint32_t(l.bits));
    const auto path = dir.path() / "image.raw";
    ASSERT_EQ(0, IoWriteRaw(path.c_str(), pixels.data(), l.width, l.height, l.bits));
    // The header is four 32-bit values, 16 bytes: 17 x 5 at 8 bits gives 85 bytes of pixels and a
    // file of 101.
    EXPECT_EQ(std::filesystem::file_size(path), 16u + size_t(bytes));

    void* data = nullptr;
    int w = 0, h = 0, b = 0;
    ASSERT_EQ(0, IoReadRaw(path.c_str(), &data, &w, &h, &b));
    EXPECT_EQ(w, l.width);
    EXPECT_EQ(h, l.height);
    EXPECT_EQ(b, l.bits);
    EXPECT_EQ(0, std::memcmp(data, pixels.data(), pixels.size()));
    EXPECT_EQ(0, IoFreeRaw(data));
}

INSTANTIATE_TEST_SUITE_P(Layouts, RawRoundTrip,
                         ::testing::Values(Layout{10, 3, 1}, Layout{17, 5, 8}, Layout{3, 2, 12}, Layout{9, 4, 16},
                                           Layout{7, 3, 24}, Layout{5, 5, 32}, Layout{6, 2, 48}));

TEST(RawFile, BufferSizeRoundsEveryLine)
{
    // 10 pixels of 1 bit take 2 bytes a line, so two lines take 4. Below, 3 pixels of 12 bits are
    // 36 bits, 5 bytes a line and 10 in all. A zero or negative measure gives 0.
    EXPECT_EQ(4, IoCalculateBufferSize(10, 2, 1));
    EXPECT_EQ(0, IoCalculateBufferSize(0, 480, 8));
    EXPECT_EQ(0, IoCalculateBufferSize(640, 480, 0));
    EXPECT_EQ(10, IoCalculateBufferSize(3, 2, 12));
    EXPECT_EQ(0, IoCalculateBufferSize(-5, 2, 8));
}

// A line whose bit count passes 32 bits is still counted whole; an image whose
// bytes the signed 32-bit result cannot state gets no size, and no writer
// takes it: a caller's buffer sized by a wrapped count would be read past.
TEST(RawFile, ImagesLargerThanTheCountCanStateAreRefusedEverywhere)
{
    // The line has 2^32 + 8 bits; held in 32 bits the count would shrink to 8, one byte instead of
    // 536870913.
    EXPECT_EQ(536870913, IoCalculateBufferSize(178956971, 1, 24));  // 4294967304 bits in the line
    EXPECT_EQ(2147483647, IoCalculateBufferSize(2147483647, 1, 8));
    EXPECT_EQ(0, IoCalculateBufferSize(65536, 65536, 8));
    EXPECT_EQ(0, IoCalculateBufferSize(2147483647, 2, 8));

    TempDir dir;
    const auto path = dir.path() / "large";
    const std::wstring widePath = std::filesystem::path(path).wstring();
    const auto block = std::make_unique<uint8_t[]>(16);  // all that a wrapped count would have asked for
    // Four rows ask for 65536 x 65536 pixels; the last is just above the limit, 46341 x 46341 =
    // 2147488281 against 2147483647. The refusal has to come before the pixels are read, as block
    // holds just 16 bytes.
    struct Row {
        const char* name;
        std::function<int()> call;
        int code;
    } rows[] = {
        {"IoWriteRaw", [&] { return IoWriteRaw(path.c_str(), block.get(), 65536, 65536, 8); }, -1000001},
        {"IoWriteBmp", [&] { return IoWriteBmp(path.c_str(), block.get(), 65536, 65536, 8); }, -1000001},
        {"IoWriteBmpW", [&] { return IoWriteBmpW(widePath.c_str(), block.get(), 65536, 65536, 24); }, -1000001},
        {"IoWriteTiff", [&] { return IoWriteTiff(path.c_str(), block.get(), 65536, 65536, 8, 1); }, -10000090},
        {"IoWriteTiffEx samples", [&] { return IoWriteTiffEx(path.c_str(), block.get(), 46341, 46341, 8, 1, 0); },
         -10000090},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.call(), r.code);
    }
}

// A file of no pixels, which IoReadRaw refuses, is written by neither writer.
TEST(RawFile, BothWritersRefuseAnEmptyImageBeforeMakingAFile)
{
    TempDir dir;
    // A real pixel address is passed, so the refusal comes from the size and not from a null
    // pointer.
    uint8_t pixel = 0;
    for (const auto& [width, height] : {std::pair{0, 4}, std::pair{4, 0}}) {
        const auto path = dir.path() / "empty.raw";
        EXPECT_EQ(-1000001, IoWriteRaw(path.c_str(), &pixel, width, height, 8));
        EXPECT_EQ(-1000001, IoWriteRawW(path.wstring().c_str(), &pixel, width, height, 8));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // A header-only file from elsewhere is still refused by the reader.
    const auto path = dir.path() / "header-only.raw";
    // Four little-endian fields: width 0, height 4, 8 bits, format 1.
    writeFile(path, {0, 0, 0, 0, 4, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0});
    void* data = nullptr;
    int w, h, b;
    EXPECT_EQ(-1, IoReadRaw(path.c_str(), &data, &w, &h, &b));
    EXPECT_EQ(nullptr, data);
}

TEST(RawFile, WideNameWritesUtf8AndRefusesEmptyImage)
{
    TempDir dir;
    auto pixels = patternBytes(12, 1);
    // U+00E4 becomes the UTF-8 bytes c3 a4 in the file's name.
    const std::wstring name = dir.path().wstring() + L"/bild_\u00e4.raw";
    ASSERT_EQ(0, IoWriteRawW(name.c_str(), pixels.data(), 4, 3, 8));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "bild_\xc3\xa4.raw"));
    const std::wstring zero = dir.path().wstring() + L"/zero.raw";
    EXPECT_EQ(-1000001, IoWriteRawW(zero.c_str(), pixels.data(), 0, 3, 8));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "zero.raw"));
    EXPECT_EQ(-1000018, IoWriteRawW(L"", pixels.data(), 4, 3, 8));
}

TEST(RawFile, ArgumentChecks)
{
    uint8_t pixel = 0;
    void* data;
    int w, h, b;
    // A null and an empty name share one code, distinct from the one for a bad size or a null
    // pixel pointer.
    EXPECT_EQ(-1000018, IoWriteRaw(nullptr, &pixel, 1, 1, 8));
    EXPECT_EQ(-1000018, IoWriteRaw("", &pixel, 1, 1, 8));
    EXPECT_EQ(-1000001, IoWriteRaw("x.raw", nullptr, 1, 1, 8));
    EXPECT_EQ(-1000001, IoWriteRaw("x.raw", &pixel, -1, 1, 8));
    EXPECT_EQ(-1000001, IoWriteRaw("x.raw", &pixel, 1, 1, 0));
    // An image whose size does not fit the format's 32-bit size field.
    EXPECT_EQ(-1000001, IoWriteRaw("x.raw", &pixel, 10000000, 10000000, 1024));
    EXPECT_EQ(-1000018, IoReadRaw("", &data, &w, &h, &b));
    // A null output pointer gives the code of a bad argument, not the -1000002 of a file that is
    // not there.
    EXPECT_EQ(-1000001, IoReadRaw("x.raw", nullptr, &w, &h, &b));
    EXPECT_EQ(-1000001, IoReadRaw("x.raw", &data, &w, nullptr, &b));
    EXPECT_EQ(-1000002, IoReadRaw("/nonexistent/x.raw", &data, &w, &h, &b));
    EXPECT_EQ(0, IoFreeRaw(nullptr));
}

// The fields are stored low byte first, in the order of the parameters. They are signed so that a
// case can hold a negative one: -5 is written as fb ff ff ff.
std::vector<uint8_t> rawHeader(int32_t width, int32_t height, int32_t bits, int32_t format)
{
    std::vector<uint8_t> bytes(16);
    quon::imgstore::writeLe32(bytes.data(), uint32_t(width));
    quon::imgstore::writeLe32(bytes.data() + 4, uint32_t(height));
    quon::imgstore::writeLe32(bytes.data() + 8, uint32_t(bits));
    quon::imgstore::writeLe32(bytes.data() + 12, uint32_t(format));
    return bytes;
}

struct BrokenRaw {
    const char* name;
    std::vector<uint8_t> bytes;
    int expected;
};

TEST(RawFile, DamagedFilesAreRefused)
{
    // 100 x 100 pixels at 8 bits need 10000 bytes, so this file is one byte short.
    auto truncated = rawHeader(100, 100, 8, 1);
    truncated.resize(16 + 9999);
    auto longer = rawHeader(2, 2, 8, 1);
    longer.resize(16 + 4 + 100, 7);
    // A short header or a value over its limit gives -100000002, a negative width or bit count -1,
    // and pixels that are not all there -1000006. A width of 10000000 is still allowed, so "huge
    // but short" gets through the header checks and fails for lack of the 2000000000 bytes it
    // states.
    const std::vector<BrokenRaw> cases = {
        {"empty", {}, -100000002},
        {"fifteen bytes", std::vector<uint8_t>(15, 1), -100000002},
        {"format above limit", rawHeader(2, 2, 8, 129), -100000002},
        {"width above limit", rawHeader(10000001, 1, 8, 1), -100000002},
        {"bits above limit", rawHeader(1, 1, 1025, 129), -100000002},
        {"negative width", rawHeader(-5, 2, 8, 1), -1},
        {"negative bits", rawHeader(5, 2, -8, 1), -1},
        {"size wraps at 32 bits", rawHeader(10000000, 10000000, 1024, 128), -100000002},
        {"huge but short", rawHeader(10000000, 200, 8, 1), -1000006},
        {"truncated pixels", truncated, -1000006},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path() / "broken.raw";
        writeFile(path, c.bytes);
        void* data = nullptr;
        // -7 shows whether a refused read touched the caller's variables: the width must keep it,
        // and data must stay null.
        int w = -7, h = -7, b = -7;
        EXPECT_EQ(c.expected, IoReadRaw(path.c_str(), &data, &w, &h, &b));
        EXPECT_EQ(nullptr, data);
        EXPECT_EQ(-7, w);
    }
    // Bytes after the pixels are ignored.
    const auto path = dir.path() / "longer.raw";
    // The pixels need 4 bytes; the 100 that follow do not make the read fail.
    writeFile(path, longer);
    void* data = nullptr;
    int w, h, b;
    ASSERT_EQ(0, IoReadRaw(path.c_str(), &data, &w, &h, &b));
    IoFreeRaw(data);
}

}  // namespace
