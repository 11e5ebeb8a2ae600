// TIFF reading: the first image of a file, strip by strip, into one buffer.
#include "CallTrace.h"
#include "FileIo.h"
#include "PixelOps.h"
#include "TiffIo.h"
#include "WideName.h"
#include "imgstore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace quon::imgstore;

namespace {

constexpr int32_t kStripFailed = -10000008;
constexpr const char* kStripMessage = "Failed to read tiff encoded strip";
constexpr const char* kGeometryPointers = "The width, height, bitPerSample and samplePerPixel should be valid pointers";

// Decoded sizes beyond this ratio to the file cannot come from any codec
// libtiff has (deflate and LZW top out near 1:1400); such files are refused
// before the buffer is allocated.
constexpr uint64_t kMaxExpansion = 2048;
constexpr uint64_t kExpansionSlack = 16u << 20;

// Rows per strip and strips per plane as libtiff lays the image out.
struct StripRows {
    uint32_t height = 0;
    uint32_t rowsPerStrip = 1;
    uint32_t stripsPerPlane = 0;
};

StripRows stripRows(TIFF* tif)
{
    StripRows r;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &r.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &r.rowsPerStrip);
    r.rowsPerStrip = std::min(std::max<uint32_t>(r.rowsPerStrip, 1), std::max<uint32_t>(r.height, 1));
    r.stripsPerPlane = uint32_t((uint64_t(r.height) + r.rowsPerStrip - 1) / r.rowsPerStrip);
    return r;
}

// The bytes an uncompressed image takes in its file: every strip of a plane
// is whole but the last, which holds the remaining rows. `total` (strips
// times the strip size) when the strips do not match that layout.
uint64_t uncompressedImageBytes(TIFF* tif, uint64_t total, uint64_t stripSize, uint32_t strips)
{
    const StripRows r = stripRows(tif);
    uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    if (r.stripsPerPlane == 0 || uint64_t(r.stripsPerPlane) * planes != strips)
        return total;
    const uint32_t lastRows = r.height - (r.stripsPerPlane - 1) * r.rowsPerStrip;
    return planes * ((uint64_t(r.stripsPerPlane) - 1) * stripSize + uint64_t(TIFFVStripSize64(tif, lastRows)));
}

// Whether the decoded image libtiff announces can come from a file of this
// length: uncompressed, the file holds every decoded byte; compressed, no
// codec expands beyond the ratio above.
bool plausibleDecodedSize(TIFF* tif, uint64_t total, uint64_t stripSize, uint32_t strips)
{
    const int64_t length = fileLength(TIFFFileno(tif));
    if (length < 0)
        return false;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_NONE)
        return uncompressedImageBytes(tif, total, stripSize, strips) <= uint64_t(length);
    return total <= uint64_t(length) * kMaxExpansion + kExpansionSlack;
}

// Uncompressed strips that need no byte swapping or bit reversal are the
// file's bytes as they stand: read them straight into the buffer. Returns
// the bytes placed, or -1 when the strips must go through libtiff.
int64_t readPlainStrips(TIFF* tif, uint8_t* buffer, uint32_t strips, uint64_t stripSize)
{
    uint16_t compression = COMPRESSION_NONE, fillOrder = FILLORDER_MSB2LSB, bps = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    if (compression != COMPRESSION_NONE || fillOrder != FILLORDER_MSB2LSB || (TIFFIsByteSwapped(tif) && bps > 8) ||
        (bps % 8 != 0 && bps != 1))
        return -1;
    const auto [height, rowsPerStrip, stripsPerPlane] = stripRows(tif);
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) || !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        !offsets || !counts)
        return -1;
    const int fd = TIFFFileno(tif);
    uint64_t placed = 0;
    for (uint32_t s = 0; s < strips; ++s) {
        // A strip shorter than its rows goes to libtiff, which reports it.
        const uint32_t firstRow = stripsPerPlane ? (s % stripsPerPlane) * rowsPerStrip : 0;
        const uint64_t want = uint64_t(TIFFVStripSize(tif, std::min(rowsPerStrip, height - std::min(height, firstRow))));
        if (want == 0 || want > stripSize || counts[s] < want)
            return -1;
        if (preadFull(fd, buffer + placed, size_t(want), off_t(offsets[s])) != want)
            return -1;
        placed += want;
    }
    return int64_t(placed);
}

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

template <typename ReadFn>
int readTiffExport(const char* name, const char* failedMessage, ReadFn argsText,
                   TIFF* (*open)(const void*, std::string&),
                   const void* filename, bool emptyName, void** data, int* width, int* height, int* bitPerSample,
                   int* samplePerPixel, int RGBSequence)
{
    IMGSTORE_TRACE(name, argsText);
    if (!filename || emptyName)
        return trace.record("Invalid file name"), 0;
    if (!data)
        return trace.record("Invalid data pointer"), 0;
    if (!width || !height || !bitPerSample || !samplePerPixel)
        return trace.record(kGeometryPointers), 0;
    std::string failure;
    TIFF* tif = open(filename, failure);
    if (!tif)
        return trace.record(failure.c_str()), 0;
    if (ReadTiff(tif, data, width, height, bitPerSample, samplePerPixel, RGBSequence) != 0) {
        TIFFClose(tif);
        return trace.record(failedMessage), 0;
    }
    return 1;
}

TIFF* openNarrow(const void* name, std::string& failure)
{
    return openTiffForReading(static_cast<const char*>(name), failure);
}
TIFF* openWide(const void* name, std::string& failure)
{
    return openTiffForReading(utf8FromWide(static_cast<const wchar_t*>(name)).c_str(), failure);
}

}  // namespace

