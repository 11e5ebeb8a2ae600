#pragma once
// Reads zip archives held in memory: camera descriptions are often stored in
// the camera as a zip whose first entry is the GenICam XML. Understands the
// local headers, the central directory and its end record, and the methods
// stored (0) and deflated (8). Every size and offset is checked against the
// archive before it is used; ZIP64 and encrypted entries are refused.
#include "DescriptionSize.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

namespace quon::genicam {

// A byte count and a shared buffer of count + 1 bytes whose last byte is 0;
// copies share the buffer. Empty: no buffer, length 0.
struct ZipData {
    uint32_t length = 0;
    std::shared_ptr<uint8_t[]> bytes;

    // A zero-filled buffer of length bytes (plus the final 0).
    static ZipData Allocate(uint32_t length);
    // A copy of the given bytes.
    static ZipData Copy(const void* data, uint32_t length);
    bool empty() const { return !bytes; }
};

class ZipArchiveReader {
public:
    // Keeps a copy of the archive (sharing its buffer); reads nothing yet.
    explicit ZipArchiveReader(const ZipData& archive);
    ~ZipArchiveReader();
    ZipArchiveReader(const ZipArchiveReader&) = delete;
    ZipArchiveReader& operator=(const ZipArchiveReader&) = delete;

    // True when the central directory lists at least one entry.
    bool HasEntries();
    // The entry's bytes; empty when the number is not below the entry count,
    // the entry is damaged, encrypted, ZIP64, of another method than stored
    // or deflated, or larger than kMaxEntryBytes.
    ZipData ExtractEntry(uint32_t entry);

    // Largest entry this reader inflates: the archives hold camera
    // descriptions, and a corrupt size field or a zip bomb asks for more.
    static constexpr uint32_t kMaxEntryBytes = GenApi::kMostDescriptionBytes;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Raw deflate (no zlib or gzip framing) of source into dest: 0 with destLength
// set to the bytes produced; -5 when the output does not fit (or a length
// exceeds 32 bits), -3 for damaged or incomplete data, another zlib code for
// other failures.
int InflateRaw(uint8_t* dest, uint64_t& destLength, const uint8_t* source, uint64_t sourceLength);

}  // namespace quon::genicam
