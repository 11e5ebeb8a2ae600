// TIFF files: what we write as independent readers see it, files of other
// writers read back, writer edge cases and damaged files.
#include "DiskFailures.h"
#include "FileIo.h"
#include "PixelOps.h"
#include "TempDir.h"
#include "TestImages.h"
#include "imgstore.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/resource.h>

using namespace imgtest;
using quon::testing::TempDir;

namespace {

// The build defines the macro; the Python scripts that check and create TIFF files are run from
// this directory.
const std::string kSourceDir = IMGSTORE_TEST_SOURCE_DIR;

// Two lower-case digits per byte, so 0x0f becomes "0f". This matches what Python's hex() prints,
// and a failed comparison shows readable text.
std::string toHex(const uint8_t* data, size_t count)
{
    static const char* digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 15];
    }
    return hex;
}

// Tags and strip bytes of a file as the Python checker reads them.
std::map<std::string, std::string> checkTiff(const std::filesystem::path& file)
{
    std::map<std::string, std::string> result;
    std::string out;
    // A failed script leaves the map empty. Callers index it with [], which then yields empty
    // strings, so their comparisons fail instead of crashing.
    if (run("/usr/bin/python3 " + quote(kSourceDir + "/tiff_check.py") + " " + quote(file), &out) != 0)
        return result;
    std::istringstream lines(out);
    // Lines have the form key=value and are split at the first equals sign, so a value may contain
    // more of them. Lines without one are ignored.
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos)
            result[line.substr(0, eq)] = line.substr(eq + 1);
    return result;
}

// One image layout. With three samples, rgbSequence 1 means the caller's buffer is red first and 0
// means blue first; the expected file bytes for other sample counts don't depend on it.
struct Written {
    int width, height, bps, spp, rgbSequence;
};

class TiffWritten : public ::testing::TestWithParam<Written> {};

