// TIFF writing: one image from the caller's buffer as a single strip.
#include "CallTrace.h"
#include "ImageSize.h"
#include "PixelOps.h"
#include "TiffIo.h"
#include "WideName.h"
#include "WriteFailure.h"
#include "imgstore.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

using namespace quon::imgstore;

namespace {

constexpr const char* kInvalidInput = "Invalid input parameters";
// Largest value an unsigned 16-bit field can hold, 65535. WriteTiff refuses more than this before
// it narrows a value to uint16_t.
constexpr int kMaxShortField = 0xFFFF;

// Lets unique_ptr own memory from malloc, which must go back through free and not delete.
// WriteTiff uses malloc because it answers null when memory is short, so the failure becomes a
// record or a return code and no exception leaves the C exports.
struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

// Tells writeTiffExport which character type its untyped filename really points to. It has to
// match the pointer handed in, since the cast back relies on it alone.
enum class NameKind { Narrow, Wide };

constexpr const char* kSizeMessage =
    "The value of width, height, bitPerSample and samplePerPixel should be greater than 0";

// The four checked exports share one body; they differ in the name's width,
// a message, and whether the sizes are checked before the file is made.
template <typename ArgsFn>
int writeTiffExport(const char* exportName, ArgsFn argsText, NameKind kind, const void* filename, bool emptyName,
                    const void* data, int width, int height, int bitPerSample, int samplePerPixel, int compression,
                    int RGBSequence, bool checkSizes)
{
    // The name and arguments are set up for the trace first, because the refusals below report
    // through the trace object this line brings into scope.
    IMGSTORE_TRACE(exportName, argsText);
    // The caller works out emptyName, as the character width is unknown behind a void pointer.
    // Name, data and (where asked for) sizes are tested before the file is opened, so a call
    // refused here leaves an existing file under that name as it was.
    if (!filename || emptyName)
        return trace.fail(-1000018, "Invalid file name");
    if (!data)
        return trace.fail(-1000001, "Invalid data pointer");
    // With checkSizes false the same values get as far as WriteTiff, which refuses them too, but
    // with -10000090 and after the file has been opened.
    if (checkSizes && (width <= 0 || height <= 0 || bitPerSample <= 0 || samplePerPixel <= 0))
        return trace.fail(-1000001, kSizeMessage);
    int error = 0;
    // The temporary UTF-8 string lives until the end of the whole expression, so its c_str() stays
    // valid while the file is being opened.
    TIFF* tif = kind == NameKind::Narrow
                    ? openTiffForWriting(static_cast<const char*>(filename), error)
                    : openTiffForWriting(utf8FromWide(static_cast<const wchar_t*>(filename)).c_str(), error);
    if (!tif)
        return trace.fail(-1000002, withCause(kind == NameKind::Narrow ? "Failed to open tiff file"
                                                                       : "Failed to open tiff file for writing",
                                              error));
    // WriteTiff takes over the open file and closes it on success and failure alike, so tif must
    // not be used or closed after this call.
    return WriteTiff(tif, data, width, height, bitPerSample, samplePerPixel, compression, RGBSequence);
}

}  // namespace

