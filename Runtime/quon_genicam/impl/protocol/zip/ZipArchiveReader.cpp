/*
 * Finds the entries of an archive held in memory and unpacks one on request. The first HasEntries
 * or ExtractEntry call runs readDirectory, which searches backwards for the end record and copies
 * the fixed part of each central header into a map keyed by position. extract takes sizes and
 * offset from that copy and the method and data start from the local header, then copies stored
 * bytes or hands deflated ones to inflateEntry. That method calls InflateRaw with growing buffers
 * until the output fits or a bound is reached. Damaged input yields an empty ZipData, not an
 * exception.
 */
#include "protocol/zip/ZipArchiveReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <zlib.h>

namespace quon::genicam {
namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr uint32_t kEndRecordSignature = 0x06054B50;
constexpr size_t kLocalHeaderBytes = 30;
constexpr size_t kCentralHeaderBytes = 46;
constexpr size_t kEndRecordBytes = 22;
constexpr size_t kEndRecordSearch = 65536;  // positions: the end record's comment is at most 65535 bytes
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
// Values that send a ZIP64 reader to the ZIP64 records.
constexpr uint32_t kZip64Marker32 = 0xFFFFFFFF;
constexpr uint16_t kZip64Marker16 = 0xFFFF;
// Deflate cannot expand one input byte to more than 1032 output bytes (a
// 258-byte match costs at least two bits), so a size field beyond this bound
// is a lie that must not size the output buffer.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Built byte by byte, so p needs no alignment and the host's byte order does not matter: 50 4B
// gives 0x4B50.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return static_cast<uint32_t>(le16(p)) | static_cast<uint32_t>(le16(p + 2)) << 16; }

using CentralHeader = std::array<uint8_t, kCentralHeaderBytes>;

}  // namespace

ZipData ZipData::Allocate(uint32_t length)
{
    ZipData d;
    // make_shared value-initializes the array, which is where the final 0 comes from. A length of
    // 0 still gets one byte, so a valid entry without content differs from the empty result.
    d.bytes = std::make_shared<uint8_t[]>(size_t{length} + 1);
    d.length = length;
    return d;
}

ZipData ZipData::Copy(const void* data, uint32_t length)
{
    ZipData d = Allocate(length);
    // memcpy must not be given a null pointer even for 0 bytes, so data may be null when length is
    // 0.
    if (length)
        std::memcpy(d.bytes.get(), data, length);
    return d;
}

int InflateRaw(uint8_t* dest, uint64_t& destLength, const uint8_t* source, uint64_t sourceLength)
{
    // zlib counts available input and output in uInt, so a longer length would be cut by the casts
    // below.
    if (sourceLength > 0xFFFFFFFFu || destLength > 0xFFFFFFFFu)
        return Z_BUF_ERROR;
    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = static_cast<uInt>(sourceLength);
    stream.next_out = dest;
    stream.avail_out = static_cast<uInt>(destLength);
    // Negative window bits select raw deflate; a zip entry has no zlib header or checksum around
    // its data.
    if (const int init = inflateInit2(&stream, -MAX_WBITS); init != Z_OK)
        return init;
    const int result = inflate(&stream, Z_FINISH);
    if (result == Z_STREAM_END) {
        destLength = stream.total_out;
        return inflateEnd(&stream);
    }
    // After a successful init, inflateEnd must run on failure too, or zlib's internal state leaks.
    inflateEnd(&stream);
    // Reported as damaged data because inflateEntry takes Z_BUF_ERROR alone as a reason to retry
    // with more room.
    if (result == Z_NEED_DICT || result == Z_OK)
        return Z_DATA_ERROR;
    if (result == Z_BUF_ERROR) {
        // Output left over means the input ran out first: the data are cut
        // short. A full output (even with all input read, as when a long match
        // ends the data) asks for a larger buffer.
        return stream.avail_out == 0 ? Z_BUF_ERROR : Z_DATA_ERROR;
    }
    return result;
}

struct ZipArchiveReader::State {
    ZipData archive;
    // Cleared before parsing starts, so a directory that proves unusable is not parsed again.
    bool directoryPending = true;
    std::map<uint32_t, CentralHeader> entries;

    // Does no check itself; the range must have been confirmed beforehand, usually with holds.
    const uint8_t* at(uint64_t offset) const { return archive.bytes.get() + offset; }
    // True when count bytes from offset lie inside the archive.
    bool holds(uint64_t offset, uint64_t count) const { return offset <= archive.length && count <= archive.length - offset; }

    void readDirectory();
    ZipData extract(const CentralHeader& header) const;
    ZipData inflateEntry(const uint8_t* data, uint32_t compressed, uint32_t declared) const;
};

