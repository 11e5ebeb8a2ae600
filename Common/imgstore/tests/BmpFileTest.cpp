// BMP files: the layout we write, round trips, independent readers and a
// table of damaged files.
#include "BmpImageFile.h"
#include "FileIo.h"
#include "PixelOps.h"
#include "TempDir.h"
#include "TestImages.h"
#include "imgstore.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>

using namespace imgtest;
using quon::imgstore::readLe16;
using quon::imgstore::readLe32;
using quon::imgstore::writeLe16;
using quon::imgstore::writeLe32;
using quon::testing::TempDir;

namespace {

// Checks BMP writing and reading against bytes worked out separately from the library. The write
// tests save small buffers through the IoWriteBmp family, read the raw file back and compare
// header fields, row order and padding. The read tests go the other way: makeBmp turns a BmpSpec
// into file bytes, a TempDir holds the file, and IoReadBmp or BmpImageFile::load has to give the
// expected pixels or error code. The round trips and the files of other writers bring in Pillow
// and ImageMagick, so that a mistake shared by our reader and writer still shows up.
struct BmpSpec {
    int32_t width = 4;
    int32_t height = 2;
    uint16_t bits = 8;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    // Sets where the palette starts as well as the header field, so palette and pixels move along
    // with it.
    uint32_t headerSize = 40;
    // Entries really laid down in the file. It is independent of coloursUsed, so a spec can
    // announce more colours than it holds.
    size_t paletteEntries = 256;
    bool greyPalette = true;
    int64_t cutTo = -1;  // truncate the file to this length
};

// A BMP file built by hand, rows filled with the row number + column.
std::vector<uint8_t> makeBmp(const BmpSpec& s)
{
    // With the defaults the palette starts at 14 + 40 = 54 and the pixels at 54 + 4 * 256 = 1078.
    const size_t paletteAt = 14 + s.headerSize;
    const size_t offset = paletteAt + 4 * s.paletteEntries;
    // Rows are rounded up to 32 bits: width 5 at 8 bits gives (40 + 31) / 32 * 4 = 8 bytes. The
    // absolute values let a spec carry a negative width or height and still get a sensible size.
    const size_t stride = (size_t(std::abs(s.width)) * s.bits + 31) / 32 * 4;
    std::vector<uint8_t> f(offset + stride * size_t(std::abs(s.height)), 0);
    f[0] = 'B';
    f[1] = 'M';
    writeLe32(&f[2], uint32_t(f.size()));
    writeLe32(&f[10], uint32_t(offset));
    writeLe32(&f[14], s.headerSize);
    writeLe32(&f[18], uint32_t(s.width));
    writeLe32(&f[22], uint32_t(s.height));
    writeLe16(&f[26], 1);
    writeLe16(&f[28], s.bits);
    writeLe32(&f[30], s.compression);
    writeLe32(&f[46], s.coloursUsed);
    for (size_t i = 0; i < s.paletteEntries; ++i) {
        f[paletteAt + 4 * i] = uint8_t(i);
        f[paletteAt + 4 * i + 1] = uint8_t(i);
        // Entries are stored blue, green, red, then a zero byte. Without greyPalette only red
        // differs, so entry 0 becomes (0, 0, 255).
        f[paletteAt + 4 * i + 2] = s.greyPalette ? uint8_t(i) : uint8_t(255 - i);
    }
    // Padding bytes are filled like pixels, not zeroed, so a reader that forgot to strip them
    // would return visibly wrong rows. Row 1 starts at 16, row 2 at 32.
    for (size_t r = 0; r < size_t(std::abs(s.height)); ++r)
        for (size_t c = 0; c < stride; ++c)
            f[offset + r * stride + c] = uint8_t(r * 16 + c);
    // Cutting comes last, so the size field and the rest of the header still describe the whole
    // file. That whole file is built in memory first, whatever the cut.
    if (s.cutTo >= 0)
        f.resize(size_t(s.cutTo));
    return f;
}

TEST(BmpWrite, EightBitLayout)
{
    TempDir dir;
    const auto path = dir.path() / "g.bmp";
    const uint8_t pixels[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(0, IoWriteBmp(path.c_str(), pixels, 5, 2, 8));
    const auto f = readFile(path);
    // 14 + 40 + 1024 bytes of headers and palette, then two rows of 8. It is an ASSERT because the
    // fixed offsets below index into the vector.
    ASSERT_EQ(f.size(), 1094u);
    EXPECT_EQ(readLe32(&f[2]), 1094u);
    EXPECT_EQ(readLe32(&f[10]), 1078u);
    EXPECT_EQ(readLe32(&f[34]), 16u);
    // Entry 200 of the palette that starts at 54: the writer lays down a grey ramp.
    EXPECT_EQ(f[54 + 4 * 200], 200);
    // The buffer's second row first, each row padded to 8 bytes.
    const uint8_t rows[16] = {6, 7, 8, 9, 10, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(&f[1078], rows, 16));
}

TEST(BmpWrite, ColourLayout)
{
    TempDir dir;
    const uint8_t bgr[3] = {10, 20, 30};
    ASSERT_EQ(0, IoWriteBmp((dir.path() / "c.bmp").c_str(), bgr, 1, 1, 24));
    const auto c = readFile(dir.path() / "c.bmp");
    // 24-bit files have no palette, so the pixels start at 54; the single 3-byte pixel is padded
    // to 4.
    ASSERT_EQ(c.size(), 58u);
    EXPECT_EQ(readLe32(&c[38]), 100u);
    EXPECT_EQ(readLe32(&c[42]), 100u);
    // The bytes keep the order of the buffer, blue first, with one zero of padding.
    EXPECT_EQ(0, std::memcmp(&c[54], "\x0a\x14\x1e\x00", 4));
}

// One bit: every door takes the rows as IoReadBmp hands them out and as
// IoCalculateBufferSize counts them: top row first, (width + 7) / 8 bytes a
// row, the leftmost pixel in bit 0. The file keeps its own layout: rows
// bottom-up, padded to 32 pixels, leftmost pixel in bit 7. Each image lies in
// a heap block of exactly that size, so a read past it is caught by the
// address sanitizer.
TEST(BmpWrite, OneBitTakesTheBufferSizeOfItsImage)
{
    struct Row {
        int width, height;
    };
    // Row bytes against file stride: 40 pixels give 5 and 8, 32 give 4 and 4 (no padding), 8 give
    // 1 and 4, 12 give 2 and 4 with four spare bits, 65 give 9 and 12.
    for (const Row r : {Row{40, 2}, Row{32, 3}, Row{8, 1}, Row{12, 3}, Row{65, 2}}) {
        SCOPED_TRACE(std::to_string(r.width) + " x " + std::to_string(r.height));
        TempDir dir;
        const size_t size = size_t(IoCalculateBufferSize(r.width, r.height, 1));
        const size_t rowBytes = (size_t(r.width) + 7) / 8;
        ASSERT_EQ(size, rowBytes * size_t(r.height));
        const auto pattern = patternBytes(size, uint32_t(r.width));
        auto block = std::make_unique<uint8_t[]>(size);
        std::memcpy(block.get(), pattern.data(), size);

        const auto narrow = dir.path() / "n.bmp";
        const auto wide = dir.path() / "w.bmp";
        const auto engine = dir.path() / "e.bmp";
        ASSERT_EQ(0, IoWriteBmp(narrow.c_str(), block.get(), r.width, r.height, 1));
        ASSERT_EQ(0, IoWriteBmpW(wide.wstring().c_str(), block.get(), r.width, r.height, 1));
        ASSERT_EQ(0, IoSaveImageExt(engine.c_str(), block.get(), r.width, r.height, 1));
        // The file needs the bits of each byte reversed, and that must not be done in place.
        // pattern is the untouched reference, here and for the file bytes below.
        EXPECT_EQ(0, std::memcmp(block.get(), pattern.data(), size)) << "the caller's buffer is left alone";

        const auto f = readFile(narrow);
        EXPECT_EQ(readFile(wide), f);
        EXPECT_EQ(readFile(engine), f);
        const size_t stride = (size_t(r.width) + 31) / 32 * 4;
        // 62 is 14 + 40 plus two palette entries of 4 bytes.
        ASSERT_EQ(f.size(), 62u + stride * size_t(r.height));
        EXPECT_EQ(readLe32(&f[2]), f.size());
        EXPECT_EQ(readLe32(&f[34]), stride * size_t(r.height));  // the padded rows that follow
        for (int y = 0; y < r.height; ++y) {
            // Buffer row 0 is the last row in the file: with height 3, y = 0 looks at file row 2.
            const uint8_t* fileRow = &f[62 + size_t(r.height - 1 - y) * stride];
            // Whole bytes are compared, so the spare bits at the end of a 12 pixel row must be
            // carried over too. A buffer byte 0x01 becomes 0x80.
            for (size_t c = 0; c < rowBytes; ++c)
                ASSERT_EQ(fileRow[c], quon::imgstore::reversedBits(pattern[size_t(y) * rowBytes + c]))
                    << "row " << y << " byte " << c;
            for (size_t c = rowBytes; c < stride; ++c)
                ASSERT_EQ(fileRow[c], 0) << "row " << y << " padding byte " << c;
        }
    }
}

TEST(BmpWrite, Refusals)
{
    TempDir dir;
    const uint8_t px[4] = {};
    EXPECT_EQ(-1000000003, IoWriteBmp((dir.path() / "a.bmp").c_str(), px, 1, 1, 16));
    // The narrow call refuses the depth before it creates a file, while the wide call below leaves
    // an empty one. Both use the same path, so the narrow call has to come first.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.bmp"));
    const std::wstring wide = dir.path().wstring() + L"/a.bmp";
    EXPECT_EQ(-1000000003, IoWriteBmpW(wide.c_str(), px, 1, 1, 16));
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "a.bmp"), 0u);
    EXPECT_EQ(-1000001, IoWriteBmp("", px, 1, 1, 8));
    // An empty path has a different code in the wide call than in the narrow one.
    EXPECT_EQ(-1000018, IoWriteBmpW(L"", px, 1, 1, 8));
    EXPECT_EQ(-1000001, IoWriteBmp("x.bmp", nullptr, 1, 1, 8));
    EXPECT_EQ(-1000001, IoWriteBmp("x.bmp", px, 0, 1, 8));
    EXPECT_EQ(-1000002, IoWriteBmp("/nonexistent/x.bmp", px, 1, 1, 8));
    EXPECT_EQ(0, IoCloseBmp(nullptr));
}