namespace quon::imgstore {

// Writes the image and closes tif, once, on each path that gets a non-null handle; callers must
// not close it again. Rows in data are packed to whole bytes with no further padding, and height
// rows must be present. Answers 0 or a negative code, and a failure while writing leaves the
// partial file in place.
int32_t WriteTiff(TIFF* tif, const void* data, int width, int height, int bitPerSample, int samplePerPixel,
                  int compression, int RGBSequence)
{
    IMGSTORE_TRACE("WriteTiff", [&] {
        return ArgText()
            .field("width", width)
            .field("height", height)
            .field("bitPerSample", bitPerSample)
            .field("samplePerPixel", samplePerPixel)
            .field("compression", compression)
            .field("RGBSequence", RGBSequence)
            .take();
    });
    if (!tif)
        return trace.fail(-10000090, kInvalidInput);
    // BitsPerSample, SamplesPerPixel and Compression are 16-bit fields: a
    // larger value would be stored cut to its low bits.
    if (!data || width <= 0 || height <= 0 || bitPerSample <= 0 || samplePerPixel <= 0 || compression < 0
        || bitPerSample > kMaxShortField || samplePerPixel > kMaxShortField || compression > kMaxShortField) {
        closeTiffForWriting(tif);
        return trace.fail(-10000090, kInvalidInput);
    }
    // Both factors are widened before multiplying: 65535 * 65535 is 4294836225, which an int
    // cannot hold. This test has to come before the byte counts below, which are later narrowed to
    // size_t and tmsize_t.
    if (!imageSizeFits(width, height, uint64_t(bitPerSample) * uint64_t(samplePerPixel))) {
        closeTiffForWriting(tif);
        return trace.fail(-10000090, kInvalidInput);
    }
    // Bits are rounded up to whole bytes per row. A 1-bit image 10 pixels wide gives (10 + 7) / 8
    // = 2 bytes, and an 8-bit image of 5 pixels with 3 samples gives (120 + 7) / 8 = 15.
    const uint64_t lineBytes = (uint64_t(width) * uint64_t(bitPerSample) * uint64_t(samplePerPixel) + 7) / 8;
    const uint64_t imageBytes = lineBytes * uint64_t(height);
    const auto* source = static_cast<const uint8_t*>(data);
    std::unique_ptr<uint8_t, FreeDeleter> swapped;
    // RGBSequence matters with three samples only. For other sample counts any value is accepted
    // and ignored.
    if (samplePerPixel == 3) {
        if (RGBSequence == 0) {
            // The swap works in place and the caller's data are const, so it is done on a full
            // copy, which costs a second image's worth of memory.
            swapped.reset(static_cast<uint8_t*>(std::malloc(size_t(imageBytes))));
            if (swapped) {
                std::memcpy(swapped.get(), source, size_t(imageBytes));
                swapRedBlue(swapped.get(), uint64_t(width) * uint64_t(height), bitPerSample);
                source = swapped.get();
            } else {
                // Lack of memory for the copy does not end the call. source still points to the
                // caller's data, so the image is written with red and blue unexchanged and only
                // this record tells of it.
                writeRecord(4, trace.args(), "Failed to allocate buffer. Red blue data in image is incorrect");
            }
        } else if (RGBSequence != 1) {
            closeTiffForWriting(tif);
            return trace.fail(-10000090, "Invalid RGBSequence");
        }
    }

    // libtiff needs the layout tags before the first image data, because they fix the strip and
    // scanline sizes it works with.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bitPerSample));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samplePerPixel));
    // As many rows per strip as the image has makes one strip of the whole image. The single write
    // to strip 0 below depends on this.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(compression));
    // Three samples are declared as RGB. Other counts are declared as grey, where 0 is black, and
    // that holds for 1-bit images as well.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(samplePerPixel == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    // Declares the leftmost pixel to be in the highest bit of a byte, which is why 1-bit rows are
    // reversed before they are written.
    TIFFSetField(tif, TIFFTAG_FILLORDER, uint16_t(FILLORDER_MSB2LSB));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 1.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 1.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_NONE));

    bool rowFailed = false;
    int failedRow = 0;
    // One-bit images take the row path even when uncompressed, since their bits have to be
    // reversed first.
    if (compression == COMPRESSION_NONE && bitPerSample != 1) {
        // Uncompressed data in the host's order go to the file in one piece,
        // straight from the source (libtiff neither swaps nor reverses them).
        rowFailed = TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(source), tmsize_t(imageBytes)) < 0;
    } else {
        // A scratch row is used because libtiff may change the buffer it is given, and source may
        // be the caller's const data. One row is enough, as it is refilled for each scanline.
        std::unique_ptr<uint8_t, FreeDeleter> line(static_cast<uint8_t*>(std::malloc(size_t(std::max<uint64_t>(lineBytes, 1)))));
        if (!line) {
            closeTiffForWriting(tif);
            return trace.fail(-12, "Failed to allocate memory");
        }
        for (int row = 0; row < height; ++row) {
            // Widened before multiplying, so that the offset of a late row in a large image does
            // not overflow an int.
            const uint8_t* rowData = source + uint64_t(row) * lineBytes;
            // Bit 0 holds the leftmost pixel in memory, bit 7 in the file.
            if (bitPerSample == 1)
                reverseBitsCopy(line.get(), rowData, size_t(lineBytes));
            else
                std::memcpy(line.get(), rowData, size_t(lineBytes));
            // The last argument, the sample, counts only for separate planes, so 0 serves for the
            // interleaved layout set above. The loop stops at the first row that fails and keeps
            // its number for the message.
            if (TIFFWriteScanline(tif, line.get(), uint32_t(row), 0) < 0) {
                rowFailed = true;
                failedRow = row;
                break;
            }
        }
    }
    // source may point into this copy, so it can go only after the last row has been handed over.
    // Freeing it here gives the memory back before the flush and the close.
    swapped.reset();
    // TIFFClose writes what libtiff still holds (a compressed strip, the
    // directory) but cannot say that it failed: flushing first can. A file
    // without its directory is no image, whatever the rows did.
    const bool flushed = rowFailed || TIFFFlush(tif) != 0;
    // A failing close may lose what the writes left to the system.
    const int error = closeTiffForWriting(tif);
    // After a failed row the flush is skipped and counted as done, so the message blames the row
    // and not the flush. When only the flush failed, error can be 0 and withCause then adds no
    // cause.
    if (rowFailed || !flushed || error != 0)
        // One record for the failure, naming the step that failed.
        return trace.fail(-10000009, withCause("WriteTiff failed", error) +
                                         (rowFailed ? "; row " + std::to_string(failedRow) + " could not be written" : "") +
                                         "; the file stays as far as it was written");
    return 0;
}

}  // namespace quon::imgstore

