/*
 * Holds writes and length changes to the process's file size limit, so that going past it shows as
 * EFBIG instead of the SIGXFSZ signal, which ends a process by default. Calls on descriptors ask
 * how many bytes fit at their offset and shorten the write to that, while calls on streams pass
 * the whole text or none of it. The limit is read afresh at each check. Reading streams with a
 * bound on what they read are opened here too, through callbacks that own the descriptor.
 */
#include "FileSizeLimit.h"

#include "FileOpen.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quon::templates::platform {

uint64_t fileSizeLimit() noexcept
{
    // UINT64_MAX stands for no limit, also where the limit cannot be read; the callers then skip
    // their checks.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return static_cast<uint64_t>(limit.rlim_cur);
}

namespace {

bool isRegularFile(int fd) noexcept
{
    struct stat info{};
    // A descriptor that fstat refuses counts as not regular, so the real call goes ahead and
    // reports its own error.
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// The offset the next write(2) of `fd` writes at.
bool writePosition(int fd, uint64_t& offset) noexcept
{
    const int flags = ::fcntl(fd, F_GETFL);
    // An appending write lands at the file's end whatever the offset, so the end is what counts;
    // measuring it moves the descriptor's offset there. A pipe has no position, and its writes go
    // on unmeasured.
    const off_t position = (flags >= 0 && (flags & O_APPEND)) ? ::lseek(fd, 0, SEEK_END) : ::lseek(fd, 0, SEEK_CUR);
    if (position < 0)
        return false;
    offset = static_cast<uint64_t>(position);
    return true;
}

}  // namespace

// With a limit of 1000, 50 bytes at offset 990 give 10, and at offset 1000 give 0 with EFBIG. A
// count of 0 also gives 0 but leaves errno alone, so callers that read 0 as a failure rule out an
// empty write first.
size_t bytesWithinFileSizeLimit(int fd, uint64_t offset, size_t count) noexcept
{
    const uint64_t limit = fileSizeLimit();
    if (limit == UINT64_MAX || count == 0 || !isRegularFile(fd))
        return count;
    if (offset >= limit) {
        errno = EFBIG;
        return 0;
    }
    // The offset is below the limit here, so the difference cannot wrap, while offset + count
    // could.
    return limit - offset < count ? static_cast<size_t>(limit - offset) : count;
}

// May write less than asked, as write(2) may: the caller goes on from the returned count, and the
// call that starts at the limit gets -1.
ssize_t limitedWrite(int fd, const void* data, size_t count) noexcept
{
    if (fileSizeLimit() != UINT64_MAX && count != 0) {
        uint64_t offset = 0;
        if (writePosition(fd, offset)) {
            count = bytesWithinFileSizeLimit(fd, offset, count);
            if (count == 0)
                return -1;  // errno EFBIG
        }
    }
    return ::write(fd, data, count);
}

ssize_t limitedPwrite(int fd, const void* data, size_t count, off_t offset) noexcept
{
    // A negative offset skips the check, as the cast would make it a huge one; pwrite refuses it
    // itself.
    if (offset >= 0 && count != 0) {
        count = bytesWithinFileSizeLimit(fd, static_cast<uint64_t>(offset), count);
        if (count == 0)
            return -1;
    }
    return ::pwrite(fd, data, count, offset);
}

namespace {

size_t piecesLength(const iovec* pieces, int count) noexcept
{
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += pieces[i].iov_len;
    return total;
}

}  // namespace

ssize_t limitedWritev(int fd, const iovec* pieces, int count) noexcept
{
    uint64_t position = 0;
    if (count > 0 && fileSizeLimit() != UINT64_MAX && writePosition(fd, position)) {
        const size_t total = piecesLength(pieces, count);
        // When the pieces do not all fit, only the first is written, itself cut at the limit. With
        // a limit of 100, position 90 and pieces of 4 and 20 bytes, 4 bytes go out; a further call
        // with the second piece writes 6.
        if (bytesWithinFileSizeLimit(fd, position, total) < total)
            return limitedWrite(fd, pieces[0].iov_base, pieces[0].iov_len);
    }
    return ::writev(fd, pieces, count);
}

ssize_t limitedPwritev(int fd, const iovec* pieces, int count, off_t offset) noexcept
{
    if (count > 0 && offset >= 0 && fileSizeLimit() != UINT64_MAX) {
        const size_t total = piecesLength(pieces, count);
        if (bytesWithinFileSizeLimit(fd, static_cast<uint64_t>(offset), total) < total)
            return limitedPwrite(fd, pieces[0].iov_base, pieces[0].iov_len, offset);
    }
    return ::pwritev(fd, pieces, count, offset);
}

int limitedAioWrite(aiocb* request) noexcept
{
    if (request->aio_offset >= 0 && request->aio_nbytes != 0) {
        const size_t allowed = bytesWithinFileSizeLimit(request->aio_fildes, static_cast<uint64_t>(request->aio_offset),
                                                        request->aio_nbytes);
        if (allowed == 0)
            return -1;  // errno EFBIG
        // The shorter length stays in the caller's request, so a caller that needs the full length
        // must keep it elsewhere.
        request->aio_nbytes = allowed;
    }
    return ::aio_write(request);
}

namespace {

// The kernel signals when a file would grow to more than the limit.
bool lengthAllowed(int fd, off_t length) noexcept
{
    const uint64_t limit = fileSizeLimit();
    // A length equal to the limit is allowed. The fstat comes last, so it is spent only on a
    // length over the limit.
    return length < 0 || limit == UINT64_MAX || static_cast<uint64_t>(length) <= limit || !isRegularFile(fd);
}

}  // namespace

int limitedFtruncate(int fd, off_t length) noexcept
{
    if (!lengthAllowed(fd, length)) {
        errno = EFBIG;
        return -1;
    }
    return ::ftruncate(fd, length);
}

// Returns the error number, as posix_fallocate does, and does not report through errno.
int limitedFallocate(int fd, off_t offset, off_t length) noexcept
{
    // The sum is formed only where it cannot overflow; other arguments go to posix_fallocate,
    // which judges them.
    if (offset >= 0 && length >= 0 && offset <= INT64_MAX - length && !lengthAllowed(fd, offset + length))
        return EFBIG;
    return ::posix_fallocate(fd, offset, length);
}

int limitedReserve(int fd, off_t offset, off_t length) noexcept
{
    // A length of zero has nothing to reserve and succeeds here, since fallocate itself refuses
    // it.
    if (offset < 0 || length <= 0 || offset > INT64_MAX - length)
        return length == 0 ? 0 : EINVAL;
    if (!isRegularFile(fd))
        return EOPNOTSUPP;
    if (!lengthAllowed(fd, offset + length))
        return EFBIG;
    // Blocks past the end are reserved, the length stays: a failure part way
    // leaves the file's bytes as they were.
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length) == 0)
        return 0;
    const int error = errno;
    // The arguments were checked above, so both errors are passed on as the one answer for a file
    // that cannot be reserved this way.
    return error == ENOSYS || error == EINVAL ? EOPNOTSUPP : error;
}

