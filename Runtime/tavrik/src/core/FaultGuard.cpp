#include "core/FaultGuard.h"

#include "LibraryEnd.h"
#include "PrivateMapping.h"
#include "core/ApiThreadState.h"

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

namespace quon::runtime::detail {

// Both kinds of guard frame start with the thread's outer frame and the kind,
// which tells the handler how to go back into the guard. An entry call's
// frame is the thunk's (GuardedCall.S): those two words only.
enum class GuardKind : uintptr_t { EntryCall = 0, Body = 1 };

struct GuardFrame {
    GuardFrame* outer = nullptr;
    GuardKind kind = GuardKind::Body;
    // A body's way back.
    sigjmp_buf env;
    FaultInfo fault;
    FaultObserver observer = nullptr;
    void* observerContext = nullptr;
};

}  // namespace quon::runtime::detail

__thread quon::runtime::detail::GuardFrame* quon_active_guard_frame __attribute__((tls_model("initial-exec"))) =
    nullptr;
__thread const void* quon_guarded_entry __attribute__((tls_model("initial-exec"))) = nullptr;

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace quon::runtime {
namespace {

using detail::GuardFrame;
using detail::GuardKind;

constexpr int guardedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
struct sigaction previousActions[NSIG];

constexpr size_t alternateStackSize = 128 * 1024;

// Unmaps a thread's alternate signal stack when the thread ends.
void freeAlternateStack(void* memory)
{
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
    munmap(memory, alternateStackSize);
}

// The alternate signal stack of one guarded thread, so that a stack overflow
// inside an entry can still be caught. A thread key gives it back when the
// thread ends; a thread key's destructor never runs at the process's end,
// where a thread_local's would, under the exit handlers' guarded calls.
class AlternateStack {
public:
    static constexpr size_t Size = alternateStackSize;

    void ensure()
    {
        if (checked_)
            return;
        checked_ = true;
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
            return;  // the thread has one of its own already
        static pthread_key_t key;
        static const bool keyMade = pthread_key_create(&key, freeAlternateStack) == 0;
        void* memory = quon::templates::platform::mapPrivateMemory(Size);
        if (!memory)
            return;
        stack_t stack{};
        stack.ss_sp = memory;
        stack.ss_size = Size;
        if (sigaltstack(&stack, nullptr) != 0) {
            munmap(memory, Size);
            return;
        }
        if (keyMade)
            pthread_setspecific(key, memory);
    }

private:
    bool checked_ = false;
};

thread_local AlternateStack alternateStack;

void chainToPrevious(int signal, siginfo_t* info, void* context)
{
    const struct sigaction& previous = previousActions[signal];
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previous.sa_handler == SIG_IGN) {
        if (info->si_code <= 0)
            return;  // sent by a process; a real fault cannot be ignored
    } else if (previous.sa_handler != SIG_DFL) {
        previous.sa_handler(signal);
        return;
    }
    // Default action: restore it; the re-raised signal is delivered as soon as
    // this handler returns and ends the process the way it would have.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    sigaction(signal, &defaults, nullptr);
    raise(signal);
}

// A faulting entry call: the handler returns into the thunk with the stack at
// its guard frame, and the thunk returns to its caller. Returning from the
// handler restores the signal mask the thread had before the fault.
void resumeEntryCall(GuardFrame* frame, ucontext_t* machine, const FaultInfo& fault)
{
    detail::pendingEntryFault = {true, fault};
    greg_t* registers = machine->uc_mcontext.gregs;
#if defined(__SANITIZE_ADDRESS__)
    // The frames left behind keep the sanitizer's marks of their locals.
    const uintptr_t stack = static_cast<uintptr_t>(registers[REG_RSP]);
    const uintptr_t top = reinterpret_cast<uintptr_t>(frame);
    if (stack < top && top - stack < (uintptr_t{1} << 30))
        __asan_unpoison_memory_region(reinterpret_cast<void*>(stack), top - stack);
#endif
    registers[REG_RSP] = reinterpret_cast<greg_t>(frame);
    registers[REG_RIP] = reinterpret_cast<greg_t>(&quon_guarded_call_resume);
    registers[REG_EFL] &= ~greg_t{0x400};  // string instructions run forward again after the call
}

void faultHandler(int signal, siginfo_t* info, void* context)
{
    GuardFrame* frame = quon_active_guard_frame;
    if (!frame) {
        chainToPrevious(signal, info, context);
        return;
    }
    auto* machine = static_cast<ucontext_t*>(context);
    const FaultInfo fault{exceptionCodeFromSignal(signal, info->si_code),
                          reinterpret_cast<const void*>(machine->uc_mcontext.gregs[REG_RIP])};
    if (frame->kind == GuardKind::EntryCall) {
        resumeEntryCall(frame, machine, fault);
        return;
    }
    frame->fault = fault;
    if (FaultObserver observer = frame->observer) {
        // Once only: a fault inside the observer jumps straight back.
        frame->observer = nullptr;
        observer(frame->observerContext, signal, info, machine);
    }
    // The guard does not save the signal mask (that would cost a system call
    // on every guarded call); only the caught signal is blocked now.
    sigset_t caught;
    sigemptyset(&caught);
    sigaddset(&caught, signal);
    pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
    siglongjmp(frame->env, 1);
}

// The handlers point into this library: once installed, it must never be
// unloaded, or the next fault anywhere in the process would jump into nothing.
void pinOwnModule()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&faultHandler), &info) && info.dli_fname)
        templates::platform::openLibraryUnlessEnded(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

void installFaultHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        pinOwnModule();
        for (int signal : guardedSignals) {
            struct sigaction action {};
            action.sa_sigaction = faultHandler;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            sigaction(signal, &action, &previousActions[signal]);
        }
    });
}

}  // namespace