extern "C" {

// Writes without compression. For three samples, RGBSequence 0 has red and blue exchanged on the
// way to the file, 1 writes them as they are, and other values are refused.
IMGSTORE_API int IoWriteTiffEx(const char* filename, const void* data, int width, int height, int bitPerSample,
                               int samplePerPixel, int RGBSequence)
{
    auto args = [&] {
        return ArgText()
            .field("filename", filename)
            .field("width", width)
            .field("height", height)
            .field("bitPerSample", bitPerSample)
            .field("samplePerPixel", samplePerPixel)
            .field("RGBSequence", RGBSequence)
            .take();
    };
    // The null test in front of the dereference lets a null name through as not empty;
    // writeTiffExport then refuses it itself.
    return writeTiffExport("IoWriteTiffEx", args, NameKind::Narrow, filename, filename && !*filename, data, width,
                           height, bitPerSample, samplePerPixel, COMPRESSION_NONE, RGBSequence, true);
}

// As IoWriteTiffEx, with a wide name that is turned into UTF-8 for the opening.
IMGSTORE_API int IoWriteTiffExW(const wchar_t* filename, const void* data, int width, int height, int bitPerSample,
                                int samplePerPixel, int RGBSequence)
{
    auto args = [&] {
        return ArgText()
            .field("filename", filename)
            .field("width", width)
            .field("height", height)
            .field("bitPerSample", bitPerSample)
            .field("samplePerPixel", samplePerPixel)
            .field("RGBSequence", RGBSequence)
            .take();
    };
    return writeTiffExport("IoWriteTiffExW", args, NameKind::Wide, filename, filename && !*filename, data, width,
                           height, bitPerSample, samplePerPixel, COMPRESSION_NONE, RGBSequence, true);
}

// Takes no RGBSequence and passes 0, so three-sample data have red and blue exchanged.
IMGSTORE_API int IoWriteTiffCompression(const char* filename, const void* data, int width, int height,
                                        int bitPerSample, int samplePerPixel, int compression)
{
    auto args = [&] {
        return ArgText()
            .field("filename", filename)
            .field("width", width)
            .field("height", height)
            .field("bitPerSample", bitPerSample)
            .field("samplePerPixel", samplePerPixel)
            .field("compression", compression)
            .take();
    };
    // Sizes are left to WriteTiff, after the file has been created.
    return writeTiffExport("IoWriteTiffCompression", args, NameKind::Narrow, filename, filename && !*filename, data,
                           width, height, bitPerSample, samplePerPixel, compression, 0, false);
}

// Unlike the narrow form, this one has the sizes checked first: a width of 0 answers -1000001 and
// makes no file, where IoWriteTiffCompression answers -10000090 after creating one.
IMGSTORE_API int IoWriteTiffCompressionW(const wchar_t* filename, const void* data, int width, int height,
                                         int bitPerSample, int samplePerPixel, int compression)
{
    auto args = [&] {
        return ArgText()
            .field("filename", filename)
            .field("width", width)
            .field("height", height)
            .field("bitPerSample", bitPerSample)
            .field("samplePerPixel", samplePerPixel)
            .field("compression", compression)
            .take();
    };
    return writeTiffExport("IoWriteTiffCompressionW", args, NameKind::Wide, filename, filename && !*filename, data,
                           width, height, bitPerSample, samplePerPixel, compression, 0, true);
}

// Passes RGBSequence 0, so three-sample data are written with red and blue exchanged.
IMGSTORE_API int IoWriteTiff(const char* filename, const void* data, int width, int height, int bitPerSample,
                             int samplePerPixel)
{
    return IoWriteTiffEx(filename, data, width, height, bitPerSample, samplePerPixel, 0);
}

IMGSTORE_API int IoWriteTiffW(const wchar_t* filename, const void* data, int width, int height, int bitPerSample,
                              int samplePerPixel)
{
    return IoWriteTiffExW(filename, data, width, height, bitPerSample, samplePerPixel, 0);
}

}  // extern "C"