// True means go ahead, also where the room cannot be measured; false comes with EFBIG, before any
// of the new text enters the stream.
bool streamMayGrow(FILE* stream, size_t count) noexcept
{
    if (count == 0 || fileSizeLimit() == UINT64_MAX)
        return true;
    const int fd = ::fileno(stream);
    // A stream without a descriptor, such as one in memory, has no file to limit.
    if (fd < 0)
        return true;
    uint64_t offset = 0;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_APPEND)) {
        // An appending stream writes at the file's end, wherever ftell says:
        // pass on what it holds, then measure the file.
        struct stat info{};
        if (std::fflush(stream) != 0 || ::fstat(fd, &info) != 0)
            return true;  // the failure shows at the caller's own write
        offset = static_cast<uint64_t>(info.st_size);
    } else {
        // ftell counts bytes still in the buffer: with 60 written and 30 buffered it says 90,
        // which is where the next text will land.
        const long position = std::ftell(stream);
        if (position < 0)
            return true;  // no position: a pipe or the like, which has no limit
        offset = static_cast<uint64_t>(position);
    }
    if (bytesWithinFileSizeLimit(fd, offset, count) == count)
        return true;
    // Set here as well, because a text that fits in part gets a shorter count without an errno.
    errno = EFBIG;
    return false;
}

