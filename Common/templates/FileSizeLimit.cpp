#include "FileSizeLimit.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quon::templates::platform {

uint64_t fileSizeLimit() noexcept
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return static_cast<uint64_t>(limit.rlim_cur);
}

namespace {

bool isRegularFile(int fd) noexcept
{
    struct stat info{};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// The offset the next write(2) of `fd` writes at.
bool writePosition(int fd, uint64_t& offset) noexcept
{
    const int flags = ::fcntl(fd, F_GETFL);
    const off_t position = (flags >= 0 && (flags & O_APPEND)) ? ::lseek(fd, 0, SEEK_END) : ::lseek(fd, 0, SEEK_CUR);
    if (position < 0)
        return false;
    offset = static_cast<uint64_t>(position);
    return true;
}

}  // namespace

size_t bytesWithinFileSizeLimit(int fd, uint64_t offset, size_t count) noexcept
{
    const uint64_t limit = fileSizeLimit();
    if (limit == UINT64_MAX || count == 0 || !isRegularFile(fd))
        return count;
    if (offset >= limit) {
        errno = EFBIG;
        return 0;
    }
    return limit - offset < count ? static_cast<size_t>(limit - offset) : count;
}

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
    if (offset >= 0 && count != 0) {
        count = bytesWithinFileSizeLimit(fd, static_cast<uint64_t>(offset), count);
        if (count == 0)
            return -1;
    }
    return ::pwrite(fd, data, count, offset);
}

namespace {

// The kernel signals when a file would grow to more than the limit.
bool lengthAllowed(int fd, off_t length) noexcept
{
    const uint64_t limit = fileSizeLimit();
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

int limitedFallocate(int fd, off_t offset, off_t length) noexcept
{
    if (offset >= 0 && length >= 0 && offset <= INT64_MAX - length && !lengthAllowed(fd, offset + length))
        return EFBIG;
    return ::posix_fallocate(fd, offset, length);
}

int limitedReserve(int fd, off_t offset, off_t length) noexcept
{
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
    return error == ENOSYS || error == EINVAL ? EOPNOTSUPP : error;
}

bool streamMayGrow(FILE* stream, size_t count) noexcept
{
    if (count == 0 || fileSizeLimit() == UINT64_MAX)
        return true;
    const int fd = ::fileno(stream);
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
        const long position = std::ftell(stream);
        if (position < 0)
            return true;  // no position: a pipe or the like, which has no limit
        offset = static_cast<uint64_t>(position);
    }
    if (bytesWithinFileSizeLimit(fd, offset, count) == count)
        return true;
    errno = EFBIG;
    return false;
}

}  // namespace quon::templates::platform