// width * bits must be a multiple of 8, because the test computes its row bytes without rounding
// up.
struct RoundTrip {
    int width, height, bits;
};

class BmpRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(BmpRoundTrip, ReadsBackTopDownRows)
{
    const auto p = GetParam();
    TempDir dir;
    const auto path = dir.path() / "rt.bmp";
    const size_t rowBytes = size_t(p.width) * size_t(p.bits) / 8;
    const auto pixels = patternBytes(rowBytes * size_t(p.height), uint32_t(p.width));
    ASSERT_EQ(0, IoWriteBmp(path.c_str(), pixels.data(), p.width, p.height, p.bits));
    unsigned char* data = nullptr;
    int w, h, b;
    BmpRef ref = IoReadBmp(path.c_str(), &data, &w, &h, &b);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(w, p.width);
    EXPECT_EQ(h, p.height);
    EXPECT_EQ(b, p.bits);
    EXPECT_EQ(0, std::memcmp(data, pixels.data(), pixels.size()));
    // Every read test compares the pixels before closing the reference and leaves data alone
    // afterwards.
    EXPECT_EQ(0, IoCloseBmp(ref));

    // Pillow sees the same pixels.
    ASSERT_TRUE(pillowPresent());
    const std::string python = pillowPython();
    std::string out;
    // The script prints size and mode on the first line, then the pixels as hex with no newline at
    // the end, so the rest of the output can be compared as one string.
    ASSERT_EQ(0, run(python + " -c \"import sys; from PIL import Image; im=Image.open(sys.argv[1]); "
                              "print(im.size[0], im.size[1], im.mode); "
                              "sys.stdout.write(im.convert('L' if im.mode in ('1','L','P') else 'RGB').tobytes().hex())\" " +
                         quote(path),
                     &out));
    const std::string mode = p.bits == 1 ? "1" : p.bits == 8 ? "L" : "RGB";
    ASSERT_EQ(out.substr(0, out.find('\n')), std::to_string(p.width) + " " + std::to_string(p.height) + " " + mode);
    std::string expected;
    char hex[3];
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            if (p.bits == 1) {
                // The shift binds tighter than the &, so this is (byte >> x % 8) & 1. Pixel 9 is
                // bit 1 of the row's second byte.
                const bool set = pixels[size_t(y) * rowBytes + size_t(x) / 8] >> (x % 8) & 1;
                expected += set ? "ff" : "00";
            } else if (p.bits == 8) {
                std::snprintf(hex, 3, "%02x", pixels[size_t(y) * rowBytes + size_t(x)]);
                expected += hex;
            } else {
                const uint8_t* px = &pixels[size_t(y) * rowBytes + size_t(x) * 3];
                // The buffer holds blue, green, red and Pillow returns red, green, blue.
                for (int k : {2, 1, 0}) {
                    std::snprintf(hex, 3, "%02x", px[k]);
                    expected += hex;
                }
            }
        }
    EXPECT_EQ(out.substr(out.find('\n') + 1), expected);
}

