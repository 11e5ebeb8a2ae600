#pragma once
// Catching faults inside plug-in code on the calling thread.
//
// A guarded call runs under a per-thread sigsetjmp context. The handlers for
// SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGTRAP (installed once, on an alternate
// stack per guarded thread) jump back only when a guard is active on the
// faulting thread; otherwise they hand the signal to the handler that was
// installed before, so a fault outside any guard ends the process as it would
// without this library. C++ exceptions leaving the plug-in are caught too.
//
// Jumping out of a fault skips the plug-in's own clean-up: locks it held stay
// held. The guard keeps the application alive; it cannot make the plug-in
// consistent again.
//
// Thread guarantees: reentrant; guards nest (a guarded entry may call back into
// the runtime, which guards its own calls).
#include <csignal>
#include <cstdint>
#include <string>
#include <ucontext.h>

namespace quon::runtime {

// Exception codes as the Win32 platform numbers them (the kind table uses them).
constexpr uint32_t CxxExceptionCode = 0xE06D7363u;

struct FaultInfo {
    uint32_t code = 0;              // exception code of the fault
    const void* address = nullptr;  // faulting instruction; the entry's address for a C++ exception
};

// Runs body(context); true when it returned normally. On a fault or an escaping
// C++ exception returns false with info filled (for a C++ exception, address
// is null). Thread-cancellation unwinding is passed on, never swallowed.
bool runGuarded(void (*body)(void*), void* context, FaultInfo& info);

// Told about a fault inside the signal handler, on the faulting thread, before
// the guard jumps back: the faulting frames are still intact below the handler
// (which runs on the thread's alternate stack when it has one). Must not throw
// and must not fault; it runs with the caught signal blocked.
using FaultObserver = void (*)(void* context, int signal, const siginfo_t* info, const ucontext_t* machine);
// runGuarded with an observer of the fault (faults only, not C++ exceptions).
bool runGuarded(void (*body)(void*), void* context, FaultInfo& info, FaultObserver observer,
                void* observerContext);

// Exception code of a synchronous signal (by signal number and si_code).
uint32_t exceptionCodeFromSignal(int signal, int signalCode);
// Kind name of an exception code ("Access Violation", ..., "Unknown").
const char* exceptionKindName(uint32_t code);
// File name (without folders) of the module holding an address, or "unknown".
std::string moduleNameOf(const void* address);

// Writes "<kind> exception in <module>, function <entry>" into the calling
// thread's exception text (cut to its size).
void formatStructuredExceptionText(const char* entryText, const char* moduleName, uint32_t code);
// Names the module of the fault and writes the thread's exception text.
void describeStructuredException(const FaultInfo& info, const char* entryText);

}  // namespace quon::runtime
