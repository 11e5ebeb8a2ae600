#include "SequenceFile.h"

#include "FileIo.h"
#include "PixelOps.h"
#include "WriteFailure.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quon::imgstore {

SequenceFile::SequenceFile()
{
    std::memset(header_, 0, sizeof header_);
    header_[0] = 1;
    header_[1] = kHeaderBytes;
    header_[2] = 1;
    header_[7] = 1;
}

SequenceFile::~SequenceFile()
{
    if (fd_ >= 0)
        close();
}

uint32_t SequenceFile::getImageBytes() const
{
    // In 64 bits: width times bits passes 32 bits for rows that are far
    // smaller, and a truncated size would let a header count records of a
    // few bytes for pictures of a gigabyte. hasUsableGeometry bounds the result.
    return uint32_t(packedImageBytes(uint64_t(uint32_t(header_[3])), uint64_t(uint32_t(header_[4])),
                                     uint64_t(uint32_t(header_[5]))));
}

bool SequenceFile::hasUsableGeometry() const
{
    if (header_[3] <= 0 || header_[4] <= 0 || header_[5] <= 0 || header_[5] > kMaxBits)
        return false;
    return packedImageBytes(uint64_t(header_[3]), uint64_t(header_[4]), uint64_t(header_[5])) + kFrameHeaderBytes <=
           uint64_t(INT32_MAX);
}

bool SequenceFile::recordsFitFile() const
{
    const int64_t length = fd_ >= 0 ? fileLength(fd_) : -1;
    if (length < kHeaderBytes || header_[8] < 0)
        return false;
    const uint64_t recordBytes = uint64_t(getImageBytes()) + kFrameHeaderBytes;
    return uint64_t(header_[8]) <= (uint64_t(length) - kHeaderBytes) / recordBytes;
}