FILE* openStream(const char* path, StreamMode mode) noexcept { return std::fopen(path, mode.text()); }

namespace {

// A reading stream's descriptor, read within its bound.
struct BoundedSource {
    int fd;
    ReadBound bound;
    // Position and flag live here so that they last from one read callback to the next.
    off_t at = 0;
    bool past = false;
};

ssize_t readBounded(void* cookie, char* bytes, size_t count)
{
    auto* source = static_cast<BoundedSource*>(cookie);
    const ssize_t got = readWithinBound(source->fd, bytes, count, source->at, source->bound, source->past);
    if (got > 0)
        source->at += got;
    return got;
}

int seekBounded(void* cookie, off64_t* offset, int whence)
{
    auto* source = static_cast<BoundedSource*>(cookie);
    const off_t at = ::lseek(source->fd, static_cast<off_t>(*offset), whence);
    if (at < 0)
        return -1;
    // The position must follow the seek, since the next read is handed this one; the stream
    // library expects the new position in the offset too.
    source->at = at;
    *offset = at;
    return 0;
}

int closeBounded(void* cookie)
{
    auto* source = static_cast<BoundedSource*>(cookie);
    const int closed = ::close(source->fd);
    // fclose ends here: the stream owns both the descriptor and this object, and neither may be
    // used afterwards.
    delete source;
    return closed;
}

}  // namespace

FILE* openReadStream(const char* path, const ReadBound& bound, ReadStreamMode, NotPlain* kind) noexcept
{
    if (kind)
        *kind = NotPlain::none;
    const int fd = openPlainFile(path, bound, kind);
    if (fd < 0)
        return nullptr;
    auto* source = new (std::nothrow) BoundedSource{fd, bound};
    // The empty second slot is the write callback: this stream only reads.
    FILE* stream = source ? ::fopencookie(source, "r", {&readBounded, nullptr, &seekBounded, &closeBounded}) : nullptr;
    if (!stream) {
        // The cause is kept before close and delete can change errno. No stream exists to run the
        // close callback, so both are released here.
        const int refused = source ? errno : ENOMEM;
        ::close(fd);
        delete source;
        errno = refused;
    }
    return stream;
}

size_t limitedFwrite(const void* data, size_t size, size_t count, FILE* stream) noexcept
{
    // A product that wrapped would pass the limit check as a small size.
    if (size != 0 && count > SIZE_MAX / size) {
        errno = EOVERFLOW;
        return 0;
    }
    if (!streamMayGrow(stream, size * count))
        return 0;
    return std::fwrite(data, size, count, stream);
}

int limitedFputs(const char* text, FILE* stream) noexcept
{
    if (!streamMayGrow(stream, std::strlen(text)))
        return EOF;
    return std::fputs(text, stream);
}

namespace {

// vfprintf of a text measured first, so that the limit is asked for its length.
int limitedVfprintf(FILE* stream, const char* format, va_list arguments) noexcept
{
    va_list measuring;
    // Measuring uses up an argument list, so it works on a copy and the original is left for the
    // real print.
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length < 0)
        return length;
    if (!streamMayGrow(stream, static_cast<size_t>(length)))
        return -1;
    return std::vfprintf(stream, format, arguments);
}

}  // namespace

int limitedFprintf(FILE* stream, const char* format, ...) noexcept
{
    va_list arguments;
    va_start(arguments, format);
    // A text that does not fit gives -1, and none of it is printed.
    const int written = limitedVfprintf(stream, format, arguments);
    va_end(arguments);
    return written;
}

int limitedPrintf(const char* format, ...) noexcept
{
    va_list arguments;
    va_start(arguments, format);
    const int written = limitedVfprintf(stdout, format, arguments);
    va_end(arguments);
    return written;
}

int flushStream(FILE* stream) noexcept { return std::fflush(stream); }

int closeStream(FILE* stream) noexcept { return std::fclose(stream); }

}  // namespace quon::templates::platform
