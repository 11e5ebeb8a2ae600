#pragma once
// Compiled ahead of every source of the libraries that run in an
// application's process (cmake/QuonLimitedWriters.cmake passes it with
// -include, so no source can leave it out). A write, truncate or allocation
// that takes a regular file past the process's file-size limit makes the
// kernel send SIGXFSZ, which ends the program without a word, and a stream or
// descriptor closed or synced without looking at the result loses the news
// that the data never arrived. So here the raw writers do not compile; every
// write goes through FileSizeLimit.h, which asks the limit first and whose
// results cannot be dropped unseen. FileSizeLimit.cpp, the one place that
// calls the raw writers, is compiled with QUON_RAW_WRITERS_OF_THE_LIMIT
// (quon_limited_writers_exempt), which leaves this header empty; a source
// cannot define it itself, since this header comes before its first line.
//
//   poisoned           the names that must vanish entirely: any use, a call,
//                      a function pointer or a declaration, fails
//   unavailable        write(2) and splice(2), whose names our own methods and
//                      functions or the standard library's also bear
//                      (FileReplacement::write, std::list::splice): only the C
//                      function is refused
//   must be looked at  fsync and fdatasync: a result dropped without (void)
//                      fails (-Werror=unused-result)
//
// What a header that a source includes later declares is no longer read
// here, so the headers that declare the poisoned names come first.
#ifndef QUON_RAW_WRITERS_OF_THE_LIMIT
#include <aio.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>
#include <wchar.h>
#ifdef __cplusplus
#include <cstdio>
#include <cwchar>
#include <fstream>
#endif

// Raw writes, truncates and allocations of a descriptor (FileSizeLimit.h has
// limitedWrite, limitedPwrite, limitedWritev, limitedPwritev, limitedFtruncate,
// limitedFallocate, limitedAioWrite).
#pragma GCC poison pwrite pwrite64 writev pwritev pwritev64 pwritev2 pwritev64v2
#pragma GCC poison ftruncate ftruncate64 truncate truncate64 creat creat64
#pragma GCC poison fallocate fallocate64 posix_fallocate posix_fallocate64
#pragma GCC poison aio_write aio_write64 lio_listio lio_listio64
#pragma GCC poison sendfile sendfile64 copy_file_range
#pragma GCC poison dprintf vdprintf

// Streams (FileSizeLimit.h has openStream, limitedFwrite, limitedFputs,
// limitedFprintf, limitedPrintf, flushStream, closeStream). Messages to
// standard output and error are writes too: either may be a file at the limit.
#pragma GCC poison fopen fopen64 fdopen freopen freopen64 fclose fflush fcloseall
#pragma GCC poison fwrite fputs fputc putc putchar puts putw printf vprintf fprintf vfprintf
#pragma GCC poison fwrite_unlocked fputs_unlocked fputc_unlocked putc_unlocked putchar_unlocked fflush_unlocked
#pragma GCC poison fputws fputwc putwc putwchar fwprintf vfwprintf wprintf vwprintf
#pragma GCC poison fputws_unlocked fputwc_unlocked putwc_unlocked putwchar_unlocked
#pragma GCC poison perror psignal psiginfo

// The C++ streams that open a file for output or write standard output and
// error. <iostream> does not compile here. std::ifstream waits on a pipe's
// name and reads a device without end: FileOpen.h's PlainFileInput reads.
#ifdef __cplusplus
#pragma GCC poison ofstream wofstream basic_ofstream fstream wfstream basic_fstream filebuf wfilebuf basic_filebuf
#pragma GCC poison ifstream wifstream basic_ifstream
#pragma GCC poison cout wcout cerr wcerr clog wclog
#endif

