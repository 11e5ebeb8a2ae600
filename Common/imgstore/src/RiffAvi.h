#pragma once
// Our own RIFF AVI container for one uncompressed video stream: AVI 1.0
// with an "idx1" index, plus OpenDML ("AVIX" segments, "indx"/"ix00"
// indexes) so that files may grow past the 1 GiB of a RIFF segment.
// Results follow the platform's video functions: 0 or a negative code.
// Thread-bound.
#include "FileIo.h"
#include "FileOpen.h"

#include <cstdint>
#include <string>
#include <sys/uio.h>
#include <vector>

namespace quon::imgstore {

// Negative results of the layer.
constexpr int32_t kAviErrorFile = -2;       // the file cannot be created, opened, read or written
constexpr int32_t kAviErrorFormat = -3;     // not an AVI file this layer can read, or a damaged one
constexpr int32_t kAviErrorPosition = -4;   // a sample before the end (rewrite) or past it (read)
constexpr int32_t kAviErrorBuffer = -5;     // the caller's buffer is too small for the sample

struct AviStreamFormat {
    int32_t width = 0;
    int32_t height = 0;      // positive: rows bottom-up
    uint16_t bitCount = 0;   // 8 (with a grey palette) or 24
    uint32_t scale = 100;
    uint32_t rate = 0;
};

class AviWriter {
public:
    AviWriter() = default;
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // A file that cannot be created whole (its headers) is removed again.
    int32_t create(const std::string& path, const AviStreamFormat& format);
    // Sample `index` from pieces that together make one frame as stored.
    // A gap up to the index is filled with empty samples. A failed write
    // leaves the file as it was before the call.
    int32_t writeSample(uint32_t index, std::vector<iovec>& pieces, uint32_t bytes);
    // Writes the indexes and the final sizes; closes the file. Not 0 when a
    // sample or the end could not be written: the file then ends with the
    // last whole sample (without its segment's index when there was no room
    // for it), or is removed when even that could not be made readable.
    int32_t finish();
    uint32_t samples() const { return totalSamples_; }
    // errno of the first failed write (0: none), samples that failed.
    int error() const { return error_; }
    uint32_t failedSamples() const { return failedSamples_; }
    // What finish left when it failed.
    const std::string& finishFailure() const { return finishFailure_; }

    // Tests: the largest RIFF segment before the next one begins.
    void setSegmentLimitForTest(uint64_t bytes) { segmentLimit_ = bytes; }

private:
    struct Entry {
        uint64_t position;  // of the chunk header
        uint32_t size;      // of the chunk data
    };
    struct Segment {
        uint64_t riffPosition;
        uint64_t moviPosition;  // of the "movi" word
        std::vector<Entry> entries;
    };
    int32_t appendChunk(uint32_t fourcc, std::vector<iovec>& pieces, uint32_t bytes);
    // kAviErrorFile, keeping the errno of the first failure.
    int32_t failed();
    // Ends the file after the last whole sample, without the current
    // segment's index; false when even that cannot be written.
    bool endWithoutIndex(uint64_t dataEnd);
    int32_t closeSegment(bool last);
    int32_t startSegment();
    bool patch32(uint64_t position, uint32_t value);

    FileDescriptor fd_;
    AviStreamFormat format_;
    uint64_t end_ = 0;
    uint64_t segmentLimit_ = uint64_t(1) << 30;
    uint64_t superIndexPosition_ = 0;
    uint64_t avihPosition_ = 0;
    uint64_t strhPosition_ = 0;
    uint64_t dmlhPosition_ = 0;
    std::vector<Segment> closed_;
    std::vector<std::pair<uint64_t, uint32_t>> standardIndexes_;  // position, size of each ix00
    std::vector<uint32_t> segmentSamples_;
    Segment current_{};
    uint32_t totalSamples_ = 0;
    uint32_t largestSample_ = 0;
    bool finished_ = true;
    bool segmentOpen_ = false;  // current_ started and not yet closed
    std::string path_;
    int error_ = 0;
    uint32_t failedSamples_ = 0;
    uint32_t framesHeld_ = 0;  // samples with a frame (not the empty ones of a gap)
    std::string finishFailure_;
};

class AviReader {
public:
    int32_t open(const std::string& path);
    // The errno of a file that could not be opened; 0 when it was.
    int openError() const { return openError_; }
    templates::platform::NotPlain openRefusal() const { return openRefusal_; }
    const AviStreamFormat& format() const { return format_; }
    // True when the rows are stored top-down (negative height, Y800).
    bool topDown() const { return topDown_; }
    uint32_t samples() const { return uint32_t(samples_.size()); }
    // Copies sample `index` into the buffer without row padding, rows as
    // stored; returns 0 or a negative code.
    int32_t readSample(uint32_t index, void* buffer, uint64_t bufferBytes);

private:
    int32_t parseHeaderList(uint64_t start, uint64_t end);
    int32_t scanMovi(uint64_t start, uint64_t end);

    FileDescriptor fd_;
    int openError_ = 0;
    templates::platform::NotPlain openRefusal_ = templates::platform::NotPlain::none;
    uint64_t length_ = 0;
    AviStreamFormat format_;
    bool topDown_ = false;
    bool haveVideo_ = false;
    uint32_t videoStream_ = 0;
    uint32_t streamsSeen_ = 0;
    std::vector<std::pair<uint64_t, uint32_t>> samples_;  // data position, size
};

}  // namespace quon::imgstore