// Each depth has a case with padded rows (5 pixels at 8 bits, 7 at 24, 24 at 1) and one without.
INSTANTIATE_TEST_SUITE_P(Layouts, BmpRoundTrip,
                         ::testing::Values(RoundTrip{5, 3, 8}, RoundTrip{64, 4, 8}, RoundTrip{7, 2, 24},
                                           RoundTrip{4, 3, 24}, RoundTrip{32, 3, 1}, RoundTrip{24, 5, 1}));

TEST(BmpRead, TopDownFileGivesConvertedRowsAndNegativeHeight)
{
    TempDir dir;
    BmpSpec s;
    s.width = 5;
    s.height = -3;
    const auto path = dir.path() / "td.bmp";
    writeFile(path, makeBmp(s));
    unsigned char* data;
    int w, h, b;
    BmpRef ref = IoReadBmp(path.c_str(), &data, &w, &h, &b);
    ASSERT_NE(ref, nullptr);
    // The sign is passed on to the caller, who needs the absolute value to count rows.
    EXPECT_EQ(h, -3);
    // Rows in file order, without their 3 padding bytes.
    const uint8_t expected[15] = {0, 1, 2, 3, 4, 16, 17, 18, 19, 20, 32, 33, 34, 35, 36};
    EXPECT_EQ(0, std::memcmp(data, expected, 15));
    IoCloseBmp(ref);
}

