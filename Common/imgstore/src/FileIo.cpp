/*
 * Carries whole buffers or lists of pieces over a descriptor, going on after partial transfers and
 * interrupts until all is moved, the file ends or an error occurs. transferAll() serves single
 * buffers and vectoredAll() piece lists; the public functions supply the system call as a lambda,
 * which gets the bytes done so far to advance its pointer or offset. Callers detect failure by
 * comparing the returned count with the one they wanted.
 */
#include "FileIo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace quon::imgstore {
namespace {

template <typename Op>
size_t transferAll(size_t count, Op op)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = op(done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero leaves errno untouched, so a caller that wants to tell the end of a file from an
        // error clears errno beforehand.
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return done;
}

// Runs a vectored transfer to its end, advancing over pieces already moved.
template <typename Op>
size_t vectoredAll(std::vector<iovec>& pieces, Op op)
{
    size_t total = 0;
    size_t first = 0;
    while (first < pieces.size()) {
        // A batch of empty pieces alone would transfer 0 bytes and be taken for the end.
        if (pieces[first].iov_len == 0) {
            ++first;
            continue;
        }
        // The system refuses a call with more than IOV_MAX pieces.
        int batch = int(std::min<size_t>(pieces.size() - first, IOV_MAX));
        ssize_t n = op(&pieces[first], batch, total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += size_t(n);
        size_t left = size_t(n);
        // With pieces of 10 and 4 bytes and 12 moved, the first is used up and the second advances
        // by 2, with 2 left. This alters the caller's vector, so its lengths are of no use
        // afterwards.
        while (left > 0 && first < pieces.size()) {
            size_t take = std::min(left, pieces[first].iov_len);
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + take;
            pieces[first].iov_len -= take;
            left -= take;
            if (pieces[first].iov_len == 0)
                ++first;
        }
    }
    return total;
}

}  // namespace

size_t readFull(int fd, void* buffer, size_t count)
{
    return transferAll(count, [&](size_t done) { return ::read(fd, static_cast<char*>(buffer) + done, count - done); });
}

size_t preadFull(int fd, void* buffer, size_t count, off_t offset)
{
    return transferAll(count, [&](size_t done) {
        return ::pread(fd, static_cast<char*>(buffer) + done, count - done, offset + off_t(done));
    });
}

// Every write asks the file-size limit first (FileSizeLimit.h): past it the
// write fails with EFBIG instead of the kernel's SIGXFSZ.
size_t writeFull(int fd, const void* buffer, size_t count)
{
    return transferAll(count, [&](size_t done) {
        return platform::limitedWrite(fd, static_cast<const char*>(buffer) + done, count - done);
    });
}

size_t pwriteFull(int fd, const void* buffer, size_t count, off_t offset)
{
    return transferAll(count, [&](size_t done) {
        return platform::limitedPwrite(fd, static_cast<const char*>(buffer) + done, count - done,
                                       offset + off_t(done));
    });
}

size_t writevFull(int fd, std::vector<iovec>& pieces)
{
    return vectoredAll(pieces, [&](iovec* v, int n, size_t) { return platform::limitedWritev(fd, v, n); });
}

size_t pwritevFull(int fd, std::vector<iovec>& pieces, off_t offset)
{
    return vectoredAll(pieces, [&](iovec* v, int n, size_t done) {
        const off_t at = offset + off_t(done);
        return platform::limitedPwritev(fd, v, n, at);
    });
}

size_t readvFull(int fd, std::vector<iovec>& pieces)
{
    return vectoredAll(pieces, [&](iovec* v, int n, size_t) { return ::readv(fd, v, n); });
}

int64_t fileLength(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    return int64_t(st.st_size);
}

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool FileDescriptor::close()
{
    if (fd_ < 0)
        return true;
    int fd = fd_;
    // Cleared before the close, even if that fails, so the destructor cannot close a number that
    // may by then belong to another file.
    fd_ = -1;
    return ::close(fd) == 0;
}

}  // namespace quon::imgstore