namespace quon::imgstore {

int32_t ReadTiff(TIFF* tif, void** data, int* width, int* height, int* bitPerSample, int* samplePerPixel,
                 int RGBSequence)
{
    LibraryUse use;
    IMGSTORE_TRACE("ReadTiff", noArgs());
    if (!data)
        return trace.fail(-1000001, "Invalid data pointer");
    if (!width || !height || !bitPerSample || !samplePerPixel)
        return trace.fail(-1000001, kGeometryPointers);
    // Tiled images have no strips to read.
    if (!tif || TIFFIsTiled(tif))
        return trace.fail(kStripFailed, kStripMessage);
    const tmsize_t stripSize = TIFFStripSize(tif);
    const uint32_t strips = TIFFNumberOfStrips(tif);
    uint64_t total = 0;
    if (stripSize <= 0 || strips == 0 || __builtin_mul_overflow(uint64_t(stripSize), uint64_t(strips), &total) ||
        total > SIZE_MAX / 2 || !plausibleDecodedSize(tif, total, uint64_t(stripSize), strips))
        return trace.fail(kStripFailed, kStripMessage);
    std::unique_ptr<uint8_t, FreeDeleter> buffer(static_cast<uint8_t*>(std::malloc(size_t(total))));
    if (!buffer)
        return trace.fail(-12, "Failed to allocate memory");

    const int64_t direct = readPlainStrips(tif, buffer.get(), strips, uint64_t(stripSize));
    uint64_t offset = direct < 0 ? 0 : uint64_t(direct);
    for (uint32_t s = 0; direct < 0 && s < strips; ++s) {
        const tmsize_t got = TIFFReadEncodedStrip(tif, s, buffer.get() + offset, stripSize);
        if (got < 0)
            return trace.fail(kStripFailed, kStripMessage);
        offset += uint64_t(got);
    }

    uint16_t photometric = 0;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return trace.fail(-10000002, "Invalid photo metric");
    if (photometric == PHOTOMETRIC_MINISWHITE)
        for (uint64_t i = 0; i < total; ++i)
            buffer.get()[i] = uint8_t(255 - buffer.get()[i]);
    // FillOrder 2 needs nothing here: libtiff hands the strips out in the
    // usual bit order already.

    uint32_t imageWidth = 0, imageLength = 0;
    uint16_t bps = 0, spp = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &imageWidth))
        return trace.fail(-10000003, "Invalid image width");
    if (!TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &imageLength))
        return trace.fail(-10000004, "Invalid image height");
    // Both have a default in TIFF (1), which writers may rely on.
    if (!TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps))
        return trace.fail(-10000005, "Invalid image bit per sample");
    if (!TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp))
        return trace.fail(-10000006, "Invalid image sample per pixel");

    if (spp == 3) {
        if (RGBSequence == 0) {
            uint16_t planar = PLANARCONFIG_CONTIG;
            TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
            if (planar == PLANARCONFIG_SEPARATE) {
                // Planes red, green, blue: blue first means exchanging planes.
                const uint64_t planeBytes = uint64_t(TIFFScanlineSize(tif)) * imageLength;
                if (planeBytes > 0 && 3 * planeBytes <= offset) {
                    uint8_t* p = buffer.get();
                    std::swap_ranges(p, p + planeBytes, p + 2 * planeBytes);
                }
            } else if (bps == 8 || bps == 16) {
                // Never beyond the decoded bytes (subsampled strips are shorter).
                const uint64_t pixels = std::min<uint64_t>(uint64_t(imageWidth) * imageLength, offset / (3u * bps / 8));
                swapRedBlue(buffer.get(), pixels, bps);
            }
        } else if (RGBSequence != 1) {
            return trace.fail(-10000090, "Unknown RGB sequence");
        }
    }
    // One-bit rows of any width come out with the leftmost pixel in bit 0.
    if (bps == 1)
        reverseBitsInPlace(buffer.get(), size_t(total));

    *data = buffer.release();
    *width = int(imageWidth);
    *height = int(imageLength);
    *bitPerSample = bps;
    *samplePerPixel = spp;
    TIFFClose(tif);
    use.keep();
    return 0;
}

}  // namespace quon::imgstore

extern "C" {

IMGSTORE_API int IoReadTiffEx(const char* filename, void** data, int* width, int* height, int* bitPerSample,
                              int* samplePerPixel, int RGBSequence)
{
    return readTiffExport("IoReadTiffEx", "IoReadTiffEx failed",
                          [&] { return ArgText().field("filename", filename).take(); }, &openNarrow, filename,
                          filename && !*filename, data, width, height, bitPerSample, samplePerPixel, RGBSequence);
}

IMGSTORE_API int IoReadTiffExW(const wchar_t* filename, void** data, int* width, int* height, int* bitPerSample,
                               int* samplePerPixel, int RGBSequence)
{
    return readTiffExport("IoReadTiffExW", "IoReadTiffExW failed",
                          [&] { return ArgText().field("filename", filename).take(); }, &openWide, filename,
                          filename && !*filename, data, width, height, bitPerSample, samplePerPixel, RGBSequence);
}

IMGSTORE_API int IoReadTiff(const char* filename, void** data, int* width, int* height, int* bitPerSample,
                            int* samplePerPixel)
{
    return IoReadTiffEx(filename, data, width, height, bitPerSample, samplePerPixel, 0);
}

IMGSTORE_API int IoReadTiffW(const wchar_t* filename, void** data, int* width, int* height, int* bitPerSample,
                             int* samplePerPixel)
{
    return IoReadTiffExW(filename, data, width, height, bitPerSample, samplePerPixel, 0);
}

IMGSTORE_API int IoFreeTiff(void* data)
{
    if (data) {
        std::free(data);
        giveBackUse();
    }
    return 0;
}

}  // extern "C"