namespace detail {

__thread EntryFault pendingEntryFault __attribute__((tls_model("initial-exec"))) = {};
__thread bool guardedThreadPrepared __attribute__((tls_model("initial-exec"))) = false;

// Once per thread: the dynamic TLS of the stack object costs a call on each
// access, so later guards only test the flag.
void prepareGuardedThread()
{
    installFaultHandlers();
    alternateStack.ensure();
    guardedThreadPrepared = true;
}

}  // namespace detail

// Not null-checked by the sanitizer: a forced unwind has no exception object
// (see callEntryGuarded).
__attribute__((no_sanitize("null"))) bool runGuarded(void (*body)(void*), void* context, FaultInfo& info,
                                                     FaultObserver observer, void* observerContext)
{
    if (!detail::guardedThreadPrepared)
        detail::prepareGuardedThread();
    info = FaultInfo{};
    GuardFrame frame;
    frame.outer = quon_active_guard_frame;
    frame.observer = observer;
    frame.observerContext = observerContext;
    if (sigsetjmp(frame.env, 0) != 0) {
        quon_active_guard_frame = frame.outer;
        info = frame.fault;
        return false;
    }
    quon_active_guard_frame = &frame;
    try {
        body(context);
    } catch (abi::__forced_unwind&) {
        quon_active_guard_frame = frame.outer;
        throw;
    } catch (...) {
        quon_active_guard_frame = frame.outer;
        info.code = CxxExceptionCode;
        return false;
    }
    quon_active_guard_frame = frame.outer;
    return true;
}

uint32_t exceptionCodeFromSignal(int signal, int signalCode)
{
    switch (signal) {
    case SIGSEGV:
        return 0xC0000005u;
    case SIGBUS:
        return signalCode == BUS_ADRALN ? 0x80000002u : 0xC0000006u;
    case SIGILL:
        return signalCode == ILL_PRVOPC ? 0xC0000096u : 0xC000001Du;
    case SIGTRAP:
        return signalCode == TRAP_TRACE ? 0x80000004u : 0x80000003u;
    case SIGFPE:
        switch (signalCode) {
        case FPE_INTDIV: return 0xC0000094u;
        case FPE_INTOVF: return 0xC0000095u;
        case FPE_FLTDIV: return 0xC000008Eu;
        case FPE_FLTOVF: return 0xC0000091u;
        case FPE_FLTUND: return 0xC0000093u;
        case FPE_FLTRES: return 0xC000008Fu;
        case FPE_FLTINV: return 0xC0000090u;
        case FPE_FLTSUB: return 0xC000008Cu;
        default: return 0xC0000090u;
        }
    default:
        return 0;
    }
}

const char* exceptionKindName(uint32_t code)
{
    switch (code) {
    case 0x80000001u: return "Guard Page";
    case 0x80000002u: return "Datatype Misalignment";
    case 0x80000003u: return "Breakpoint";
    case 0x80000004u: return "Single Step";
    case 0xC0000005u: return "Access Violation";
    case 0xC0000006u: return "In-Page Error";
    case 0xC0000008u: return "Invalid Handle";
    case 0xC000001Du: return "Illegal Instruction";
    case 0xC0000025u: return "Noncontinuable";
    case 0xC0000026u: return "Invalid Disposition";
    case 0xC000008Cu: return "Array Bounds Exceeded";
    case 0xC000008Du: return "Floating-Point Denormal Operand";
    case 0xC000008Eu: return "Floating-Point Division by Zero";
    case 0xC000008Fu: return "Floating-Point Inexact Result";
    case 0xC0000090u: return "Floating-Point Invalid Operation";
    case 0xC0000091u: return "Floating-Point Overflow";
    case 0xC0000092u: return "Floating-Point Stack Check";
    case 0xC0000093u: return "Floating-Point Underflow";
    case 0xC0000094u: return "Integer Division by Zero";
    case 0xC0000095u: return "Integer Overflow";
    case 0xC0000096u: return "Private Instruction";
    case 0xC00000FDu: return "Stack Overflow";
    default: return "Unknown";
    }
}

std::string moduleNameOf(const void* address)
{
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname || !info.dli_fname[0])
        return "unknown";
    const char* slash = std::strrchr(info.dli_fname, '/');
    return slash ? slash + 1 : info.dli_fname;
}

void formatStructuredExceptionText(const char* entryText, const char* moduleName, uint32_t code)
{
    ApiThreadState& state = apiThreadState();
    std::snprintf(state.exceptionText, sizeof state.exceptionText, "%s exception in %s, function %s",
                  exceptionKindName(code), moduleName, entryText);
}

void describeStructuredException(const FaultInfo& info, const char* entryText)
{
    formatStructuredExceptionText(entryText, moduleNameOf(info.address).c_str(), info.code);
}

}  // namespace quon::runtime