void ZipArchiveReader::State::readDirectory()
{
    directoryPending = false;
    // The length test also keeps the subtraction below from wrapping. An archive has to begin with
    // a local header, so one made of an end record alone lists nothing.
    if (!archive.bytes || !holds(0, 4) || le32(at(0)) != kLocalHeaderSignature || archive.length < kEndRecordBytes)
        return;
    const uint8_t* end = nullptr;
    // In an archive of 122 bytes the search starts at 100. The match nearest the end wins, and the
    // stop at 0 keeps the unsigned pos from wrapping.
    for (size_t pos = archive.length - kEndRecordBytes, looked = 0; looked < kEndRecordSearch; --pos, ++looked) {
        if (le32(at(pos)) == kEndRecordSignature) {
            end = at(pos);
            break;
        }
        if (pos == 0)
            break;
    }
    if (!end)
        return;
    const uint16_t total = le16(end + 10);
    uint64_t offset = le32(end + 16);
    if (total == kZip64Marker16 || offset == kZip64Marker32)
        return;
    for (uint32_t k = 0; k < total; ++k) {
        // A directory cut short keeps the entries read so far; the check precedes entries[k],
        // which would otherwise create a blank one.
        if (!holds(offset, kCentralHeaderBytes) || le32(at(offset)) != kCentralHeaderSignature)
            return;
        CentralHeader& header = entries[k];
        std::memcpy(header.data(), at(offset), kCentralHeaderBytes);
        // Name, extra field and comment follow the fixed part: with a 10-byte name alone, the next
        // header is 56 bytes on.
        offset += kCentralHeaderBytes + le16(at(offset + 28)) + le16(at(offset + 30)) + le16(at(offset + 32));
    }
}

ZipData ZipArchiveReader::State::extract(const CentralHeader& header) const
{
    const uint8_t* h = header.data();
    // Sizes come from the central header, since a local header may hold zeros when a data
    // descriptor follows the data.
    const uint32_t compressed = le32(h + 20);
    const uint32_t uncompressed = le32(h + 24);
    const uint32_t localOffset = le32(h + 42);
    if ((le16(h + 8) & (kFlagEncrypted | kFlagStrongEncryption)) || compressed == kZip64Marker32 ||
        uncompressed == kZip64Marker32 || localOffset == kZip64Marker32)
        return {};
    if (!holds(localOffset, kLocalHeaderBytes) || le32(at(localOffset)) != kLocalHeaderSignature)
        return {};
    const uint8_t* local = at(localOffset);
    if (le16(local + 6) & (kFlagEncrypted | kFlagStrongEncryption))
        return {};
    // The local extra field can differ in length from the central one, so the local lengths count.
    // With offset 0 and a 10-byte name the data start at 40.
    const uint64_t dataStart = uint64_t{localOffset} + kLocalHeaderBytes + le16(local + 26) + le16(local + 28);
    switch (le16(local + 8)) {
    case 0:
        if (!holds(dataStart, uncompressed))
            return {};
        return ZipData::Copy(at(dataStart), uncompressed);
    case 8:
        if (!holds(dataStart, compressed))
            return {};
        return inflateEntry(at(dataStart), compressed, uncompressed);
    default:
        return {};
    }
}

ZipData ZipArchiveReader::State::inflateEntry(const uint8_t* data, uint32_t compressed, uint32_t declared) const
{
    // 100 compressed bytes allow at most 103,264 output bytes, or kMaxEntryBytes if that is less.
    const uint64_t bound = std::min<uint64_t>(kMaxEntryBytes, uint64_t{compressed} * kMaxDeflateRatio + 64);
    // The declared size is only a first guess; at least 1, so that doubling makes progress.
    // Declared 10 with 50 real bytes tries 10, 20, 40 and 80, then trims to 50.
    uint64_t length = std::min<uint64_t>(std::max<uint32_t>(declared, 1), bound);
    for (;;) {
        ZipData out = ZipData::Allocate(static_cast<uint32_t>(length));
        uint64_t produced = length;
        const int result = InflateRaw(out.bytes.get(), produced, data, compressed);
        if (result == Z_OK) {
            if (produced == length)
                return out;
            return ZipData::Copy(out.bytes.get(), static_cast<uint32_t>(produced));
        }
        // Damaged data, or more output than any honest entry of this size.
        if (result != Z_BUF_ERROR || length >= bound)
            return {};
        length = std::min(2 * length, bound);
    }
}

ZipArchiveReader::ZipArchiveReader(const ZipData& archive) : state_(std::make_unique<State>())
{
    state_->archive = archive;
}

// Defined here because unique_ptr needs the complete State to delete it.
ZipArchiveReader::~ZipArchiveReader() = default;

bool ZipArchiveReader::HasEntries()
{
    if (state_->directoryPending)
        state_->readDirectory();
    return !state_->entries.empty();
}

ZipData ZipArchiveReader::ExtractEntry(uint32_t entry)
{
    if (state_->directoryPending)
        state_->readDirectory();
    const auto it = state_->entries.find(entry);
    if (it == state_->entries.end())
        return {};
    try {
        return state_->extract(it->second);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace quon::genicam
