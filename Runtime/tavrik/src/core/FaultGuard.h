#pragma once
// Catching faults inside plug-in code on the calling thread.
//
// A guarded call records a way back into itself per thread. The handlers for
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
#include <cxxabi.h>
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

// Told about a fault inside the signal handler, on the faulting thread, before
// the guard jumps back: the faulting frames are still intact below the handler
// (which runs on the thread's alternate stack when it has one). Must not throw
// and must not fault; it runs with the caught signal blocked.
using FaultObserver = void (*)(void* context, int signal, const siginfo_t* info, const ucontext_t* machine);

namespace detail {

// The way back into a guard: the compiler's own setjmp (frame, stack and
// resume address; the guarding function keeps every callee-saved register in
// its frame). It costs a few stores, where sigsetjmp costs about as much as
// the applet call it guards; the handler unblocks the caught signal itself,
// so no signal mask is saved.
struct GuardFrame {
    void* jump[5];
    GuardFrame* outer;
    FaultInfo fault;
    FaultObserver observer;
    void* observerContext;
};

// Static TLS: the handler reads it on any faulting thread, also one that never
// ran a guard, and a first access to dynamic TLS could allocate inside a
// signal handler (and deadlock when the fault was inside malloc).
extern __thread GuardFrame* activeGuardFrame __attribute__((tls_model("initial-exec")));
// Set once the calling thread has the handlers and its alternate stack.
extern __thread bool guardedThreadPrepared __attribute__((tls_model("initial-exec")));
void prepareGuardedThread();

}  // namespace detail

// Runs body(); true when it returned normally. On a fault or an escaping C++
// exception returns false with info filled (for a C++ exception, address is
// null). Thread-cancellation unwinding is passed on, never swallowed. The
// observer, if any, is told about a fault (not about a C++ exception). A
// template, so that the body is called directly: every applet call of an
// acquisition loop passes here.
template <typename Body>
bool runGuarded(Body&& body, FaultInfo& info, FaultObserver observer = nullptr, void* observerContext = nullptr)
{
    using detail::activeGuardFrame;
    if (!detail::guardedThreadPrepared)
        detail::prepareGuardedThread();
    detail::GuardFrame frame;
    frame.outer = activeGuardFrame;
    frame.fault = FaultInfo{};
    frame.observer = observer;
    frame.observerContext = observerContext;
    if (__builtin_setjmp(frame.jump) != 0) {
        activeGuardFrame = frame.outer;
        info = frame.fault;
        return false;
    }
    activeGuardFrame = &frame;
    try {
        body();
    } catch (abi::__forced_unwind&) {
        activeGuardFrame = frame.outer;
        throw;
    } catch (...) {
        activeGuardFrame = frame.outer;
        info = FaultInfo{CxxExceptionCode, nullptr};
        return false;
    }
    activeGuardFrame = frame.outer;
    return true;
}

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