// The file holds the caller's pixels (red first, bit 7 leftmost) under the
// expected tags; we read it back byte for byte.
TEST_P(TiffWritten, IndependentReadersAgree)
{
    const Written p = GetParam();
    TempDir dir;
    const auto path = dir.path() / "w.tif";
    // Rows are padded to whole bytes: 10 one-bit pixels give (10 + 7) / 8 = 2 bytes, and 4 pixels
    // of three 12-bit samples give (144 + 7) / 8 = 18.
    const size_t rowBytes = (size_t(p.width) * p.bps * p.spp + 7) / 8;
    auto pixels = patternBytes(rowBytes * size_t(p.height), uint32_t(p.bps * 10 + p.spp));
    // The writer may have to exchange colours or reverse bits, but it must not do so in the
    // caller's buffer. This copy proves that the buffer comes back unchanged.
    const auto before = pixels;
    ASSERT_EQ(0, IoWriteTiffEx(path.c_str(), pixels.data(), p.width, p.height, p.bps, p.spp, p.rgbSequence));
    EXPECT_EQ(pixels, before);

    // What the file must hold.
    std::vector<uint8_t> stored = pixels;
    // The file is red first whatever the buffer's order, so a blue-first buffer is exchanged here
    // to get the expected bytes. The count passed is in pixels, not bytes.
    if (p.spp == 3 && p.rgbSequence == 0)
        quon::imgstore::swapRedBlue(stored.data(), uint64_t(p.width) * uint64_t(p.height), p.bps);
    // In memory the leftmost pixel is bit 0, in the file it is bit 7: a byte 0x01 is stored as
    // 0x80. Padding bits are reversed along with the rest.
    if (p.bps == 1)
        quon::imgstore::reverseBitsInPlace(stored.data(), stored.size());

    void* data = nullptr;
    int w, h, bps, spp;
    // Reading with the same rgbSequence as the write must undo the conversion, so the result is
    // compared with the caller's pixels and not with the stored form. The assertion stops the test
    // before an unset data pointer could be used.
    ASSERT_NE(0, IoReadTiffEx(path.c_str(), &data, &w, &h, &bps, &spp, p.rgbSequence));
    EXPECT_EQ(std::make_tuple(w, h, bps, spp), std::make_tuple(p.width, p.height, p.bps, p.spp));
    EXPECT_EQ(0, std::memcmp(data, pixels.data(), pixels.size()));
    IoFreeTiff(data);

    // checkTiff runs the same interpreter, so a missing one is reported here by name rather than
    // as a row of empty tags.
    ASSERT_TRUE(pillowPresent());
    auto tags = checkTiff(path);
    EXPECT_EQ(tags["256"], std::to_string(p.width));
    EXPECT_EQ(tags["257"], std::to_string(p.height));
    // BitsPerSample can list one value per sample, and the text up to the first comma is compared.
    // Without a comma, find gives npos and substr keeps the whole value.
    EXPECT_EQ(tags["258"].substr(0, tags["258"].find(',')), std::to_string(p.bps));
    EXPECT_EQ(tags["277"], std::to_string(p.spp));
    // RowsPerStrip equal to the height puts the whole image in one strip, which the strip count
    // below confirms.
    EXPECT_EQ(tags["278"], std::to_string(p.height));
    EXPECT_EQ(tags["259"], "1");
    // Photometric 2 is RGB and 1 is grey with zero as black. The four-sample layout is expected to
    // carry 1 as well.
    EXPECT_EQ(tags["262"], p.spp == 3 ? "2" : "1");
    // FillOrder 1 means the high bit comes first, which is why one-bit data is expected in
    // reversed form.
    EXPECT_EQ(tags["266"], "1");
    EXPECT_EQ(tags["strips"], "1");
    EXPECT_EQ(tags["data"], toHex(stored.data(), stored.size()));

    ASSERT_TRUE(toolPresent("tiffinfo"));
    std::string info;
    // The exit status is not used; the text decides. Error output is merged in so that a failure
    // message shows what the tool complained about.
    run("tiffinfo " + quote(path) + " 2>&1", &info);
    EXPECT_NE(info.find("Image Width: " + std::to_string(p.width) + " Image Length: " + std::to_string(p.height)),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("Bits/Sample: " + std::to_string(p.bps)), std::string::npos) << info;
    // Pillow decodes the layouts it knows to the same pixels.
    const std::map<std::pair<int, int>, std::string> modes = {{{1, 1}, "1"}, {{8, 1}, "L"}, {{16, 1}, "I;16"}, {{8, 3}, "RGB"}};
    // Layouts absent from the map, such as four samples, 12 bits or 16-bit RGB, end here with the
    // tag and tiffinfo checks already done.
    auto mode = modes.find({p.bps, p.spp});
    if (mode == modes.end())
        return;
    std::string out;
    // The script prints two lines, first size and mode, then all pixel bytes in hex. They are read
    // back in that order below.
    ASSERT_EQ(0, run(pillowPython() + " -c \"import sys; from PIL import Image; im=Image.open(sys.argv[1]); "
                                      "im.load(); print(im.size[0], im.size[1], im.mode); print(im.tobytes().hex())\" " +
                         quote(path),
                     &out));
    std::istringstream lines(out);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(first, std::to_string(p.width) + " " + std::to_string(p.height) + " " + mode->second);
    // Pillow's one-bit rows keep bit 7 leftmost, as the file does, with the
    // bits past the width cleared.
    if (p.bps == 1 && p.width % 8 != 0)
        for (size_t row = 0; row < size_t(p.height); ++row)
            stored[row * rowBytes + rowBytes - 1] &= uint8_t(0xff00 >> (p.width % 8));
    // For width 10 the mask above is 0xff00 >> 2 = 0x3fc0, cut to 0xc0, which keeps the two pixels
    // in the last byte of each row. The masking has to come after the comparison with the file's
    // own data, where the padding bits still count.
    EXPECT_EQ(second, toHex(stored.data(), stored.size()));
}

// The one-bit widths cover a full last byte (16) and a partly used one (10). The 640 by 480 case
// passes order 7, which a one-sample image must accept.
INSTANTIATE_TEST_SUITE_P(Layouts, TiffWritten,
                         ::testing::Values(Written{16, 3, 1, 1, 0}, Written{10, 4, 1, 1, 0}, Written{13, 5, 8, 1, 0},
                                           Written{640, 480, 8, 1, 7}, Written{9, 4, 16, 1, 0}, Written{7, 3, 8, 3, 0},
                                           Written{7, 3, 8, 3, 1}, Written{5, 2, 16, 3, 0}, Written{5, 2, 16, 3, 1},
                                           Written{6, 3, 8, 4, 0}, Written{4, 2, 12, 3, 0}));