int32_t SequenceFile::open(const std::string& name, int32_t bufferCount, uint32_t mode, uint32_t bufferSize)
{
    openError_ = 0;
    openRefusal_ = platform::NotPlain::none;
    if (name.empty() || bufferCount <= 0 || int32_t(bufferSize) <= 0 || fd_ >= 0)
        return -1;
    bufferSize_ = bufferSize;
    mode_ = mode;
    filePosition_ = 0;
    // No other opener of a file, not even a reader: an exclusive lock taken
    // before a created file is emptied, so that a file in use is never
    // truncated. A device (/dev/null, /dev/full) is left unlocked: its lock
    // would hold for every process on the machine, and it keeps no frames
    // that a second writer could spoil.
    const bool writing = mode == kWriteMode;
    ReadOpening opening;
    if (writing)
        opening.fd = platform::openForWriting(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    else
        opening = openToRead(name.c_str(), kRecordingFile);
    FileDescriptor fd(opening.fd);
    if (!fd.valid() || (isRegularFile(fd.get()) && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)) {
        openError_ = writing || fd.valid() ? errno : opening.error;
        openRefusal_ = opening.kind;
        return -1;
    }
    // A device or a pipe has nothing to truncate.
    if (writing && isRegularFile(fd.get()) && platform::limitedFtruncate(fd.get(), 0) != 0) {
        openError_ = errno;
        return -1;
    }
    // Reading never uses the write ring.
    std::vector<WriteBuffer> buffers(writing ? size_t(bufferCount) : 0);
    for (auto& buffer : buffers)
        if (!buffer.allocate(bufferSize)) {
            openError_ = ENOMEM;
            return -1;
        }
    buffers_ = std::move(buffers);
    slots_.assign(size_t(bufferCount), aiocb{});
    slotActive_.assign(size_t(bufferCount), false);
    slotBytes_.assign(size_t(bufferCount), 0);
    bufferCount_ = bufferCount;
    name_ = name;
    writeError_ = 0;
    intactBytes_ = UINT64_MAX;
    closeFailure_.clear();
    fd_ = fd.release();
    return 0;
}

void SequenceFile::noteFailure(int error, uint64_t reached)
{
    if (writeError_ == 0)
        writeError_ = error != 0 ? error : EIO;
    intactBytes_ = std::min(intactBytes_, reached);
}

int32_t SequenceFile::writeAt(const void* buffer, uint32_t count, int64_t offset)
{
    if (!buffer || count == 0)
        return -1;
    const int32_t slot = writesIssued_ % bufferCount_;
    if (slotActive_[size_t(slot)] && awaitSlot(slot) != 0)
        return -1;
    // The writes behind the caller ask the file-size limit as every other
    // write does: a part that it cuts is written, and the rest meets EFBIG
    // when the slot is awaited.
    errno = 0;
    const size_t allowed = platform::bytesWithinFileSizeLimit(fd_, uint64_t(offset), count);
    if (allowed == 0) {
        noteFailure(errno, uint64_t(offset));
        return -1;
    }
    aiocb& request = slots_[size_t(slot)];
    request = aiocb{};
    request.aio_fildes = fd_;
    request.aio_buf = const_cast<void*>(buffer);
    request.aio_nbytes = allowed;
    request.aio_offset = offset;
    request.aio_sigevent.sigev_notify = SIGEV_NONE;
    if (platform::limitedAioWrite(&request) != 0) {
        noteFailure(errno, uint64_t(offset));
        return -1;
    }
    slotActive_[size_t(slot)] = true;
    slotBytes_[size_t(slot)] = int32_t(count);
    ++writesIssued_;
    return 0;
}

int32_t SequenceFile::awaitSlot(int32_t slot, bool wait)
{
    if (!slotActive_[size_t(slot)])
        return 0;
    aiocb& request = slots_[size_t(slot)];
    const aiocb* list[1] = {&request};
    int status;
    while ((status = ::aio_error(&request)) == EINPROGRESS) {
        if (!wait)
            return 0;
        ::aio_suspend(list, 1, nullptr);
    }
    const ssize_t written = ::aio_return(&request);
    slotActive_[size_t(slot)] = false;
    const auto* data = static_cast<const uint8_t*>(const_cast<void*>(request.aio_buf));
    const size_t count = size_t(slotBytes_[size_t(slot)]);
    const uint64_t offset = uint64_t(request.aio_offset);
    if (status != 0) {
        noteFailure(status, offset);
        return -1;
    }
    if (size_t(written) < count) {
        // A short write ends at a full disk or the file-size limit: the rest,
        // written once more, fails with the reason (or goes through).
        errno = 0;
        const size_t rest = pwriteFull(fd_, data + written, count - size_t(written), off_t(offset + uint64_t(written)));
        if (rest < count - size_t(written)) {
            noteFailure(errno, offset + uint64_t(written) + rest);
            return -1;
        }
    }
    // The buffer has reached the page cache: send it on to the disk now
    // rather than piling up dirty pages during a long recording.
    ::sync_file_range(fd_, off_t(offset), off_t(count), SYNC_FILE_RANGE_WRITE);
    return 0;
}

void SequenceFile::awaitAll()
{
    for (int32_t j = 0; j < bufferCount_; ++j)
        awaitSlot((writesIssued_ + j) % bufferCount_);
}

void SequenceFile::collectCompleted()
{
    for (int32_t j = 0; j < bufferCount_; ++j)
        awaitSlot(j, false);
}

int32_t SequenceFile::addData(const void* data, uint32_t length)
{
    if (!data || length == 0 || mode_ != kWriteMode || fd_ < 0 || writeError_ != 0)
        return -1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const uint64_t bufferIndex = bytesAdded_ / bufferSize_ % uint64_t(bufferCount_);
        const uint32_t fill = uint32_t(bytesAdded_ % bufferSize_);
        // A buffer written before is reused only after its write completed;
        // its write sits in the slot of the same index.
        if (fill == 0 && awaitSlot(int32_t(bufferIndex)) != 0)
            return -1;
        const uint32_t room = bufferSize_ - fill;
        const uint32_t take = std::min(room, length);
        std::memcpy(buffers_[bufferIndex].data() + fill, bytes, take);
        bytesAdded_ += take;
        bytes += take;
        length -= take;
        if (take == room) {
            if (writeAt(buffers_[bufferIndex].data(), bufferSize_, filePosition_) != 0)
                return -1;
            filePosition_ += bufferSize_;
        }
    }
    return 0;
}

int32_t SequenceFile::addFrame(int32_t picNr, const void* pixels)
{
    // A write that failed behind the caller leaves a gap that no later record
    // could be found behind: nothing more is taken.
    collectCompleted();
    if (writeError_ != 0 || mode_ != kWriteMode || fd_ < 0)
        return -1;
    const uint32_t imageBytes = getImageBytes();
    int32_t frameHeader[4] = {2, int32_t(imageBytes + kFrameHeaderBytes), picNr, framesWritten_};
    ++framesWritten_;
    lastPicNr_ = picNr;
    if (addData(frameHeader, sizeof frameHeader) != 0)
        return -1;
    return addData(pixels, imageBytes);
}

int32_t SequenceFile::readAt(void* buffer, uint32_t count, int64_t offset)
{
    if (!buffer || count == 0 || offset < 0 || fd_ < 0 || mode_ != kReadMode || count > uint32_t(INT32_MAX))
        return -1;
    const size_t got = preadFull(fd_, buffer, count, off_t(offset));
    if (got == 0)
        return -2;  // at or past the end of the file, or a failed read
    if (got == count)
        filePosition_ = offset + int64_t(count);
    return int32_t(got);
}

