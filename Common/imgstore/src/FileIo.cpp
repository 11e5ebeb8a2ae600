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
        if (pieces[first].iov_len == 0) {
            ++first;
            continue;
        }
        int batch = int(std::min<size_t>(pieces.size() - first, IOV_MAX));
        ssize_t n = op(&pieces[first], batch, total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += size_t(n);
        size_t left = size_t(n);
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

namespace {

size_t piecesLength(const iovec* pieces, int count)
{
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += pieces[i].iov_len;
    return total;
}

// A vectored write that the limit would cut writes its first piece alone
// (cut by the limit); the pieces after it then meet EFBIG.
ssize_t limitedWritev(int fd, const iovec* pieces, int count, const off_t* at)
{
    if (platform::fileSizeLimit() != UINT64_MAX) {
        const off_t position = at ? *at : ::lseek(fd, 0, SEEK_CUR);
        const size_t total = piecesLength(pieces, count);
        if (position >= 0 && platform::bytesWithinFileSizeLimit(fd, uint64_t(position), total) < total)
            return at ? platform::limitedPwrite(fd, pieces[0].iov_base, pieces[0].iov_len, *at)
                      : platform::limitedWrite(fd, pieces[0].iov_base, pieces[0].iov_len);
    }
    return at ? ::pwritev(fd, pieces, count, *at) : ::writev(fd, pieces, count);
}

}  // namespace

size_t writevFull(int fd, std::vector<iovec>& pieces)
{
    return vectoredAll(pieces, [&](iovec* v, int n, size_t) { return limitedWritev(fd, v, n, nullptr); });
}

size_t pwritevFull(int fd, std::vector<iovec>& pieces, off_t offset)
{
    return vectoredAll(pieces, [&](iovec* v, int n, size_t done) {
        const off_t at = offset + off_t(done);
        return limitedWritev(fd, v, n, &at);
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
    fd_ = -1;
    return ::close(fd) == 0;
}

}  // namespace quon::imgstore