TEST(TiffRead, FilesOfOtherWriters)
{
    ASSERT_TRUE(pillowPresent());
    TempDir dir;
    std::string manifest;
    // The script fills the temporary directory with images and files of expected bytes, and prints
    // one manifest line for each case.
    ASSERT_EQ(0, run(pillowPython() + " " + quote(kSourceDir + "/make_tiff_fixtures.py") + " " + quote(dir.path()),
                     &manifest));
    std::istringstream lines(manifest);
    int cases = 0;
    for (std::string line; std::getline(lines, line); ++cases) {
        SCOPED_TRACE(line);
        std::istringstream fields(line);
        std::string file, expectedFile;
        int width, height, bps, spp, sequence;
        // Fields are separated by white space, so file names in the manifest can't contain any.
        // The sequence is handed to the reader, so the expected bytes must be in that colour
        // order.
        fields >> file >> expectedFile >> width >> height >> bps >> spp >> sequence;
        const auto expected = readFile(dir.path() / expectedFile);
        void* data = nullptr;
        int w, h, b, s;
        ASSERT_NE(0, IoReadTiffEx((dir.path() / file).c_str(), &data, &w, &h, &b, &s, sequence));
        EXPECT_EQ(std::make_tuple(w, h, b, s), std::make_tuple(width, height, bps, spp));
        const auto* got = static_cast<const uint8_t*>(data);
        // Pixel x is bit x % 8, counted from the low end, of byte x / 8 in its row: pixel 10 is
        // bit 2 of byte 1. Both buffers use this layout.
        if (bps == 1) {
            // Compare the pixels; the bits past the width of a row are undefined.
            const size_t rowBytes = (size_t(width) + 7) / 8;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(got[y * rowBytes + x / 8] >> (x % 8) & 1, expected[y * rowBytes + x / 8] >> (x % 8) & 1)
                        << "pixel " << x << "," << y;
        } else {
            // The number of bytes compared comes from the expected file, which must therefore be
            // no longer than the decoded image.
            EXPECT_EQ(toHex(got, expected.size()), toHex(expected.data(), expected.size()));
        }
        IoFreeTiff(data);
    }
    // With an empty or short manifest the loop would check little or nothing and still pass.
    EXPECT_GE(cases, 9);  // Pillow's own files at least
}

// A little-endian classic TIFF with one strip; the tags given override.
std::vector<uint8_t> makeTiff(uint32_t width, uint32_t height, uint16_t bps, uint16_t spp, uint16_t compression,
                              uint32_t stripOffset, uint32_t stripBytes, size_t fileLength)
{
    // The buffer has room for the 8-byte header, the entry count, nine 12-byte entries and the
    // next-directory offset, 122 bytes in all, even if a shorter file is asked for. The zero fill
    // also ends the directory chain, since the next offset stays 0.
    std::vector<uint8_t> f(std::max<size_t>(fileLength, 8 + 2 + 9 * 12 + 4), 0);
    f[0] = f[1] = 'I';
    quon::imgstore::writeLe16(&f[2], 42);
    // The directory follows the header at offset 8, with its entry count first, so the entries
    // begin at 10.
    quon::imgstore::writeLe32(&f[4], 8);
    quon::imgstore::writeLe16(&f[8], 9);
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    // TIFF wants directory entries in ascending tag order, so a new one must be put in its place
    // and counted in the 9 above. Type 3 is a 16-bit value, type 4 a 32-bit one. RowsPerStrip
    // repeats the height, so one strip covers the image.
    const Entry entries[] = {{256, 4, width},       {257, 4, height},    {258, 3, bps},          {259, 3, compression},
                             {262, 3, 1},           {273, 4, stripOffset}, {277, 3, spp},        {278, 4, height},
                             {279, 4, stripBytes}};
    size_t at = 10;
    for (const auto& e : entries) {
        quon::imgstore::writeLe16(&f[at], e.tag);
        quon::imgstore::writeLe16(&f[at + 2], e.type);
        quon::imgstore::writeLe32(&f[at + 4], 1);
        // A 16-bit value sits at the start of the 4-byte value field; its other two bytes stay
        // zero.
        if (e.type == 3)
            quon::imgstore::writeLe16(&f[at + 8], uint16_t(e.value));
        else
            quon::imgstore::writeLe32(&f[at + 8], e.value);
        at += 12;
    }
    // The final size is set last, so a length below 122 would cut off the directory instead of
    // making the writes above overrun.
    f.resize(fileLength);
    return f;
}