// The system calls of these writers by number.
#undef SYS_write
#undef SYS_pwrite64
#undef SYS_writev
#undef SYS_pwritev
#undef SYS_pwritev2
#undef SYS_ftruncate
#undef SYS_truncate
#undef SYS_creat
#undef SYS_fallocate
#undef SYS_sendfile
#undef SYS_copy_file_range
#undef SYS_splice
#undef SYS_io_submit
#undef SYS_io_uring_enter
#undef __NR_write
#undef __NR_pwrite64
#undef __NR_writev
#undef __NR_pwritev
#undef __NR_pwritev2
#undef __NR_ftruncate
#undef __NR_truncate
#undef __NR_creat
#undef __NR_fallocate
#undef __NR_sendfile
#undef __NR_copy_file_range
#undef __NR_splice
#undef __NR_io_submit
#undef __NR_io_uring_enter
#pragma GCC poison SYS_write SYS_pwrite64 SYS_writev SYS_pwritev SYS_pwritev2 SYS_ftruncate SYS_truncate SYS_creat
#pragma GCC poison SYS_fallocate SYS_sendfile SYS_copy_file_range SYS_splice SYS_io_submit SYS_io_uring_enter
#pragma GCC poison __NR_write __NR_pwrite64 __NR_writev __NR_pwritev __NR_pwritev2 __NR_ftruncate __NR_truncate
#pragma GCC poison __NR_creat __NR_fallocate __NR_sendfile __NR_copy_file_range __NR_splice __NR_io_submit
#pragma GCC poison __NR_io_uring_enter

#ifdef __cplusplus
extern "C" ssize_t write(int, const void*, size_t)
    __attribute__((__unavailable__("a write past the file-size limit ends the process: use limitedWrite (FileSizeLimit.h)")));
extern "C" ssize_t splice(int, __off64_t*, int, __off64_t*, size_t, unsigned int)
    __attribute__((__unavailable__("a write past the file-size limit ends the process")));
extern "C" [[nodiscard]] int fsync(int);
extern "C" [[nodiscard]] int fdatasync(int);
#else
extern ssize_t write(int, const void*, size_t)
    __attribute__((__unavailable__("a write past the file-size limit ends the process: use limitedWrite (FileSizeLimit.h)")));
extern ssize_t splice(int, __off64_t*, int, __off64_t*, size_t, unsigned int)
    __attribute__((__unavailable__("a write past the file-size limit ends the process")));
extern int fsync(int) __attribute__((__warn_unused_result__));
extern int fdatasync(int) __attribute__((__warn_unused_result__));
#endif
#endif  // QUON_RAW_WRITERS_OF_THE_LIMIT

// The raw openings of a name: a pipe's open waits for a writer, and a device
// or a /proc file reads as no file does. FileOpen.h opens every file;
// FileOpen.cpp, the one place that calls these, is compiled with
// QUON_RAW_OPENINGS (quon_raw_openings_exempt).
#ifndef QUON_RAW_OPENINGS
#include <fcntl.h>
#ifdef __cplusplus
extern "C" {
#endif
extern int open(const char*, int, ...)
    __attribute__((__unavailable__("a pipe's open waits without end: open through FileOpen.h")));
extern int open64(const char*, int, ...)
    __attribute__((__unavailable__("a pipe's open waits without end: open through FileOpen.h")));
extern int openat(int, const char*, int, ...)
    __attribute__((__unavailable__("a pipe's open waits without end: open through FileOpen.h")));
extern int openat64(int, const char*, int, ...)
    __attribute__((__unavailable__("a pipe's open waits without end: open through FileOpen.h")));
#ifdef __cplusplus
}
#endif
#endif  // QUON_RAW_OPENINGS

// Memory that another process sees holds only what SharedBlock<T> lets
// through (ProcessShared.h): NamedSharedBlock.cpp alone maps it, and memory
// of this process alone comes from PrivateMapping.h. Both are compiled with
// QUON_RAW_MAPPINGS (quon_raw_mappings_exempt); elsewhere no call can map
// memory, shared or not.
#ifndef QUON_RAW_MAPPINGS
#include <sys/mman.h>
#include <sys/shm.h>
#pragma GCC poison mmap mmap64 shm_open memfd_create shmat shmget
#endif  // QUON_RAW_MAPPINGS
