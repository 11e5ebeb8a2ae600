#pragma once
// Sequence files: a 40-byte header, then frame records of a 16-byte frame
// header and the frame's pixels. Writing goes through a ring of buffers
// written whole, asynchronously, while the caller fills the next one.
// Thread-bound: one thread uses an object at a time; objects are independent.
#include "WriteBuffer.h"

#include "FileOpen.h"

#include <aio.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quon::imgstore {

class SequenceFile {
public:
    static constexpr uint32_t kWriteMode = 4;
    static constexpr uint32_t kReadMode = 0;
    static constexpr int32_t kHeaderBytes = 40;
    static constexpr int32_t kFrameHeaderBytes = 16;

    SequenceFile();
    ~SequenceFile();
    SequenceFile(const SequenceFile&) = delete;
    SequenceFile& operator=(const SequenceFile&) = delete;

    int32_t setWidth(int32_t value) { header_[3] = value; return 0; }
    int32_t setHeight(int32_t value) { header_[4] = value; return 0; }
    int32_t setBits(int32_t value) { header_[5] = value; return 0; }
    int32_t getWidth() const { return header_[3]; }
    int32_t getHeight() const { return header_[4]; }
    int32_t getBits() const { return header_[5]; }
    int32_t getNrOfImages() const { return header_[8]; }
    int32_t getNrOfLostImages() const { return header_[9]; }
    uint32_t getImageBytes() const;
    // Widest pixel a sequence holds (four samples of 16 bits).
    static constexpr int32_t kMaxBits = 64;
    // True when width and height are positive, bits lie in 1..kMaxBits and a
    // record's size fits the 32-bit fields and results of the format.
    bool hasUsableGeometry() const;
    // Read mode: true when the records the header counts lie inside the file.
    bool recordsFitFile() const;
    uint32_t mode() const { return mode_; }

    // The header in file layout (little-endian words).
    void* headerBytes() { return header_; }

    // 0 or -1; after -1, openError() is the errno of the failure (0: none).
    int32_t open(const std::string& name, int32_t bufferCount, uint32_t mode, uint32_t bufferSize);
    int openError() const { return openError_; }
    // What the name held when it held no plain file to read.
    templates::platform::NotPlain openRefusal() const { return openRefusal_; }
    // -1 also once a write of the stream has failed: nothing more is taken.
    int32_t addData(const void* data, uint32_t length);
    // A frame record: header {2, size, picNr, index} and the pixels. -1 once
    // a write behind the caller has failed (the frame is then not counted).
    int32_t addFrame(int32_t picNr, const void* pixels);
    // The errno of the first write that failed, 0 while every one worked.
    int writeError() const { return writeError_; }
    // Bytes read (fewer at the end of the file) or -1, -2. The file position
    // moves behind the bytes asked for only when all of them arrived.
    int32_t readAt(void* buffer, uint32_t count, int64_t offset);
    int32_t read(void* buffer, uint32_t count) { return readAt(buffer, count, filePosition_); }
    // Write mode: writes the rest and the final header; -1 when the file does
    // not hold every frame taken (closeFailure() says why and what is left).
    // The header then counts the whole records that reached the file, and
    // the file ends behind the last of them.
    int32_t close();
    const std::string& closeFailure() const { return closeFailure_; }
    int32_t framesTaken() const { return framesWritten_; }

    // Tests: continue this many records later, leaving a hole in the file
    // (a sparse stand-in for a long recording).
    void skipRecordsForTest(uint32_t records);

private:
    int32_t writeAt(const void* buffer, uint32_t count, int64_t offset);
    // wait false: only a write that has completed is collected.
    int32_t awaitSlot(int32_t slot, bool wait = true);
    void awaitAll();
    // Collects the writes that completed, without waiting.
    void collectCompleted();
    // A write failed with `error`; the stream reached the file up to `reached`.
    void noteFailure(int error, uint64_t reached);
    // Frames whose records lie whole before the first failure.
    int32_t framesIntact() const;
    int32_t finishWriting();

    int32_t header_[10];
    int32_t framesWritten_ = 0;
    int32_t lastPicNr_ = -1;
    int fd_ = -1;
    int32_t writesIssued_ = 0;
    uint32_t bufferSize_ = 0;
    int32_t bufferCount_ = 0;
    std::vector<WriteBuffer> buffers_;
    uint64_t bytesAdded_ = 0;
    int64_t filePosition_ = 0;
    uint32_t mode_ = 0;
    std::vector<int32_t> slotBytes_;
    std::vector<aiocb> slots_;
    std::vector<bool> slotActive_;
    std::string name_;
    int openError_ = 0;
    templates::platform::NotPlain openRefusal_ = templates::platform::NotPlain::none;
    int writeError_ = 0;
    uint64_t intactBytes_ = UINT64_MAX;  // the stream is whole in the file up to here
    std::string closeFailure_;
};

}  // namespace quon::imgstore
