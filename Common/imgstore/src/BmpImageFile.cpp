/*
 * Turns uncompressed BMP files of 1, 8 and 24 bits into top-down rows without padding, and such
 * rows back into files. load() has read() check the header fields against the file's length before
 * pixel memory is taken, then has describe() word a failure from the code and the open error that
 * read() left behind. saveBmp() opens the target and passes the descriptor to the writer for the
 * depth; the writers share buildHeaders(). Rows are flipped while they are transferred, by the
 * order of the iovec pieces, except at 1 bit on writing, where the bits need reversing in a copy
 * anyway.
 */
#include "BmpImageFile.h"

#include "FileIo.h"
#include "PixelOps.h"
#include "WriteFailure.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <vector>

namespace quon::imgstore {
namespace {

// At this limit a 24-bit row takes 393216 bytes and the image 51539607552, so size arithmetic must
// stay in 64 bits. describe() repeats the number in its text.
constexpr int32_t kMaxDimension = 131072;
constexpr size_t kFileHeader = 14;
constexpr size_t kInfoHeader = 40;

// Codes of the loader.
constexpr int32_t kNoFile = -1000002;
constexpr int32_t kUnreadable = -1000006;  // also: a file that does not add up
constexpr int32_t kEmpty = -1000012;
constexpr int32_t kUnsupportedBits = -1000000002;
constexpr int32_t kTooLarge = -1000000004;
constexpr int32_t kFourBits = -1000000005;
constexpr int32_t kColourPalette = -1000000006;
constexpr int32_t kThirtyTwoBits = -1000000007;
constexpr int32_t kCompressed = -1000000008;
constexpr int32_t kOneBitWidth = -1000000009;

// Rows in the file are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8
// words, so 32 bytes for 30 bytes of pixels.
size_t strideOf(int width, int bits) { return (size_t(width) * size_t(bits) + 31) / 32 * 4; }

}  // namespace

// A pointer from getData() dangles after this. The open error and the failure text are kept, as
// they belong to the last load and not to the pixels.
void BmpImageFile::release()
{
    pixels_.reset();
    width_ = height_ = bits_ = 0;
}

int32_t BmpImageFile::load(const char* path)
{
    failure_.clear();
    const int32_t code = read(path);
    if (code != 0)
        failure_ = describe(code, path);
    return code;
}

// Each refusal in the words of a record: what to change about the file.
std::string BmpImageFile::describe(int32_t code, const char* path) const
{
    const std::string file = path ? path : "";
    const auto refused = [&](const char* why) { return "Failed to open image file: " + file + ": " + why; };
    switch (code) {
    case kNoFile:
        // Both members are set right before read() returns this code, so what an earlier load left
        // in them is not used here.
        return withReadCause("Failed to open file for reading", openError_, file, openRefusal_);
    case kEmpty:
        return refused("the file is empty");
    case kUnreadable:
        return "Failed in reading data from file: " + file + ": not a BMP file, or one that ends before its pixels do";
    case kTooLarge:
        return refused("wider or higher than 131072 pixels");
    case kCompressed:
        return refused("compressed; BMP files are read uncompressed only");
    case kColourPalette:
        return refused("a palette that is not grey");
    case kFourBits:
    case kThirtyTwoBits:
    case kUnsupportedBits:
        return refused("bits a pixel other than 1, 8 and 24");
    case kOneBitWidth:
        return refused("1 bit a pixel and a width that is not a multiple of 8");
    case -12:
        return refused("out of memory");
    // Of the codes read() returns, just -1 for a null path gets here. A new code needs a case of
    // its own, or it would be reported as a null path.
    default:
        return refused("the path is null");
    }
}

int32_t BmpImageFile::read(const char* path)
{
    if (!path)
        return -1;
    // Done before the file is opened, so a failure further down leaves no pixels of the previous
    // image behind.
    release();
    const ReadOpening opening = openToRead(path, kBmpFile);
    FileDescriptor fd(opening.fd);
    if (!fd.valid()) {
        openError_ = opening.error;
        openRefusal_ = opening.kind;
        return kNoFile;
    }
    const int64_t length = fileLength(fd.get());
    if (length <= 0)
        return kEmpty;

    // File header, info header and the largest palette we look at.
    std::vector<uint8_t> head(size_t(std::min<int64_t>(length, kFileHeader + 124 + 1024)));
    // The buffer is no longer than the file, at most 14 + 124 + 1024 = 1162 bytes, so a short read
    // means a read error or a file that shrank meanwhile.
    if (readFull(fd.get(), head.data(), head.size()) < head.size())
        return kUnreadable;
    // The size test comes first: the fixed offsets read below reach up to byte 49, and 54 bytes
    // are required here.
    if (head.size() < kFileHeader + kInfoHeader || head[0] != 'B' || head[1] != 'M')
        return kUnreadable;
    const uint32_t headerSize = readLe32(&head[14]);
    const int32_t width = int32_t(readLe32(&head[18]));
    const int32_t height = int32_t(readLe32(&head[22]));
    const uint16_t bits = readLe16(&head[28]);
    const uint32_t compression = readLe32(&head[30]);
    const uint32_t coloursUsed = readLe32(&head[46]);
    const uint32_t pixelOffset = readLe32(&head[10]);

    // A negative height marks a top-down file and is valid. Its lower bound also lets a caller
    // negate getHeight() without overflow.
    if (width > kMaxDimension || height > kMaxDimension || width <= 0 || height == 0 || height < -kMaxDimension)
        return kTooLarge;
    if (compression != 0)
        return kCompressed;
    // The palette follows the info header, whatever its length.
    if (headerSize < kInfoHeader || headerSize > 124)
        return kUnreadable;
    const size_t paletteAt = kFileHeader + headerSize;
    // The colour count comes from the file and may be close to 2^32, so four times its value is
    // formed in 64 bits, where it cannot wrap.
    if (uint64_t(paletteAt) + uint64_t(coloursUsed) * 4 > uint64_t(length))
        return kUnreadable;
    // The count may exceed what the buffer holds, so the loop stops at the buffer's end. With a
    // 40-byte info header and a full buffer that is (1162 - 54) / 4 = 277 entries, enough for the
    // 256 that 8 bits can address.
    const size_t paletteEntriesRead = std::min<size_t>(coloursUsed, (head.size() - std::min(head.size(), paletteAt)) / 4);
    for (size_t i = 0; i < paletteEntriesRead; ++i) {
        const uint8_t* entry = &head[paletteAt + 4 * i];
        if (entry[0] != entry[1] || entry[1] != entry[2])
            return kColourPalette;
    }
    size_t paletteEntries = 0;
    switch (bits) {
    case 1:
        // With whole bytes in a row, the division by 8 for rowBytes below drops no pixels.
        if (width % 8 != 0)
            return kOneBitWidth;
        paletteEntries = 2;
        break;
    case 4:
        return kFourBits;
    case 8:
        paletteEntries = 256;
        break;
    case 24:
        break;
    case 32:
        return kThirtyTwoBits;
    default:
        return kUnsupportedBits;
    }
    // A count of 0 stands for the full palette of the depth. A count of 16 at 8 bits leaves values
    // 16 to 255 without an entry, and the lookup maps them to themselves.
    if (coloursUsed != 0)
        paletteEntries = std::min<size_t>(paletteEntries, coloursUsed);

    const size_t rows = size_t(height < 0 ? -int64_t(height) : height);
    const size_t stride = strideOf(width, bits);
    const size_t rowBytes = size_t(width) * bits / 8;
    // The padded image must lie wholly inside the file, the last row's padding included. This also
    // bounds the allocation below by the file's length, so a tiny file that claims huge dimensions
    // is refused before memory is taken.
    if (pixelOffset < paletteAt || uint64_t(pixelOffset) + uint64_t(stride) * rows > uint64_t(length))
        return kUnreadable;

    // Grey lookup for 8 bits: the red byte of each entry that the file has.
    std::array<uint8_t, 256> lookup;
    // Stays true while the table changes nothing; the pass over all pixels is then skipped.
    bool identity = true;
    for (size_t v = 0; v < 256; ++v) {
        lookup[v] = uint8_t(v);
        // An entry is stored as blue, green, red and a fourth byte, hence the 2 for red.
        if (bits == 8 && v < paletteEntries && paletteAt + 4 * v + 2 < head.size())
            lookup[v] = head[paletteAt + 4 * v + 2];
        identity = identity && lookup[v] == v;
    }

    // Taken with malloc because FreeDeleter gives it back with free.
    std::unique_ptr<uint8_t, FreeDeleter> pixels(static_cast<uint8_t*>(std::malloc(std::max<size_t>(1, rowBytes * rows))));
    if (!pixels)
        return -12;
    // Each row of the file goes straight to its top-down place; the row
    // padding goes to a scratch area.
    std::vector<uint8_t> padding(stride - rowBytes + 1);
    std::vector<iovec> pieces;
    pieces.reserve(rows * 2);
    for (size_t r = 0; r < rows; ++r) {
        // A positive height means the file starts with the bottom row: of 3 rows, file row 0 goes
        // to place 2 and file row 2 to place 0.
        const size_t target = height > 0 ? rows - 1 - r : r;
        pieces.push_back({pixels.get() + target * rowBytes, rowBytes});
        // The same few scratch bytes take the padding of all rows, since their content is never
        // looked at.
        if (stride > rowBytes)
            pieces.push_back({padding.data(), stride - rowBytes});
    }
    // Reading the headers left the file position at the end of that buffer, which need not be
    // where the pixels start.
    if (::lseek(fd.get(), off_t(pixelOffset), SEEK_SET) < 0 || readvFull(fd.get(), pieces) < stride * rows)
        return kUnreadable;

    // The file has the leftmost pixel in bit 7, the class hands it out in bit 0. The palette is
    // not applied at 1 bit, so the values stay palette indices.
    if (bits == 1)
        reverseBitsInPlace(pixels.get(), rowBytes * rows);
    else if (bits == 8 && !identity)
        for (size_t i = 0; i < rowBytes * rows; ++i)
            pixels.get()[i] = lookup[pixels.get()[i]];

    // The image's members are set after the last failure exit, so a failed read never shows half
    // an image.
    pixels_ = std::move(pixels);
    width_ = width;
    height_ = height;
    bits_ = bits;
    return 0;
}

namespace {


// File and info headers plus the palette; 0 when the file would exceed the
// format's 32-bit sizes.
bool buildHeaders(std::vector<uint8_t>& out, int width, int height, int bits, uint64_t imageSize)
{
    const size_t paletteEntries = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    // Pixels start at byte 62 for 1 bit, 1078 for 8 bits and 54 for 24 bits.
    const uint64_t offset = kFileHeader + kInfoHeader + 4 * paletteEntries;
    if (offset + imageSize > UINT32_MAX)
        return false;
    // The fields not set below, compression and colour count among them, rely on this zero fill;
    // read() takes these zeros as uncompressed and as a full palette.
    out.assign(offset, 0);
    uint8_t* h = out.data();
    h[0] = 'B';
    h[1] = 'M';
    writeLe32(h + 2, uint32_t(offset + imageSize));
    writeLe32(h + 10, uint32_t(offset));
    writeLe32(h + 14, kInfoHeader);
    writeLe32(h + 18, uint32_t(width));
    // The positive height declares bottom-up rows, so the writers must send the last row first.
    writeLe32(h + 22, uint32_t(height));
    writeLe16(h + 26, 1);
    writeLe16(h + 28, uint16_t(bits));
    writeLe32(h + 34, uint32_t(imageSize));
    const uint32_t perMetre = bits == 24 ? 100 : 0;
    writeLe32(h + 38, perMetre);
    writeLe32(h + 42, perMetre);
    for (size_t i = 0; i < paletteEntries; ++i) {
        // An even grey ramp, which read() recognises as the identity at 8 bits.
        const uint8_t grey = bits == 1 ? uint8_t(i ? 255 : 0) : uint8_t(i);
        uint8_t* e = h + kFileHeader + kInfoHeader + 4 * i;
        e[0] = e[1] = e[2] = grey;
    }
    return true;
}

// For depths of whole bytes only, as bits / 8 would be 0 at 1 bit. The caller's rows are written
// from where they lie, without a copy. A 24-bit row of 5 pixels has 15 bytes and a stride of 16,
// so one zero byte follows it.
int64_t writeRows(int fd, const void* data, int width, int height, int bits, int32_t shortWriteCode)
{
    if (fd < 0 || !data || width < 1 || height < 1)
        return -1;
    const size_t rowBytes = size_t(width) * size_t(bits / 8);
    const size_t stride = (rowBytes + 3) / 4 * 4;
    std::vector<uint8_t> headers;
    if (!buildHeaders(headers, width, height, bits, uint64_t(stride) * uint64_t(height)))
        return -1;
    static const uint8_t zeros[4] = {0, 0, 0, 0};
    std::vector<iovec> pieces;
    pieces.reserve(size_t(height) * 2 + 1);
    pieces.push_back({headers.data(), headers.size()});
    const auto* rows = static_cast<const uint8_t*>(data);
    // Tests before it decrements, so the unsigned index runs from height - 1 down to 0 and ends
    // without wrapping.
    for (size_t r = size_t(height); r-- > 0;) {
        pieces.push_back({const_cast<uint8_t*>(rows + r * rowBytes), rowBytes});
        if (stride > rowBytes)
            pieces.push_back({const_cast<uint8_t*>(zeros), stride - rowBytes});
    }
    const size_t expected = headers.size() + stride * size_t(height);
    // A transfer that stops at 0 bytes sets no errno; cleared here, an older value is not taken
    // for the reason.
    errno = 0;
    if (writevFull(fd, pieces) < expected)
        return shortWriteCode;
    return int64_t(expected);
}

}  // namespace

int64_t writeBmp1(int fd, const void* data, int width, int height)
{
    if (fd < 0 || !data || width < 1 || height < 1)
        return -1;
    // The caller's rows end at a whole byte, the file's at four: 10 pixels take 2 bytes here and 4
    // in the file.
    const size_t rowBytes = (size_t(width) + 7) / 8;
    const size_t stride = (size_t(width) + 31) / 32 * 4;
    const uint64_t imageSize = uint64_t(stride) * uint64_t(height);
    std::vector<uint8_t> headers;
    if (!buildHeaders(headers, width, height, 1, imageSize))
        return -1;
    // The caller's rows, top row first with the leftmost pixel in bit 0, are
    // turned into the file's, bottom row first with the leftmost pixel in
    // bit 7 and zeros up to the row's size.
    std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[size_t(imageSize)]());
    if (!rows)
        return -12;
    const auto* source = static_cast<const uint8_t*>(data);
    for (size_t r = 0; r < size_t(height); ++r)
        reverseBitsCopy(rows.get() + (size_t(height) - 1 - r) * stride, source + r * rowBytes, rowBytes);
    // The padding is already in the buffer, so two pieces hold the whole file.
    std::vector<iovec> pieces{{headers.data(), headers.size()}, {rows.get(), size_t(imageSize)}};
    errno = 0;
    if (writevFull(fd, pieces) < headers.size() + imageSize)
        return -1;
    return int64_t(headers.size() + imageSize);
}

