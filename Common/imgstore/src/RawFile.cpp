// Raw image files: a 16-byte header (width, height, bits, bytes per pixel,
// 32-bit little-endian) followed by the packed rows.
#include "CallTrace.h"
#include "ImageSize.h"
#include "FileIo.h"
#include "PixelOps.h"
#include "RawRead.h"
#include "WideName.h"
#include "WriteFailure.h"
#include "imgstore.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using namespace quon::imgstore;

namespace {

// These three bounds apply to headers read from a file; the writers rely on sizeFitsFormat()
// instead.
constexpr int32_t kMaxDimension = 10000000;
constexpr int32_t kMaxBits = 1024;
constexpr int32_t kMaxBytesPerPixel = 128;
constexpr const char* kRangeMessage = "The value of width, height and bits should be greater than 0";
constexpr const char* kTooLargeMessage = "The image is too large for a raw file";

// True when the 32-bit size of the format describes the whole image; larger
// images would wrap and leave a buffer shorter than its geometry says.
bool sizeFitsFormat(int width, int height, int bits)
{
    // Two limits must hold: the whole image within a signed 32-bit size, and the bits of one row
    // plus the rounding 7 within 32 bits. A single row of 10,000,000 pixels at 1024 bits is
    // 1,280,000,000 bytes and passes the first, but its 10,240,000,000 bits fail the second.
    // Negative arguments must be ruled out before the call.
    return packedImageBytes(uint64_t(width), uint64_t(height), uint64_t(bits)) <= uint64_t(INT32_MAX) &&
           uint64_t(width) * uint64_t(bits) + 7 <= UINT32_MAX;
}

// Common end of IoWriteRaw and IoWriteRawW, which have checked the arguments already. It takes the
// export's trace so that a failure is recorded there, and `wideMessages` selects the wording for a
// failed data write. The file is truncated on opening, so an existing file's content is lost even
// if a later write fails.
template <typename Trace>
int writeRawFile(Trace& trace, const std::string& path, const void* data, int width, int height, int bits,
                 bool wideMessages)
{
    FileDescriptor fd(platform::openForWriting(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) {
        // errno is saved at once, before building the message can change it.
        const int error = errno;
        return trace.fail(-error, withCause("Failed to open file for writing", error));
    }
    // Rounded up to whole bytes: 1 bit gives 1, 12 bits give 2, 24 bits give 3.
    const int bytesPerPixel = (bits + 7) / 8;
    const int imageBytes = IoCalculateBufferSize(width, height, bits);
    if (imageBytes == 0)
        return trace.fail(-1, kTooLargeMessage);
    unsigned char header[16];
    writeLe32(header, uint32_t(width));
    writeLe32(header + 4, uint32_t(height));
    writeLe32(header + 8, uint32_t(bits));
    writeLe32(header + 12, uint32_t(bytesPerPixel));
    // Header and pixels go out as one gathered write without copying the image. The const_cast is
    // needed because iovec has no const form; writing merely reads the buffer.
    std::vector<iovec> pieces{{header, sizeof header}, {const_cast<void*>(data), size_t(uint32_t(imageBytes))}};
    // A write can come up short without setting errno; clearing it keeps an older error from being
    // named as the cause.
    errno = 0;
    const size_t written = writevFull(fd.get(), pieces);
    const int error = errno;
    // Indexed by the number of complete 4-byte fields written: after 6 bytes the width is whole
    // and the height is not, so 6 / 4 = 1 picks the height message.
    static constexpr const char* headerMessages[] = {
        "Failed in writing width to file", "Failed in writing height to file", "Failed in writing bits to file",
        "Failed in writing real bytes to file"};
    // What was written stays: a file cut short, which IoReadRaw refuses.
    if (written < sizeof header)
        return trace.fail(-1000003, withCause(headerMessages[written / 4], error));
    if (written < sizeof header + size_t(uint32_t(imageBytes)))
        return trace.fail(-1000003,
                          withCause(wideMessages ? "Failed in writing to file" : "Failed in writing data to file", error));
    // Closed explicitly because a delayed write error may first show here, and a destructor could
    // not report it.
    if (!fd.close()) {
        const int closeError = errno;
        return trace.fail(-closeError, withCause("Failed in writing to file, end of file error", closeError));
    }
    return 0;
}

}  // namespace

namespace quon::imgstore {

// Reads header and pixels, checking the geometry against fixed limits and the file's length before
// it allocates. The four outputs are set at the very end, so they are untouched on failure. On
// success the caller owns the malloc'd buffer.
int32_t readRawFile(const char* filename, void** data, int* width, int* height, int* bits, std::string& failure)
{
    // Pairs the code with its words, so that each refusal below is a single return.
    const auto fail = [&](int32_t code, std::string message) {
        failure = std::move(message);
        return code;
    };
    if (!filename || !*filename)
        return fail(-1000018, "Invalid file name");
    if (!data)
        return fail(-1000001, "Invalid data pointer");
    if (!width || !height || !bits)
        return fail(-1000001, kRangeMessage);
    const ReadOpening opening = openToRead(filename, kRawImageFile);
    FileDescriptor fd(opening.fd);
    if (!fd.valid())
        return fail(-1000002, withReadCause("Failed to open file for reading", opening.error, filename,
                                                   opening.kind));
    unsigned char header[16];
    const size_t got = readFull(fd.get(), header, sizeof header);
    static constexpr const char* headerMessages[] = {
        "Failed in reading width from file", "Failed in reading height from file", "Failed in reading bits from file",
        "Failed in reading format from file"};
    // As in the writer, the count of complete fields selects the message: 9 bytes hold width and
    // height, so 9 / 4 = 2 names the bits.
    if (got < sizeof header)
        return fail(-100000002, headerMessages[got / 4]);
    // The fields are read as signed. A stored 0xFFFFFFFF becomes -1, which slips under the upper
    // bounds below but then yields an imageBytes of 0 and is refused there.
    const int32_t fileWidth = int32_t(readLe32(header));
    const int32_t fileHeight = int32_t(readLe32(header + 4));
    const int32_t fileBits = int32_t(readLe32(header + 8));
    const int32_t bytesPerPixel = int32_t(readLe32(header + 12));
    if (fileWidth > kMaxDimension || fileHeight > kMaxDimension || fileBits > kMaxBits ||
        bytesPerPixel > kMaxBytesPerPixel)
        return fail(-100000002, "Invalid image dimensions");
    // Must come before the conversion to int below, which would cut off a larger byte count.
    // Negative or zero fields are passed over here and refused by the zero test.
    if (fileWidth >= 0 && fileHeight >= 0 && fileBits > 0 && !imageSizeFits(fileWidth, fileHeight, uint64_t(fileBits)))
        return fail(-100000002, "Invalid image dimensions");
    // As IoCalculateBufferSize states it, without that export's own record:
    // the refusal below is this call's one record.
    const int imageBytes = fileWidth >= 0 && fileHeight >= 0 && fileBits > 0
                               ? int(imageByteCount(fileWidth, fileHeight, uint64_t(fileBits)))
                               : 0;
    // Catches a zero or negative field; the message names the three values as the file has them.
    if (imageBytes == 0)
        return fail(-1, "The file's image has no pixels (" + std::to_string(fileWidth) + " x " +
                                  std::to_string(fileHeight) + ", " + std::to_string(fileBits) + " bits)");
    // The total has been checked by now; what this adds is the limit on the bits of a single row.
    if (!sizeFitsFormat(fileWidth, fileHeight, fileBits))
        return fail(-100000002, "Invalid image dimensions");
    // A file too short for its geometry is refused before anything is allocated.
    if (fileLength(fd.get()) - 16 < int64_t(imageBytes))
        return fail(-1000006, "Failed in reading data from file");
    // Has to be malloc, because IoFreeRaw releases the buffer with std::free.
    void* buffer = std::malloc(size_t(imageBytes));
    if (!buffer)
        return fail(-12, "Failed to allocate memory for data");
    // The file can still shrink or fail after the length check, so a short read frees the buffer
    // instead of handing out partly filled pixels.
    if (readFull(fd.get(), buffer, size_t(imageBytes)) < size_t(imageBytes)) {
        std::free(buffer);
        return fail(-1000006, "Failed in reading data from file");
    }
    *data = buffer;
    *width = fileWidth;
    *height = fileHeight;
    *bits = fileBits;
    return 0;
}

}  // namespace quon::imgstore

extern "C" {

// Bytes of an image whose rows are rounded up to whole bytes: 10 x 3 at 1 bit is (10 + 7) / 8 = 2
// per row, 6 in all. A result of 0 has two meanings: a width or height of 0 gives it without a
// record, while refused arguments and images beyond 32 bits give it with one.
IMGSTORE_API int IoCalculateBufferSize(int width, int height, int bits)
{
    IMGSTORE_TRACE("IoCalculateBufferSize",
                   [&] { return ArgText().field("width", width).field("height", height).field("bits", bits).take(); });
    if (width >= 0 && height >= 0 && bits > 0) {
        // A size wrapped around in 32 bits would size the caller's buffer
        // too small for the image: none is stated instead.
        if (!imageSizeFits(width, height, uint64_t(bits))) {
            trace.record(kImageTooLargeMessage);
            return 0;
        }
        return int32_t(imageByteCount(width, height, uint64_t(bits)));
    }
    trace.record(kRangeMessage);
    return 0;
}

// Adds the trace and the failure record to readRawFile(), which writes none itself. The buffer it
// returns is to be released with IoFreeRaw.
IMGSTORE_API int IoReadRaw(const char* filename, void** data, int* width, int* height, int* bits)
{
    IMGSTORE_TRACE("IoReadRaw", [&] { return ArgText().field("filename", filename).take(); });
    std::string failure;
    const int32_t code = readRawFile(filename, data, width, height, bits, failure);
    return code == 0 ? 0 : trace.fail(code, failure);
}

IMGSTORE_API int IoWriteRaw(const char* filename, const void* data, int width, int height, int bits)
{
    IMGSTORE_TRACE("IoWriteRaw", [&] {
        return ArgText().field("filename", filename).field("width", width).field("height", height).field("bits", bits).take();
    });
    if (!filename || !*filename)
        return trace.fail(-1000018, "Invalid file name");
    if (!data)
        return trace.fail(-1000001, "Invalid data pointer");
    // A file of no pixels is no image (IoReadRaw refuses it): refused, as
    // by IoWriteRawW, before anything is created.
    if (width <= 0 || height <= 0 || bits <= 0)
        return trace.fail(-1000001, kRangeMessage);
    // Checked before writeRawFile() opens the file, so an image that is too large does not cost
    // the caller an existing file of that name.
    if (!sizeFitsFormat(width, height, bits))
        return trace.fail(-1000001, kTooLargeMessage);
    return writeRawFile(trace, filename, data, width, height, bits, false);
}

// Same checks and codes as IoWriteRaw; the name is converted to UTF-8 for the file system.
IMGSTORE_API int IoWriteRawW(const wchar_t* filename, const void* data, int width, int height, int bits)
{
    IMGSTORE_TRACE("IoWriteRawW", [&] {
        return ArgText().field("filename", filename).field("width", width).field("height", height).field("bits", bits).take();
    });
    if (!filename || !*filename)
        return trace.fail(-1000018, "Invalid file name");
    if (!data)
        return trace.fail(-1000001, "Invalid data pointer");
    if (width <= 0 || height <= 0 || bits <= 0)
        return trace.fail(-1000001, kRangeMessage);
    if (!sizeFitsFormat(width, height, bits))
        return trace.fail(-1000001, kTooLargeMessage);
    return writeRawFile(trace, utf8FromWide(filename), data, width, height, bits, true);
}

// For buffers from IoReadRaw. Null is harmless, as std::free ignores it; pixels that belong to an
// image handle must not come here.
IMGSTORE_API int IoFreeRaw(void* data)
{
    std::free(data);
    return 0;
}

}  // extern "C"