TEST(BmpRead, PaletteMapsToRedAndLongHeadersAreHonoured)
{
    TempDir dir;
    BmpSpec s;
    s.width = 4;
    s.height = 1;
    s.headerSize = 124;  // a V5 header: the palette follows it
    s.greyPalette = false;  // entry i = (i, i, 255-i); colours used 0 skips the grey check
    const auto path = dir.path() / "v5.bmp";
    writeFile(path, makeBmp(s));
    unsigned char* data;
    int w, h, b;
    BmpRef ref = IoReadBmp(path.c_str(), &data, &w, &h, &b);
    ASSERT_NE(ref, nullptr);
    // File bytes 0 to 3 look up red, 255 - i. Using blue or green would give 0 to 3 again, so the
    // test tells the channels apart.
    const uint8_t expected[4] = {255, 254, 253, 252};
    EXPECT_EQ(0, std::memcmp(data, expected, 4));
    IoCloseBmp(ref);
}

struct Broken {
    const char* name;
    BmpSpec spec;
    // The code from BmpImageFile::load; IoReadBmp shows the same failure only as a null reference.
    int expected;
};

TEST(BmpRead, DamagedAndUnsupportedFilesAreRefused)
{
    const auto spec = [](auto change) {
        BmpSpec s;
        change(s);
        return s;
    };
    // Some cases break two rules and so pin the order of the checks: compression is reported
    // before the 4-bit depth, and width 131073 before the missing rows. Height 131072 needs 524288
    // pixel bytes and has 122, which counts as truncation, not as a bad size. A 12 pixel wide
    // one-bit file is refused here although the writer produces one.
    const std::vector<Broken> cases = {
        {"4 bits", spec([](BmpSpec& s) { s.bits = 4; s.paletteEntries = 16; }), -1000000005},
        {"16 bits", spec([](BmpSpec& s) { s.bits = 16; s.paletteEntries = 0; }), -1000000002},
        {"32 bits", spec([](BmpSpec& s) { s.bits = 32; s.paletteEntries = 0; }), -1000000007},
        {"run-length", spec([](BmpSpec& s) { s.compression = 1; }), -1000000008},
        {"compressed 4 bits", spec([](BmpSpec& s) { s.compression = 2; s.bits = 4; }), -1000000008},
        {"coloured palette", spec([](BmpSpec& s) { s.coloursUsed = 2; s.greyPalette = false; }), -1000000006},
        {"width 131073", spec([](BmpSpec& s) { s.width = 131073; s.height = 1; s.cutTo = 2000; }), -1000000004},
        {"negative width", spec([](BmpSpec& s) { s.width = -4; }), -1000000004},
        {"1 bit width 12", spec([](BmpSpec& s) { s.bits = 1; s.width = 12; s.paletteEntries = 2; }), -1000000009},
        {"truncated rows", spec([](BmpSpec& s) { s.width = 100; s.height = 100; s.cutTo = 1078 + 5000; }), -1000006},
        {"huge height, short file", spec([](BmpSpec& s) { s.height = 131072; s.cutTo = 1200; }), -1000006},
        {"colour table past the end", spec([](BmpSpec& s) { s.coloursUsed = 100000; }), -1000006},
        {"header size past the end", spec([](BmpSpec& s) { s.headerSize = 0x7fffffff; s.paletteEntries = 0; s.cutTo = 60; }), -1000006},
        {"headers cut", spec([](BmpSpec& s) { s.cutTo = 30; }), -1000006},
        {"empty", spec([](BmpSpec& s) { s.cutTo = 0; }), -1000012},
    };
    TempDir dir;
    const auto path = dir.path() / "broken.bmp";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, makeBmp(c.spec));
        quon::imgstore::BmpImageFile bmp;
        EXPECT_EQ(c.expected, bmp.load(path.c_str()));
        EXPECT_EQ(nullptr, bmp.getData());
        unsigned char* data = nullptr;
        // -7 is a marker: a failed read must not write the width. h and b stay unset and are not
        // looked at.
        int w = -7, h, b;
        EXPECT_EQ(nullptr, IoReadBmp(path.c_str(), &data, &w, &h, &b));
        EXPECT_EQ(-7, w);
    }
    auto notBmp = makeBmp(BmpSpec{});
    notBmp[0] = 'X';
    writeFile(path, notBmp);
    // One object is used for two failing loads and then a good one, so a failure must leave it fit
    // for another load.
    quon::imgstore::BmpImageFile bmp;
    EXPECT_EQ(-1000006, bmp.load(path.c_str()));
    EXPECT_EQ(-1000002, bmp.load((dir.path() / "missing.bmp").c_str()));
    // The largest width accepted.
    writeFile(path, makeBmp(BmpSpec{.width = 131072, .height = 1}));
    EXPECT_EQ(0, bmp.load(path.c_str()));
}

