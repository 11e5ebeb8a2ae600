#pragma once
// The process's file-size limit (RLIMIT_FSIZE, `ulimit -f`). A write, a
// truncate or an allocation that would take a regular file past it makes the
// kernel send SIGXFSZ, whose default action ends the process without a word.
// A library must leave the process's signal dispositions alone, so every
// writer asks here first and fails the step as the kernel would, with EFBIG,
// before the kernel signals. The limit is read at each call: a program may
// change it while it runs.
//
// Only regular files have the limit; a device, a pipe or a socket is written
// as it is. Thread guarantees: reentrant.
//
// In the libraries this is the only way to write: LimitedWritersOnly.h keeps
// the raw writers from compiling there. A result here cannot be dropped
// unseen; one dropped on purpose says so with (void).
#include <aio.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>
#include <sys/uio.h>

namespace quon::templates::platform {

// The limit in bytes, or UINT64_MAX for none.
uint64_t fileSizeLimit() noexcept;

// How many of `count` bytes may be written at `offset` of the file `fd`
// without the signal: `count` for no limit or no regular file, fewer where the
// limit cuts the write, 0 (errno EFBIG) when none may.
size_t bytesWithinFileSizeLimit(int fd, uint64_t offset, size_t count) noexcept;

// write(2) and pwrite(2) that answer -1 with errno EFBIG where the kernel
// would signal; a write that the limit cuts is written short, as the kernel
// does. A file opened with O_APPEND is written at its end.
[[nodiscard]] ssize_t limitedWrite(int fd, const void* data, size_t count) noexcept;
[[nodiscard]] ssize_t limitedPwrite(int fd, const void* data, size_t count, off_t offset) noexcept;

// writev(2) and pwritev(2): a vectored write that the limit would cut writes
// its first piece alone (cut by the limit); the pieces after it then meet
// EFBIG.
[[nodiscard]] ssize_t limitedWritev(int fd, const iovec* pieces, int count) noexcept;
[[nodiscard]] ssize_t limitedPwritev(int fd, const iovec* pieces, int count, off_t offset) noexcept;

// aio_write(3) of the request's bytes cut to what the limit leaves at its
// offset; -1 with errno EFBIG, and nothing queued, when none may be written.
[[nodiscard]] int limitedAioWrite(aiocb* request) noexcept;

// ftruncate(2) and posix_fallocate(3) to a length past the limit answer
// EFBIG (ftruncate: -1 and errno; fallocate: the code) instead of signalling.
[[nodiscard]] int limitedFtruncate(int fd, off_t length) noexcept;
[[nodiscard]] int limitedFallocate(int fd, off_t offset, off_t length) noexcept;

// Reserves the disk blocks of [offset, offset + length) of a regular file
// without changing its length or a byte of it, so that writes there cannot
// meet a full disk. Answers 0, EFBIG past the limit (asked first), the
// kernel's code (ENOSPC, EDQUOT, ...), or EOPNOTSUPP where the file system
// or the file cannot reserve (then nothing is reserved).
int limitedReserve(int fd, off_t offset, off_t length) noexcept;

// For a stdio writer: true when `count` more bytes at the stream's position
// stay within the limit; false with errno EFBIG when they would not (the
// caller then writes nothing and reports the failure). Asked before every
// fwrite/fputs/fprintf of a file, since stdio passes the bytes on later.
[[nodiscard]] bool streamMayGrow(FILE* stream, size_t count) noexcept;

// The mode of openStream: fopen's letters for writing, given as a literal
// and checked as the source compiles (a mode held in a variable does not
// compile, nor does one that reads: openReadStream states the file's bound).
class StreamMode {
public:
    consteval StreamMode(const char* text) : text_(text)
    {
        if (text[0] != 'w' && text[0] != 'a')
            throw "a stream's mode begins with w or a; one that reads is openReadStream's";
        for (const char* letter = text + 1; *letter; ++letter)
            if (*letter != 'b' && *letter != 'e' && *letter != 'x' && *letter != '+')
                throw "a stream's mode goes on with b, e, x or +";
    }
    const char* text() const noexcept { return text_; }

private:
    const char* text_;
};

// The mode of openReadStream: "r" with b or e.
class ReadStreamMode {
public:
    consteval ReadStreamMode(const char* text) : text_(text)
    {
        if (text[0] != 'r')
            throw "a reading stream's mode begins with r";
        for (const char* letter = text + 1; *letter; ++letter)
            if (*letter != 'b' && *letter != 'e')
                throw "a reading stream's mode goes on with b or e";
    }
    const char* text() const noexcept { return text_; }

private:
    const char* text_;
};

// fopen(3) for writing; the stream is written with the writers below.
[[nodiscard]] FILE* openStream(const char* path, StreamMode mode) noexcept;

// fopen(3) for reading, of a plain file within `bound` (FileOpen.h's
// openPlainFile): a pipe (whose open waits for a writer), a device
// (/dev/zero reads without end), a folder, a socket, a /proc file or a file
// past its bound is refused without waiting, with errno EINVAL (EISDIR for a
// folder, EFBIG past the bound), and `kind`, when given, names it. Reads stop
// at the bound: a file that grows past it while read meets a read error
// (ferror, errno EFBIG; FileOpen.h's refusedFileText with tooLarge words it).
struct ReadBound;
enum class NotPlain;
[[nodiscard]] FILE* openReadStream(const char* path, const ReadBound& bound, ReadStreamMode mode,
                                   NotPlain* kind = nullptr) noexcept;

// fwrite, fputs, fprintf and printf that write nothing, and answer as those
// do on a failure (0 items, EOF, -1) with errno EFBIG, when the text would
// take the stream's file past the limit (streamMayGrow). Standard output and
// error are streams like any other: either may be a file at the limit.
[[nodiscard]] size_t limitedFwrite(const void* data, size_t size, size_t count, FILE* stream) noexcept;
[[nodiscard]] int limitedFputs(const char* text, FILE* stream) noexcept;
[[nodiscard]] int limitedFprintf(FILE* stream, const char* format, ...) noexcept
    __attribute__((__format__(__printf__, 2, 3)));
[[nodiscard]] int limitedPrintf(const char* format, ...) noexcept __attribute__((__format__(__printf__, 1, 2)));

// fflush and fclose, whose results tell whether the buffered bytes arrived.
[[nodiscard]] int flushStream(FILE* stream) noexcept;
[[nodiscard]] int closeStream(FILE* stream) noexcept;

}  // namespace quon::templates::platform
