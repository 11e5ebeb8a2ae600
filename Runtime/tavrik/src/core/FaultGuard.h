#pragma once
// Catching faults inside plug-in code on the calling thread.
//
// A guarded call records a way back into itself per thread: an entry call
// through the thunk of GuardedCall.S, which the handler returns into, or a
// body under sigsetjmp, which the handler jumps back to. The
// handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGTRAP (installed once, on
// an alternate stack per guarded thread) go back only when a guard is active
// on the faulting thread; otherwise they hand the signal to the handler that was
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
#include <type_traits>
#include <ucontext.h>
#include <utility>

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

// A guard frame of the thread (laid out in FaultGuard.cpp and GuardedCall.S).
struct GuardFrame;

// A fault caught in a guarded entry call, waiting for the call to look.
struct EntryFault {
    bool pending;
    FaultInfo info;
};

}  // namespace detail
}  // namespace quon::runtime

// Static TLS: the handler reads it on any faulting thread, also one that never
// ran a guard, and a first access to dynamic TLS could allocate inside a
// signal handler (and deadlock when the fault was inside malloc). C names:
// the entry-call thunk (GuardedCall.S) reads and writes them.
extern "C" {
extern __thread quon::runtime::detail::GuardFrame* quon_active_guard_frame __attribute__((tls_model("initial-exec")));
// The entry the next quon_guarded_call calls.
extern __thread const void* quon_guarded_entry __attribute__((tls_model("initial-exec")));
void quon_guarded_call();
// Where the handler sends a faulting entry call back to, with the stack at its frame.
void quon_guarded_call_resume();
}

namespace quon::runtime {
namespace detail {

extern __thread EntryFault pendingEntryFault __attribute__((tls_model("initial-exec")));
// Set once the calling thread has the handlers and its alternate stack.
extern __thread bool guardedThreadPrepared __attribute__((tls_model("initial-exec")));
void prepareGuardedThread();

// What the thunk can pass on unchanged: arguments in registers only.
template <typename T>
constexpr bool inIntegerRegister = (std::is_integral_v<T> || std::is_pointer_v<T> || std::is_enum_v<T>) &&
                                   sizeof(T) <= 8;
template <typename T>
constexpr bool inVectorRegister = std::is_same_v<T, float> || std::is_same_v<T, double>;

}  // namespace detail

// Calls entry(args...) and stores what it returns in result; true when it
// returned normally. On a fault or an escaping C++ exception returns false
// with info filled (for a C++ exception, address is null). Thread-cancellation
// unwinding is passed on, never swallowed. For plain entries of plug-in
// modules: every applet call of an acquisition loop passes here, so the
// guard is a thunk that keeps only the caller's registers.
//
// A forced unwind has no exception object: the catch clause that passes it on
// binds a reference to null by design, so the function this is inlined into
// is marked no_sanitize("null") where a thread may end inside the entry.
template <typename R, typename... Params, typename... Args>
[[gnu::always_inline]] inline bool callEntryGuarded(R (*entry)(Params...), R& result, FaultInfo& info,
                                                    Args&&... args)
{
    static_assert(((detail::inIntegerRegister<Params> || detail::inVectorRegister<Params>) && ...),
                  "entry arguments must travel in registers");
    static_assert((0 + ... + int(detail::inIntegerRegister<Params>)) <= 6, "at most six integer arguments");
    static_assert((0 + ... + int(detail::inVectorRegister<Params>)) <= 8, "at most eight vector arguments");
    static_assert(detail::inIntegerRegister<R> || detail::inVectorRegister<R>, "entries return a value");
    if (!detail::guardedThreadPrepared)
        detail::prepareGuardedThread();
    detail::GuardFrame* const outer = quon_active_guard_frame;
    quon_guarded_entry = reinterpret_cast<const void*>(entry);
    const auto thunk = reinterpret_cast<R (*)(Params...)>(&quon_guarded_call);
    try {
        result = thunk(std::forward<Args>(args)...);
    } catch (abi::__forced_unwind&) {
        quon_active_guard_frame = outer;
        throw;
    } catch (...) {
        quon_active_guard_frame = outer;
        info = FaultInfo{CxxExceptionCode, nullptr};
        return false;
    }
    if (__builtin_expect(detail::pendingEntryFault.pending, false)) {
        detail::pendingEntryFault.pending = false;
        info = detail::pendingEntryFault.info;
        return false;
    }
    return true;
}

// Runs body(context); true when it returned normally. On a fault or an escaping
// C++ exception returns false with info filled (for a C++ exception, address
// is null). Thread-cancellation unwinding is passed on, never swallowed. The
// observer, if any, is told about a fault (not about a C++ exception).
bool runGuarded(void (*body)(void*), void* context, FaultInfo& info, FaultObserver observer = nullptr,
                void* observerContext = nullptr);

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