TEST(TiffRead, DamagedAndUnsupportedFilesAreRefused)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // This must match the layout in makeTiff: 122 bytes, after which the strip data begins.
    const size_t header = 8 + 2 + 9 * 12 + 4;
    // The claims contradict the file length: 100000 by 100000 needs 10,000,000,000 bytes where 100
    // follow the header. In the last case 0xfffffff0 + 256 wraps to 240 in 32 bits, which would
    // seem to lie inside the 378-byte file, so the end of the strip has to be computed in a wider
    // type.
    std::vector<Case> cases = {
        {"empty", {}},
        {"not a TIFF", std::vector<uint8_t>(200, 'x')},
        {"strip past the end", makeTiff(64, 64, 8, 1, 1, uint32_t(header), 4096, header + 100)},
        {"huge dimensions, tiny file", makeTiff(100000, 100000, 8, 1, 1, uint32_t(header), 100, header + 100)},
        {"huge compressed image, tiny file", makeTiff(60000, 60000, 8, 3, 5, uint32_t(header), 100, header + 100)},
        {"offset beyond 4 GiB claims", makeTiff(16, 16, 8, 1, 1, 0xfffffff0u, 256, header + 256)},
    };
    // A valid file, then a tiled copy of it.
    ASSERT_TRUE(toolPresent("tiffcp"));
    std::vector<uint8_t> px = patternBytes(64 * 64, 4);
    ASSERT_EQ(0, IoWriteTiff((dir.path() / "plain.tif").c_str(), px.data(), 64, 64, 8, 1));
    // The tiled copy is a well-formed file, so its refusal tests the unsupported layout and not
    // damage.
    ASSERT_EQ(0, run("tiffcp -t -w 16 -l 16 " + quote(dir.path() / "plain.tif") + " " + quote(dir.path() / "tiled.tif") + " 2>/dev/null"));
    cases.push_back({"tiled", readFile(dir.path() / "tiled.tif")});
    auto cut = readFile(dir.path() / "plain.tif");
    // Half the length loses whatever stood in the second half, be it pixels or directory.
    cut.resize(cut.size() / 2);
    cases.push_back({"truncated", cut});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path() / "broken.tif";
        writeFile(path, c.bytes);
        void* data = nullptr;
        int w = -7, h, b, s;
        EXPECT_EQ(0, IoReadTiffEx(path.c_str(), &data, &w, &h, &b, &s, 1));
        IoImageRef image = nullptr;
        // The two interfaces answer in opposite ways: IoReadTiffEx returns 0 for a refused file,
        // IoImageOpenEx returns a nonzero code. The handle must still be null after the failure.
        EXPECT_NE(0, IoImageOpenEx(path.c_str(), &image, 1));
        EXPECT_EQ(nullptr, image);
    }
}

