#pragma once
// Whole-transfer helpers over POSIX descriptors (partial transfers and EINTR
// retried). They return the bytes moved; fewer than asked means end of file
// or an error (errno tells which).
#include "FileSizeLimit.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <sys/uio.h>
#include <vector>

namespace quon::imgstore {

// Every write of a file asks the process's file-size limit here first.
namespace platform = quon::templates::platform;

size_t readFull(int fd, void* buffer, size_t count);
size_t preadFull(int fd, void* buffer, size_t count, off_t offset);
size_t writeFull(int fd, const void* buffer, size_t count);
size_t pwriteFull(int fd, const void* buffer, size_t count, off_t offset);
// Writes the pieces in order (any number of them; batched by IOV_MAX).
size_t writevFull(int fd, std::vector<iovec>& pieces);
// Same at an offset.
size_t pwritevFull(int fd, std::vector<iovec>& pieces, off_t offset);
// Reads into the pieces in order.
size_t readvFull(int fd, std::vector<iovec>& pieces);
// Length of an open file, or -1.
int64_t fileLength(int fd);

// Closes on scope exit unless released.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Takes ownership of another descriptor, closing the one held.
    void reset(int fd)
    {
        close();
        fd_ = fd;
    }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; false (errno set) when the close reported an error.
    bool close();

private:
    int fd_;
};

inline uint32_t readLe32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t readLe16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
inline void writeLe32(unsigned char* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void writeLe16(unsigned char* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

}  // namespace quon::imgstore
