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
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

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
ssize_t limitedWrite(int fd, const void* data, size_t count) noexcept;
ssize_t limitedPwrite(int fd, const void* data, size_t count, off_t offset) noexcept;

// ftruncate(2) and posix_fallocate(3) to a length past the limit answer
// EFBIG (ftruncate: -1 and errno; fallocate: the code) instead of signalling.
int limitedFtruncate(int fd, off_t length) noexcept;
int limitedFallocate(int fd, off_t offset, off_t length) noexcept;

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
bool streamMayGrow(FILE* stream, size_t count) noexcept;

}  // namespace quon::templates::platform
