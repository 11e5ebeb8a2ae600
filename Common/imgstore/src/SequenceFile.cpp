#include "SequenceFile.h"

#include "FileIo.h"
#include "PixelOps.h"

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
    if (name.empty() || bufferCount <= 0 || int32_t(bufferSize) <= 0 || fd_ >= 0)
        return -1;
    bufferSize_ = bufferSize;
    mode_ = mode;
    filePosition_ = 0;
    // No other opener, not even a reader: an exclusive lock taken before a
    // created file is emptied, so that a file in use is never truncated.
    const bool writing = mode == kWriteMode;
    FileDescriptor fd(::open(name.c_str(), writing ? (O_RDWR | O_CREAT | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC), 0644));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return -1;
    if (writing && ::ftruncate(fd.get(), 0) != 0)
        return -1;
    // Reading never uses the write ring.
    std::vector<WriteBuffer> buffers(writing ? size_t(bufferCount) : 0);
    for (auto& buffer : buffers)
        if (!buffer.allocate(bufferSize))
            return -1;
    buffers_ = std::move(buffers);
    slots_.assign(size_t(bufferCount), aiocb{});
    slotActive_.assign(size_t(bufferCount), false);
    slotBytes_.assign(size_t(bufferCount), 0);
    bufferCount_ = bufferCount;
    fd_ = fd.release();
    return 0;
}

int32_t SequenceFile::writeAt(const void* buffer, uint32_t count, int64_t offset)
{
    if (!buffer || count == 0)
        return -1;
    const int32_t slot = writesIssued_ % bufferCount_;
    if (slotActive_[size_t(slot)] && awaitSlot(slot) != 0)
        return -1;
    aiocb& request = slots_[size_t(slot)];
    request = aiocb{};
    request.aio_fildes = fd_;
    request.aio_buf = const_cast<void*>(buffer);
    request.aio_nbytes = count;
    request.aio_offset = offset;
    request.aio_sigevent.sigev_notify = SIGEV_NONE;
    if (::aio_write(&request) != 0)
        return -1;
    slotActive_[size_t(slot)] = true;
    slotBytes_[size_t(slot)] = int32_t(count);
    ++writesIssued_;
    return 0;
}

int32_t SequenceFile::awaitSlot(int32_t slot)
{
    if (!slotActive_[size_t(slot)])
        return 0;
    aiocb& request = slots_[size_t(slot)];
    const aiocb* list[1] = {&request};
    int status;
    while ((status = ::aio_error(&request)) == EINPROGRESS)
        ::aio_suspend(list, 1, nullptr);
    const ssize_t written = ::aio_return(&request);
    slotActive_[size_t(slot)] = false;
    if (status != 0 || written != slotBytes_[size_t(slot)])
        return -1;
    // The buffer has reached the page cache: send it on to the disk now
    // rather than piling up dirty pages during a long recording.
    ::sync_file_range(fd_, request.aio_offset, off_t(written), SYNC_FILE_RANGE_WRITE);
    return 0;
}

void SequenceFile::awaitAll()
{
    for (int32_t j = 0; j < bufferCount_; ++j)
        awaitSlot((writesIssued_ + j) % bufferCount_);
}

int32_t SequenceFile::addData(const void* data, uint32_t length)
{
    if (!data || length == 0 || mode_ != kWriteMode || fd_ < 0)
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

void SequenceFile::close()
{
    if (fd_ < 0)
        return;
    if (mode_ == kWriteMode) {
        const uint64_t bufferIndex = bytesAdded_ / bufferSize_ % uint64_t(bufferCount_);
        const uint32_t fill = uint32_t(bytesAdded_ % bufferSize_);
        // Only the filled part: the file ends with the last record.
        if (fill > 0)
            writeAt(buffers_[bufferIndex].data(), fill, filePosition_);
        header_[8] = framesWritten_;
        header_[9] = lastPicNr_ - framesWritten_ + 1;
        // The final header is the last data to reach the first block.
        awaitAll();
        pwriteFull(fd_, header_, sizeof header_, 0);
        ::fdatasync(fd_);
    }
    ::close(fd_);
    fd_ = -1;
    buffers_.clear();
    slots_.clear();
    slotActive_.clear();
    slotBytes_.clear();
}

}  // namespace quon::imgstore