int64_t writeBmp8(int fd, const void* data, int width, int height) { return writeRows(fd, data, width, height, 8, -1000003); }

int64_t writeBmp24(int fd, const void* data, int width, int height)
{
    return writeRows(fd, data, width, height, 24, -1000003);
}

int64_t saveBmp(const char* path, const void* data, int width, int height, int bits, int& error, bool& removed)
{
    error = 0;
    removed = false;
    // Checked before the open, because O_TRUNC would already have emptied an existing file.
    if (!path || !data || width < 1 || height < 1)
        return -1;
    FileDescriptor fd(platform::openForWriting(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) {
        error = errno;
        return -1000002;
    }
    // Anything but 1 and 8 goes to the 24-bit writer, so the caller must have limited the depth to
    // these three.
    const int64_t result = bits == 1   ? writeBmp1(fd.get(), data, width, height)
                           : bits == 8 ? writeBmp8(fd.get(), data, width, height)
                                       : writeBmp24(fd.get(), data, width, height);
    if (result < 0) {
        // Saved first, as the removal and the close may change errno. The removal needs the
        // descriptor still open to compare it with the path.
        error = errno;
        removed = removeIfStillOurs(path, fd.get());
        fd.close();
        return result;
    }
    // Some file systems report a failed write only at close, so success is not returned before
    // this. The file is left in place in this case.
    if (!fd.close()) {
        error = errno;
        return -1000013;
    }
    return result;
}

}  // namespace quon::imgstore
