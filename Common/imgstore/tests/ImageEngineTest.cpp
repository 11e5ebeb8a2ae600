// The image engine and its exports: file types by extension, round trips
// through every format, requested formats, one-bit expansion and the
// library use carried by handles.
#include "ImageEngine.h"
#include "LibraryInitController.h"
#include "PixelOps.h"
#include "TempDir.h"
#include "TestImages.h"
#include "imgstore.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace imgtest;
using quon::imgstore::getFileTypeByExtension;
using quon::templates::patterns::LibraryInitController;
using quon::testing::TempDir;

namespace {

TEST(ImageEngine, FileTypeByExtension)
{
    // The match ignores case and takes the whole extension: ".TiFf" is type 2, ".tiffx" is none. A
    // bare ".bmp" or ".tiff" counts as a name with that extension, but ".rsd" alone gives -1 where
    // "a.rsd" gives 4.
    const std::pair<const char*, int> cases[] = {
        {"a.bmp", 1},  {"A.BMP", 1},   {"x.BmP", 1},  {".bmp", 1},   {"a.tif", 2},  {"a.TIFF", 2}, {"b.TiFf", 2},
        {".tiff", 2},  {"a.raw", 3},   {"a.RAW", 3},  {"a.rsd", 4},  {".rsd", -1},  {"a.png", -1}, {"bmp", -1},
        {"", -1},      {"a.tiffx", -1}};
    for (const auto& [name, type] : cases)
        EXPECT_EQ(type, getFileTypeByExtension(name)) << name;
    EXPECT_EQ(-1, getFileTypeByExtension(nullptr));
}

// bits is per pixel. The bits per component depend on the file type as well: a 24-bit raw image
// reports 24, a 24-bit BMP or TIFF reports 8.
struct Trip {
    const char* name;
    int width, height, bits;
    int bitsPerComponent, components;  // as the engine reports them
};

class EngineRoundTrip : public ::testing::TestWithParam<Trip> {};

TEST_P(EngineRoundTrip, SavesAndOpensTheSamePixels)
{
    const Trip t = GetParam();
    TempDir dir;
    const auto path = dir.path() / t.name;
    // Rows end on whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes, so three rows take
    // 6.
    const size_t rowBytes = (size_t(t.width) * t.bits + 7) / 8;
    const auto pixels = patternBytes(rowBytes * size_t(t.height), uint32_t(t.bits));
    // A BMP file keeps colour blue first, so the bytes have to be exchanged somewhere on saving;
    // this copy shows that it does not happen in the caller's buffer.
    const auto before = pixels;
    // The counts below are measured from here and not from zero, so uses held elsewhere in the
    // process do not matter.
    const int32_t useBefore = LibraryInitController::useCount();
    ASSERT_EQ(0, IoSaveImageExt(path.c_str(), pixels.data(), t.width, t.height, t.bits));
    EXPECT_EQ(pixels, before);

    IoImageRef image = nullptr;
    ASSERT_EQ(0, IoImageOpenEx(path.c_str(), &image, 1));  // red first, as saved
    // The handle holds one use; a TIFF image's pixel buffer holds another.
    EXPECT_EQ(LibraryInitController::useCount(), useBefore + (getFileTypeByExtension(t.name) == 2 ? 2 : 1));
    EXPECT_EQ(IoGetWidth(image), t.width);
    EXPECT_EQ(IoGetHeight(image), t.height);
    EXPECT_EQ(IoGetBitsPerComponent(image), t.bitsPerComponent);
    EXPECT_EQ(IoGetBitsPerPixel(image), t.bits);
    EXPECT_EQ(IoGetNrOfComponents(image), t.bits == 24 || t.bits == 48 ? 3 : 1);
    // The engine hands rows out packed, as the caller gave them. A 13-pixel row of an 8-bit BMP
    // takes 16 bytes in the file, yet the rows here are 13 bytes apart.
    EXPECT_EQ(0, std::memcmp(IoImageGetData(image), pixels.data(), pixels.size()));
    EXPECT_EQ(0, IoFreeImage(image));
    EXPECT_EQ(LibraryInitController::useCount(), useBefore);
}

// The mixed case in the names exercises the extension match as well. A width of 10 at 1 bit leaves
// padding bits in each row, and 7 at 24 bits makes 21 bytes, which a BMP file pads to 24.
INSTANTIATE_TEST_SUITE_P(
    Formats, EngineRoundTrip,
    ::testing::Values(Trip{"a.raw", 10, 3, 1, 1, 1}, Trip{"a.RAW", 9, 4, 8, 8, 1}, Trip{"a.Raw", 7, 3, 16, 16, 1},
                      Trip{"a.raw", 5, 3, 24, 24, 1}, Trip{"a.raw", 5, 3, 32, 32, 1}, Trip{"a.raw", 4, 2, 48, 48, 1},
                      Trip{"b.BMP", 16, 3, 1, 1, 1}, Trip{"b.bmp", 24, 5, 1, 1, 1}, Trip{"b.Bmp", 13, 4, 8, 8, 1},
                      Trip{"b.bmp", 7, 3, 24, 8, 3}, Trip{"c.tif", 10, 3, 1, 1, 1}, Trip{"c.TIF", 13, 4, 8, 8, 1},
                      Trip{"c.tiff", 9, 2, 16, 16, 1}, Trip{"c.TiFF", 7, 3, 24, 8, 3}, Trip{"c.tif", 5, 2, 48, 16, 3}));

TEST(ImageEngine, ColourOrderOnOpen)
{
    TempDir dir;
    const auto path = dir.path() / "c.bmp";
    const uint8_t red[6] = {10, 20, 30, 40, 50, 60};  // red first
    ASSERT_EQ(0, IoSaveImageExt(path.c_str(), red, 2, 1, 24));
    void* data = nullptr;
    int w, h, bits;
    // This opener gives colour blue first, and data points at the image's own pixels, so the
    // exchanges made through the handle below show in it without a second fetch.
    IoImageRef image = IoOpenImageExt(path.c_str(), &data, &w, &h, &bits);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(bits, 24);
    const uint8_t blue[6] = {30, 20, 10, 60, 50, 40};
    EXPECT_EQ(0, std::memcmp(data, blue, 6));
    IoImageSwapRedBlue(image);
    EXPECT_EQ(0, std::memcmp(data, red, 6));
    IoImageSwapRedBlue(image);
    EXPECT_EQ(0, std::memcmp(data, blue, 6));
    IoFreeImage(image);
    // A 24-bit raw image keeps 24 bits per component: no exchange.
    const auto raw = dir.path() / "c.raw";
    ASSERT_EQ(0, IoSaveImageExt(raw.c_str(), red, 2, 1, 24));
    image = IoOpenImage(raw.c_str());
    ASSERT_NE(image, nullptr);
    IoImageSwapRedBlue(image);
    EXPECT_EQ(0, std::memcmp(IoImageGetData(image), red, 6));
    IoFreeImage(image);
}

TEST(ImageEngine, RequestedFormatsOfAIo)
{
    TempDir dir;
    const auto grey = dir.path() / "g.tif";
    const auto colour8 = dir.path() / "c8.bmp";
    const auto colour16 = dir.path() / "c16.tif";
    // 192 bytes are enough for the largest of the three, 8 x 4 at 48 bits; the others use the
    // front of the same pattern.
    const auto px = patternBytes(8 * 4 * 6, 2);
    ASSERT_EQ(0, IoSaveImageExt(grey.c_str(), px.data(), 8, 4, 8));
    ASSERT_EQ(0, IoSaveImageExt(colour8.c_str(), px.data(), 8, 4, 24));
    ASSERT_EQ(0, IoSaveImageExt(colour16.c_str(), px.data(), 8, 4, 48));

    // The 8-bit grey file is taken as 16-bit by pairing bytes, not by scaling values: a row of 8
    // bytes becomes 4 pixels, so the width halves and the 4 x 4 x 2 = 32 bytes stay as they were.
    AIoImageRef image = AIoOpenImage(grey.c_str(), 16, 1, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(AIoGetWidth(image), 4);
    EXPECT_EQ(AIoGetHeight(image), 4);
    EXPECT_EQ(AIoGetBitsPerComponent(image), 16);
    EXPECT_EQ(AIoGetBitsPerPixel(image), 16);
    EXPECT_EQ(AIoGetNrOfComponents(image), 1);
    EXPECT_EQ(0, std::memcmp(AIoGetImageData(image), px.data(), 32));
    EXPECT_EQ(0, AIoFreeImage(image));

    EXPECT_EQ(nullptr, AIoOpenImage(colour8.c_str(), 8, 1, 0));   // components differ
    EXPECT_EQ(nullptr, AIoOpenImage(colour8.c_str(), 16, 3, 0));  // 16-bit colour of 8-bit colour
    image = AIoOpenImage(colour16.c_str(), 16, 3, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(AIoGetWidth(image), 8);
    AIoFreeImage(image);
    EXPECT_EQ(nullptr, AIoOpenImage("", 8, 1, 0));
    EXPECT_EQ(-1000010, AIoGetWidth(nullptr));
    EXPECT_EQ(nullptr, AIoGetImageData(nullptr));
    EXPECT_EQ(0, AIoFreeImage(nullptr));
}

TEST(ImageEngine, OneBitExpansion)
{
    TempDir dir;
    const auto bmp = dir.path() / "b.bmp";
    const uint8_t bits[4] = {0x01, 0x80, 0xff, 0x00};  // 16 x 2, leftmost in bit 0
    ASSERT_EQ(0, IoSaveImageExt(bmp.c_str(), bits, 16, 2, 1));
    // Asking for 8 bits does not by itself expand a 1-bit image; with a last argument of 0 the
    // four packed bytes come back as saved.
    AIoImageRef packed = AIoOpenImage(bmp.c_str(), 8, 1, 0);
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(0, std::memcmp(AIoGetImageData(packed), bits, 4));
    AIoFreeImage(packed);
    AIoImageRef expanded = AIoOpenImage(bmp.c_str(), 8, 1, 1);
    ASSERT_NE(expanded, nullptr);
    const auto* out = static_cast<const uint8_t*>(AIoGetImageData(expanded));
    // Bit 0 of 0x01 is pixel 0 and bit 7 of 0x80 is pixel 15. The second row starts at 16, where
    // 0xff gives 255, and its 0x00 gives 0 up to pixel 31.
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[15], 255);
    EXPECT_EQ(out[16], 255);
    EXPECT_EQ(out[31], 0);
    AIoFreeImage(expanded);

    // Width 10 through TIFF: rows of 10 bytes, the padding bits dropped.
    const auto tif = dir.path() / "b.tif";
    // First row: 0xff and the two low bits of 0x03 set all ten pixels. Second row: 0x00 and bit 0
    // of 0xfe give nine zeros, bit 1 makes the last pixel 255, and the six bits above it are
    // padding.
    const uint8_t ten[4] = {0xff, 0x03, 0x00, 0xfe};
    ASSERT_EQ(0, IoSaveImageExt(tif.c_str(), ten, 10, 2, 1));
    IoImageRef image = nullptr;
    ASSERT_EQ(0, IoImageOpenEx(tif.c_str(), &image, 1));
    EXPECT_EQ(0, IoConvert1BitTo8BitData(image));
    EXPECT_EQ(-1, IoConvert1BitTo8BitData(image));
    EXPECT_EQ(IoGetBitsPerPixel(image), 8);
    const uint8_t expected[20] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255};
    EXPECT_EQ(0, std::memcmp(IoImageGetData(image), expected, 20));
    IoFreeImage(image);
    EXPECT_EQ(-1, IoConvert1BitTo8BitData(nullptr));

    uint8_t dst[24];
    // The fill of 7 marks untouched bytes: 10 x 2 pixels write bytes 0 to 19, and byte 20 must
    // still be 7.
    std::memset(dst, 7, sizeof dst);
    quon::imgstore::copy1BitTiffDataTo8BitArray(ten, dst, 10, 2);
    EXPECT_EQ(0, std::memcmp(dst, expected, 20));
    EXPECT_EQ(dst[20], 7);
    std::memset(dst, 7, sizeof dst);
    quon::imgstore::copy1BitTiffDataTo8BitArray(ten, dst, 0, 2);
    quon::imgstore::copy1BitTiffDataTo8BitArray(ten, nullptr, 10, 2);
    EXPECT_EQ(dst[0], 7);
}

TEST(ImageEngine, RefusalsAndCodes)
{
    TempDir dir;
    const uint8_t px[16] = {};
    const auto name = [&](const char* n) { return (dir.path() / n).string(); };
    // ".rsd" is a known type that is not saved, so its code differs from that of an unknown
    // extension; on opening, further down, both give -1000007.
    EXPECT_EQ(-1000001, IoSaveImageExt(name("a.rsd").c_str(), px, 2, 2, 8));
    EXPECT_EQ(-1000007, IoSaveImageExt(name("a.png").c_str(), px, 2, 2, 8));
    // A zero width or height gives -1 for BMP and TIFF but -1000001 for raw.
    EXPECT_EQ(-1, IoSaveImageExt(name("a.bmp").c_str(), px, 0, 2, 8));
    EXPECT_EQ(-1, IoSaveImageExt(name("a.tif").c_str(), px, 2, 0, 8));
    EXPECT_EQ(-1000001, IoSaveImageExt(name("a.raw").c_str(), px, 0, 2, 8));  // the raw writer decides
    EXPECT_FALSE(std::filesystem::exists(name("a.raw")));
    EXPECT_EQ(-1000001, IoSaveImageExt(name("b.bmp").c_str(), px, 2, 2, 0));
    EXPECT_FALSE(std::filesystem::exists(name("b.bmp")));
    EXPECT_EQ(-1000000002, IoSaveImageExt(name("c.bmp").c_str(), px, 2, 2, 16));
    EXPECT_EQ(-10000007, IoSaveImageExt(name("c.tif").c_str(), px, 2, 2, 32));
    EXPECT_EQ(-1000001, IoSaveImageExt("", px, 2, 2, 8));
    EXPECT_EQ(-1000001, IoSaveImageExt(name("d.raw").c_str(), nullptr, 2, 2, 8));

    // A marker value, compared but not used as an object: a call refused for its empty name must
    // leave the caller's handle as it was.
    IoImageRef image = reinterpret_cast<IoImageRef>(0x1);
    EXPECT_EQ(-1000001, IoImageOpenEx("", &image, 0));
    EXPECT_EQ(reinterpret_cast<IoImageRef>(0x1), image);
    EXPECT_EQ(-1000001, IoImageOpenEx(name("a.raw").c_str(), nullptr, 0));
    EXPECT_EQ(-1000007, IoImageOpen(name("a.rsd").c_str(), &image));
    EXPECT_EQ(-1000007, IoImageOpen(name("a.png").c_str(), &image));
    EXPECT_EQ(-1000002, IoImageOpen(name("missing.tif").c_str(), &image));
    EXPECT_EQ(-1000002, IoImageOpen(name("missing.bmp").c_str(), &image));
    EXPECT_EQ(nullptr, IoOpenImage(name("missing.raw").c_str()));
    EXPECT_EQ(nullptr, IoOpenImage(nullptr));
    void* data;
    int w, h, b;
    EXPECT_EQ(nullptr, IoOpenImageExt(name("missing.raw").c_str(), &data, &w, &h, &b));
    EXPECT_EQ(nullptr, IoOpenImageExt(name("a.raw").c_str(), &data, nullptr, &h, &b));
    EXPECT_EQ(-1000010, IoGetWidth(nullptr));
    EXPECT_EQ(-1000010, IoGetHeight(nullptr));
    EXPECT_EQ(-1000010, IoGetBitsPerPixel(nullptr));
    EXPECT_EQ(-1000010, IoGetBitsPerComponent(nullptr));
    EXPECT_EQ(-1000010, IoGetNrOfComponents(nullptr));
    EXPECT_EQ(nullptr, IoImageGetData(nullptr));
    IoImageSwapRedBlue(nullptr);
    EXPECT_EQ(0, IoFreeImage(nullptr));
    EXPECT_EQ(0, IoGetPictureInfo());
}

// Every object handed out holds the library once until its own free.
TEST(ImageEngine, UseCountFollowsTheObjects)
{
    TempDir dir;
    const auto px = patternBytes(64, 1);
    const auto bmp = (dir.path() / "u.bmp").string();
    const auto tif = (dir.path() / "u.tif").string();
    ASSERT_EQ(0, IoSaveImageExt(bmp.c_str(), px.data(), 8, 8, 8));
    ASSERT_EQ(0, IoSaveImageExt(tif.c_str(), px.data(), 8, 8, 8));
    const int32_t base = LibraryInitController::useCount();

    IoImageRef a = IoOpenImage(tif.c_str());
    AIoImageRef b = AIoOpenImage(bmp.c_str(), 8, 1, 0);
    void* data;
    int w, h, bits, spp;
    IoImageRef c = IoOpenImageExt(bmp.c_str(), &data, &w, &h, &bits);
    unsigned char* bmpData;
    BmpRef d = IoReadBmp(bmp.c_str(), &bmpData, &w, &h, &bits);
    void* tiffData = nullptr;
    ASSERT_NE(0, IoReadTiff(tif.c_str(), &tiffData, &w, &h, &bits, &spp));
    ASSERT_TRUE(a && b && c && d);
    // Five objects; the TIFF image's pixels inside `a` hold one more.
    EXPECT_EQ(LibraryInitController::useCount(), base + 6);
    // Failed opens leave nothing behind.
    EXPECT_EQ(nullptr, IoOpenImage((dir.path() / "none.tif").c_str()));
    EXPECT_EQ(nullptr, IoReadBmp((dir.path() / "none.bmp").c_str(), &bmpData, &w, &h, &bits));
    // tiffData still holds the buffer of the good read. If a failed read cleared it, IoFreeTiff
    // below would get null and the final count would stay one too high.
    EXPECT_EQ(0, IoReadTiff((dir.path() / "none.tif").c_str(), &tiffData, &w, &h, &bits, &spp));
    EXPECT_EQ(LibraryInitController::useCount(), base + 6);
    // Each object goes back through the free function of its own kind: the TIFF image gives back
    // two uses and the other four one each, 6 in all.
    IoFreeImage(a);
    AIoFreeImage(b);
    IoFreeImage(c);
    IoCloseBmp(d);
    IoFreeTiff(tiffData);
    EXPECT_EQ(LibraryInitController::useCount(), base);
}

}  // namespace