TEST(TiffRead, RgbSequenceAndArguments)
{
    TempDir dir;
    const auto rgb = dir.path() / "rgb.tif";
    const auto grey = dir.path() / "grey.tif";
    // The buffer holds 4 * 2 * 3 = 24 bytes for the colour file; the grey file uses the first 8 of
    // them.
    const auto px = patternBytes(4 * 2 * 3, 5);
    ASSERT_EQ(0, IoWriteTiffEx(rgb.c_str(), px.data(), 4, 2, 8, 3, 1));
    ASSERT_EQ(0, IoWriteTiffEx(grey.c_str(), px.data(), 4, 2, 8, 1, 1));
    void* data = nullptr;
    int w, h, b, s;
    // Order 2 is refused for three samples, while the one-sample file on the next line is read
    // with it, so the order matters only where there are colours to arrange.
    EXPECT_EQ(0, IoReadTiffEx(rgb.c_str(), &data, &w, &h, &b, &s, 2));
    ASSERT_NE(0, IoReadTiffEx(grey.c_str(), &data, &w, &h, &b, &s, 2));
    IoFreeTiff(data);
    ASSERT_NE(0, IoReadTiff(rgb.c_str(), &data, &w, &h, &b, &s));  // blue first
    EXPECT_EQ(static_cast<uint8_t*>(data)[0], px[2]);
    EXPECT_EQ(static_cast<uint8_t*>(data)[2], px[0]);
    IoFreeTiff(data);
    // The wide-character entry point must open the same file and return the same pixels.
    const std::wstring wide = rgb.wstring();
    ASSERT_NE(0, IoReadTiffExW(wide.c_str(), &data, &w, &h, &b, &s, 1));
    EXPECT_EQ(0, std::memcmp(data, px.data(), px.size()));
    IoFreeTiff(data);
    // A null or empty path, a null output pointer and a missing file are each answered with 0.
    EXPECT_EQ(0, IoReadTiffEx(nullptr, &data, &w, &h, &b, &s, 1));
    EXPECT_EQ(0, IoReadTiffEx("", &data, &w, &h, &b, &s, 1));
    EXPECT_EQ(0, IoReadTiffEx(rgb.c_str(), nullptr, &w, &h, &b, &s, 1));
    EXPECT_EQ(0, IoReadTiffEx(rgb.c_str(), &data, &w, &h, nullptr, &s, 1));
    EXPECT_EQ(0, IoReadTiffEx((dir.path() / "missing.tif").c_str(), &data, &w, &h, &b, &s, 1));
    EXPECT_EQ(0, IoFreeTiff(nullptr));
}

// tiffcmp compares what libtiff's tools read from two of our files: a
// blue-first buffer written with the exchange equals the red-first one.
TEST(TiffWrite, TiffcmpSeesTheSamePixels)
{
    ASSERT_TRUE(toolPresent("tiffcmp"));
    TempDir dir;
    const auto rgb = patternBytes(9 * 5 * 3, 8);
    auto bgr = rgb;
    quon::imgstore::swapRedBlue(bgr.data(), 9 * 5, 8);
    const auto a = dir.path() / "a.tif", b = dir.path() / "b.tif", c = dir.path() / "c.tif";
    ASSERT_EQ(0, IoWriteTiffEx(a.c_str(), rgb.data(), 9, 5, 8, 3, 1));
    // Order 0 tells the writer that the buffer is blue first, so both files should hold the same
    // red-first samples.
    ASSERT_EQ(0, IoWriteTiffEx(b.c_str(), bgr.data(), 9, 5, 8, 3, 0));
    auto changed = rgb;
    // The index is 54 + 4 = 58: two rows of 27 bytes, then one pixel of 3 and one sample. Flipping
    // a bit guarantees a changed value whatever the pattern holds there.
    changed[3 * 9 * 2 + 4] ^= 0x40;  // row 2, pixel 1, sample 1
    ASSERT_EQ(0, IoWriteTiffEx(c.c_str(), changed.data(), 9, 5, 8, 3, 1));
    std::string same, differ;
    EXPECT_EQ(0, run("tiffcmp " + quote(a) + " " + quote(b) + " 2>&1", &same));
    EXPECT_EQ(same, "");
    // Status 1 is how tiffcmp reports a difference. The position is checked too, so an unrelated
    // complaint does not pass.
    EXPECT_EQ(1, run("tiffcmp " + quote(a) + " " + quote(c) + " 2>&1", &differ));
    EXPECT_NE(differ.find("Scanline 2, pixel 1, sample 1"), std::string::npos) << differ;
}