TEST(BmpRead, FilesOfOtherWriters)
{
    // A missing tool fails the test; it is not skipped.
    ASSERT_TRUE(toolPresent("/usr/bin/convert"));
    ASSERT_TRUE(pillowPresent());
    const std::string python = pillowPython();
    TempDir dir;
    const auto pgm = dir.path() / "in.pgm";
    std::vector<uint8_t> pgmBytes;
    const std::string header = "P5\n13 7\n255\n";
    pgmBytes.assign(header.begin(), header.end());
    // Forty grey levels, which the writers keep exactly in 8-bit palettes.
    auto pixels = patternBytes(13 * 7, 9);
    // At most 39 * 6 = 234; a byte of 47 becomes 7 * 6 = 42.
    for (auto& v : pixels)
        v = uint8_t(v % 40 * 6);
    pgmBytes.insert(pgmBytes.end(), pixels.begin(), pixels.end());
    writeFile(pgm, pgmBytes);
    std::vector<std::filesystem::path> files;
    // The BMP3 prefix asks ImageMagick for the older header; the next call leaves the version to
    // it, so two header forms are read.
    ASSERT_EQ(0, run("/usr/bin/convert " + quote(pgm) + " -type Palette -compress None BMP3:" + quote(dir.path() / "im3.bmp")));
    ASSERT_EQ(0, run("/usr/bin/convert " + quote(pgm) + " -type Palette -compress None " + quote(dir.path() / "im.bmp")));
    files.push_back(dir.path() / "im3.bmp");
    files.push_back(dir.path() / "im.bmp");
    ASSERT_EQ(0, run(python + " -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])\" " +
                     quote(pgm) + " " + quote(dir.path() / "pil.bmp")));
    files.push_back(dir.path() / "pil.bmp");
    for (const auto& f : files) {
        SCOPED_TRACE(f.filename().string());
        unsigned char* data;
        int w, h, b;
        BmpRef ref = IoReadBmp(f.c_str(), &data, &w, &h, &b);
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(w, 13);
        // Either sign is accepted, since the writer chooses the row order; the pixels must come
        // back top row first in both cases.
        EXPECT_EQ(std::abs(h), 7);
        EXPECT_EQ(b, 8);
        EXPECT_EQ(0, std::memcmp(data, pixels.data(), pixels.size()));
        IoCloseBmp(ref);
    }
}

}  // namespace
