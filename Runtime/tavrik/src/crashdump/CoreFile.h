#pragma once
// An ELF core file of the own, running process, as a debugger opens it
// (`gdb <program> <core file>`): program headers for every mapping, the memory
// the selection keeps, and the notes a debugger reads (threads and registers,
// process, signal, auxiliary vector, mapped files).
//
// Thread guarantees: writes through the given descriptor only; reentrant.
#include "crashdump/ProcessSnapshot.h"

#include <csignal>
#include <cstdint>
#include <sys/user.h>
#include <ucontext.h>
#include <vector>

namespace quon::runtime::crashdump {

struct ThreadRegisters {
    int tid = 0;
    user_regs_struct regs{};
    bool hasFloatingPoint = false;
    user_fpregs_struct floatingPoint{};
};

// The faulting thread's registers from its signal context (fs base: the
// calling thread's, so call this on the faulting thread).
ThreadRegisters registersFromSignalContext(int tid, const ucontext_t& context);
// What can be had of a sleeping thread: stack and instruction pointer, and the
// system call it waits in.
ThreadRegisters registersFromBlockedThread(int tid, const BlockedThreadState& state);

struct CoreDumpInput {
    std::vector<ThreadRegisters> threads;  // the faulting thread first
    siginfo_t signal{};
    std::vector<MemoryMapping> mappings;
    std::vector<DumpPiece> pieces;
};

// Writes the core file into fd (positioned nowhere in particular; the file is
// written by offset). Returns 0, or the errno of the failed write.
int writeCoreFile(int fd, const CoreDumpInput& input);

}  // namespace quon::runtime::crashdump