void SequenceFile::skipRecordsForTest(uint32_t records)
{
    // Stream offsets are file offsets: write what the current buffer holds,
    // then continue in the buffer that holds the new offset.
    awaitAll();
    const uint64_t bufferIndex = bytesAdded_ / bufferSize_ % uint64_t(bufferCount_);
    if (const uint32_t fill = uint32_t(bytesAdded_ % bufferSize_); fill > 0)
        pwriteFull(fd_, buffers_[bufferIndex].data(), fill, off_t(filePosition_));
    bytesAdded_ += uint64_t(records) * (getImageBytes() + uint64_t(kFrameHeaderBytes));
    framesWritten_ += int32_t(records);
    // Write number w comes from buffer w mod count and uses the slot of the same index.
    writesIssued_ = int32_t(bytesAdded_ / bufferSize_);
    const uint32_t fill = uint32_t(bytesAdded_ % bufferSize_);
    filePosition_ = int64_t(bytesAdded_ - fill);
    std::memset(buffers_[bytesAdded_ / bufferSize_ % uint64_t(bufferCount_)].data(), 0, fill);
}

int32_t SequenceFile::framesIntact() const
{
    const uint64_t recordBytes = uint64_t(getImageBytes()) + kFrameHeaderBytes;
    const uint64_t intact = std::min<uint64_t>(intactBytes_, bytesAdded_);
    if (intact < uint64_t(kHeaderBytes))
        return 0;
    return int32_t(std::min<uint64_t>(uint64_t(framesWritten_), (intact - kHeaderBytes) / recordBytes));
}

int32_t SequenceFile::finishWriting()
{
    const uint64_t bufferIndex = bytesAdded_ / bufferSize_ % uint64_t(bufferCount_);
    const uint32_t fill = uint32_t(bytesAdded_ % bufferSize_);
    // Only the filled part: the file ends with the last record.
    if (fill > 0 && writeError_ == 0)
        writeAt(buffers_[bufferIndex].data(), fill, filePosition_);
    // The final header is the last data to reach the first block.
    awaitAll();
    const bool regular = isRegularFile(fd_);
    int32_t frames = framesWritten_;
    int32_t lastPicNr = lastPicNr_;
    if (writeError_ != 0) {
        // The header counts the whole records before the first failure; the
        // picture number of the last of them is in its frame header.
        frames = framesIntact();
        lastPicNr = -1;
        if (frames > 0) {
            const uint64_t recordBytes = uint64_t(getImageBytes()) + kFrameHeaderBytes;
            int32_t picNr = 0;
            if (preadFull(fd_, &picNr, sizeof picNr, off_t(kHeaderBytes + uint64_t(frames - 1) * recordBytes + 8)) ==
                sizeof picNr)
                lastPicNr = picNr;
        }
        if (regular)
            (void)platform::limitedFtruncate(fd_, off_t(kHeaderBytes + uint64_t(frames) * (uint64_t(getImageBytes()) + kFrameHeaderBytes)));
    }
    header_[8] = frames;
    header_[9] = lastPicNr - frames + 1;
    errno = 0;
    const bool headerWritten = pwriteFull(fd_, header_, sizeof header_, 0) == sizeof header_;
    if (!headerWritten)
        noteFailure(errno, 0);
    else if (regular && ::fdatasync(fd_) != 0)
        noteFailure(errno, 0);
    if (writeError_ != 0) {
        const int32_t taken = framesWritten_;
        if (!headerWritten && removeIfStillOurs(name_, fd_))
            closeFailure_ = withCause("Failed to write the sequence file", writeError_) +
                            "; no header could be written, the file was removed (" + std::to_string(taken) +
                            " frames lost)";
        else if (!headerWritten)
            closeFailure_ = withCause("Failed to write the sequence file", writeError_) + "; no header could be written";
        else
            closeFailure_ = withCause("Failed to write the sequence file", writeError_) + "; it holds " +
                            std::to_string(frames) + " of the " + std::to_string(taken) + " frames";
        return -1;
    }
    if (removedWhileOpen(fd_)) {
        closeFailure_ = "The sequence file was removed (or its folder) while it was written; its " +
                        std::to_string(framesWritten_) + " frames are lost";
        return -1;
    }
    return 0;
}

int32_t SequenceFile::close()
{
    if (fd_ < 0)
        return 0;
    int32_t result = mode_ == kWriteMode ? finishWriting() : 0;
    if (::close(fd_) != 0 && result == 0 && mode_ == kWriteMode) {
        closeFailure_ = withCause("Failed to close the sequence file", errno);
        result = -1;
    }
    fd_ = -1;
    buffers_.clear();
    slots_.clear();
    slotActive_.clear();
    slotBytes_.clear();
    return result;
}

}  // namespace quon::imgstore