TEST(TiffWrite, EdgeCases)
{
    TempDir dir;
    const auto px = patternBytes(64 * 3, 6);
    const auto file = [&](const char* name) { return (dir.path() / name).string(); };
    // A one-sample image ignores the order switch; a three-sample one refuses it after creating the file.
    EXPECT_EQ(0, IoWriteTiffEx(file("a.tif").c_str(), px.data(), 8, 8, 8, 1, 7));
    // The refusal comes once the file exists, so callers can find a file left behind after this
    // error.
    EXPECT_EQ(-10000090, IoWriteTiffEx(file("b.tif").c_str(), px.data(), 4, 4, 8, 3, 7));
    EXPECT_TRUE(std::filesystem::exists(file("b.tif")));
    // Compression is the caller's; sizes are checked after the file is made.
    EXPECT_EQ(-10000090, IoWriteTiffCompression(file("c.tif").c_str(), px.data(), 0, 4, 8, 1, 1));
    EXPECT_TRUE(std::filesystem::exists(file("c.tif")));
    const std::wstring wideD = (dir.path() / "d.tif").wstring();
    // The wide variant checks the size before it creates anything: the same zero width gives
    // another code than the narrow call above and leaves no file.
    EXPECT_EQ(-1000001, IoWriteTiffCompressionW(wideD.c_str(), px.data(), 0, 4, 8, 1, 1));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "d.tif"));
    EXPECT_EQ(-10000090, IoWriteTiffCompression(file("e.tif").c_str(), px.data(), 8, 8, 8, 1, -1));
    // 12345 fits the 16-bit field, unlike -1 above, so it gets past the range check and fails with
    // a different code.
    EXPECT_EQ(-10000009, IoWriteTiffCompression(file("f.tif").c_str(), px.data(), 8, 8, 8, 1, 12345));
    // LZW, PackBits and Deflate are lossless, so the pixels must come back exactly. Each pass
    // replaces the same g.tif.
    for (int compression : {5, 32773, 8}) {
        SCOPED_TRACE(compression);
        ASSERT_EQ(0, IoWriteTiffCompression(file("g.tif").c_str(), px.data(), 8, 8, 8, 1, compression));
        void* data = nullptr;
        int w, h, b, s;
        ASSERT_NE(0, IoReadTiffEx(file("g.tif").c_str(), &data, &w, &h, &b, &s, 1));
        EXPECT_EQ(0, std::memcmp(data, px.data(), 64));
        IoFreeTiff(data);
        if (!pillowPython().empty()) {
            EXPECT_EQ(checkTiff(file("g.tif"))["259"], std::to_string(compression));
        }
    }
    // The codes tell the causes apart: -1000018 for an empty or null path, -1000001 for null
    // pixels or a zero size, and -1000002 for a file that can't be created.
    EXPECT_EQ(-1000018, IoWriteTiff("", px.data(), 1, 1, 8, 1));
    EXPECT_EQ(-1000018, IoWriteTiffW(nullptr, px.data(), 1, 1, 8, 1));
    EXPECT_EQ(-1000001, IoWriteTiff(file("h.tif").c_str(), nullptr, 1, 1, 8, 1));
    EXPECT_EQ(-1000001, IoWriteTiff(file("h.tif").c_str(), px.data(), 1, 0, 8, 1));
    EXPECT_EQ(-1000002, IoWriteTiff("/nonexistent/h.tif", px.data(), 1, 1, 8, 1));
    // One bit: leftmost pixel in bit 0 in memory, bit 7 in the file.
    const uint8_t oneBit[4] = {0x01, 0x00, 0x01, 0x00};
    // Sixteen pixels take two bytes per row, so the rows are 01 00 and 01 00. Reversing the bits
    // of each byte gives 80 00 80 00.
    ASSERT_EQ(0, IoWriteTiff(file("i.tif").c_str(), oneBit, 16, 2, 1, 1));
    if (!pillowPython().empty()) {
        EXPECT_EQ(checkTiff(file("i.tif"))["data"], "80008000");
    }
}

