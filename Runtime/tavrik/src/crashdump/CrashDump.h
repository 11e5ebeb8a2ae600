#pragma once
// The crash dump on request: for support, an application makes the runtime
// write an ELF core file of its own running process (`gdb <program> <file>`
// opens it at the calling thread's stack) and carries on.
//
// The dump is taken inside the handler of an integer division by zero that the
// runtime provokes under its fault guard, so it holds a real signal context of
// the calling thread. Status lines go to standard output: "QuonRtDump
// created.", "QuonRtDump failed. Error: <errno> " or "CreateFile failed.
// Error: <errno> ".
//
// The file holds all of the process's private memory in the clear: it is
// always created new, readable by the owner only (0600), never through a
// symbolic link at that name; an existing regular file of that name is
// replaced, anything else at that name is left alone and the dump fails.
//
// Thread guarantees: other threads keep running while the dump is written;
// nothing of the runtime is locked.
#include <cstdint>

namespace quon::runtime {

// Writes the dump into fileName. 0 on success; a failure is reported, not
// hidden: -5001 when the file may not be created (permissions), -2076 when it
// cannot be created there (no such folder, a symbolic link or a folder at that
// name, a null or empty name), -2030 when the dump could not be written (the
// partial file is removed).
int32_t provokeSelfDump(const char* fileName);

// The runtime parameter ZU_CREATE_DUMP (0xA820): value type 6 is the file
// name (zero-terminated); any other value type fails with -2078 and writes
// nothing; a null value gives -2070.
int32_t writeCrashDumpOnRequest(const void* value, int32_t valueType);

}  // namespace quon::runtime