// BitsPerSample, SamplesPerPixel and Compression are 16-bit fields: a value
// above 65535 is refused, not stored cut to its low 16 bits (65541 would
// become LZW, 65544 eight bits).
TEST(TiffWrite, ValuesTheFieldsCannotHoldAreRefused)
{
    TempDir dir;
    // One MiB covers what such calls might read if a value were taken at its word: 65544 bits are
    // 8193 bytes, and 65537 eight-bit samples are 65537 bytes.
    const auto px = patternBytes(1 << 20, 4);
    const std::string narrow = (dir.path() / "n.tif").string();
    const std::wstring wide = (dir.path() / "w.tif").wstring();
    struct Row {
        const char* what;
        int32_t result;
        int32_t expected;
    };
    // The writes run while this array is initialised, in the order listed; the loop below only
    // compares. Cut to 16 bits, 65537 would become 1 and 65539 would become 3, both plausible
    // values that could pass unnoticed. The last row is the control, showing that a value that
    // fits still succeeds.
    const Row rows[] = {
        {"Ex, bits", IoWriteTiffEx(narrow.c_str(), px.data(), 1, 1, 65544, 1, 1), -10000090},
        {"Ex, samples", IoWriteTiffEx(narrow.c_str(), px.data(), 1, 1, 8, 65537, 1), -10000090},
        {"ExW, bits", IoWriteTiffExW(wide.c_str(), px.data(), 1, 1, 65536, 1, 0), -10000090},
        {"ExW, samples", IoWriteTiffExW(wide.c_str(), px.data(), 1, 1, 1, 65539, 0), -10000090},
        {"plain, bits", IoWriteTiff(narrow.c_str(), px.data(), 1, 1, 0x7FFFFFFF, 1), -10000090},
        {"plain wide, samples", IoWriteTiffW(wide.c_str(), px.data(), 1, 1, 8, 65536), -10000090},
        {"compression, bits", IoWriteTiffCompression(narrow.c_str(), px.data(), 1, 1, 65544, 1, 1), -10000090},
        {"compression, value", IoWriteTiffCompression(narrow.c_str(), px.data(), 8, 8, 8, 1, 65541), -10000090},
        {"compression wide, samples", IoWriteTiffCompressionW(wide.c_str(), px.data(), 1, 1, 8, 65537, 1), -10000090},
        {"compression wide, value", IoWriteTiffCompressionW(wide.c_str(), px.data(), 8, 8, 8, 1, 65536 + 1), -10000090},
        {"compression, a value the field holds", IoWriteTiffCompression(narrow.c_str(), px.data(), 8, 8, 8, 1, 5), 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.expected, r.result) << r.what;
}

// What libtiff holds until the handle is closed (the directory; a compressed
// or bit-packed strip) must reach the file, or the write failed.
TEST(TiffWrite, WhatCannotReachTheFileFailsTheWrite)
{
    struct Case {
        const char* what;
        int bitPerSample;
        int compression;
        rlim_t limit;  // bytes the file may take
        int32_t expected;
    };
    // A classic TIFF header is 8 bytes. A limit of exactly this size lets the file begin but
    // leaves no room for pixels.
    constexpr rlim_t kHeader = 8;
    // The limits are chosen to stop the output at a known point. At eight bits the strip is 4096
    // bytes, so 8 + 4096 = 4104 leaves nothing for the directory; at one bit it is 512 bytes, so
    // 520 does the same.
    const Case cases[] = {
        {"uncompressed, room for all", 8, 1, 1 << 20, 0},
        {"uncompressed, no room for the directory", 8, 1, kHeader + 64 * 64, -10000009},
        {"LZW, no room for the strip", 8, 5, kHeader, -10000009},
        {"one bit, no room for the strip", 1, 1, kHeader, -10000009},
        {"one bit, room for the strip only", 1, 1, kHeader + 64 * 64 / 8, -10000009},
    };
    TempDir dir;
    const auto px = patternBytes(64 * 64, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = (dir.path() / "limited.tif").string();
        // A file left by the previous case could be read back as if this write had produced it.
        // Removing a missing file is not an error.
        std::filesystem::remove(file);
        // Declared outside the inner block so that the result outlives the limit, which is meant
        // to cover the write alone and not the checks after it.
        int32_t result;
        {
            // SIGXFSZ at its default: a write that libtiff is let pass the
            // limit ends this test program.
            quon::testing::FileSizeLimit limit(c.limit, quon::testing::OverLimitSignal::Default);
            // A one-bit image takes just the first 512 bytes of the pattern.
            result = IoWriteTiffCompression(file.c_str(), px.data(), 64, 64, c.bitPerSample, 1, c.compression);
        }
        EXPECT_EQ(c.expected, result);
        void* data = nullptr;
        int w, h, b, s;
        const int read = IoReadTiff(file.c_str(), &data, &w, &h, &b, &s);
        // A write that answered 0 left a whole image behind.
        EXPECT_EQ(result == 0, read != 0);
        if (read) {
            // An eight-bit image is 64 * 64 bytes, but a one-bit image is 512, so this comparison
            // length would run past its end.
            if (c.bitPerSample == 8) {
                EXPECT_EQ(0, std::memcmp(data, px.data(), 64 * 64));
            }
            IoFreeTiff(data);
        }
    }
}

}  // namespace
