#include "Control.h"

#include "Board.h"
#include "LockWait.h"
#include "PerProcess.h"
#include "ProcessId.h"
#include "SharedMemory.h"
#include "quon_sim_control.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace quon::sim {
namespace {

constexpr uint32_t kControlMagic = 0x51534333;  // "QSC3"
constexpr uint32_t kInjections = 64;
constexpr uint32_t kCallLog = 4096;

struct Injection {
    char entry[48];
    int32_t code;
    uint32_t remaining;
    int32_t board;
    uint32_t skip;  // calls that pass before the first refused one
};

struct LoggedCall {
    uint64_t sequence;  // 0 while being written (atomic)
    int32_t processId;
    int32_t board;
    char entry[48];
};

struct ControlState {
    static constexpr bool safeBetweenProcesses = true;
    uint32_t magic;
    pthread_mutex_t mutex;  // guards the injection table
    uint64_t pidNamespace;  // whose thread ids the mutex records
    uint64_t acquisitions;  // of the mutex (LockWait.h)
    uint32_t activeInjections;  // atomic
    Injection injections[kInjections];
    uint64_t nextSequence;  // atomic
    LoggedCall calls[kCallLog];
};

// Words that processes change without the lock.
template <typename T>
std::atomic_ref<T> atomic(T& word)
{
    return std::atomic_ref<T>(word);
}

// The test interface's block as this process holds it; a fork child opens
// it again (the parent's hold is the parent's). Never closed: a stand-in
// call may come at any moment up to the process's end.
struct ControlBlock {
    ControlBlock()
    {
        try {
            memory = new templates::platform::SharedMemory<ControlState>("quon_sim_control_lock",
                                                                         "quon_sim_control");
        } catch (const std::exception&) {
        }
    }
    // The block once made: one made by another process is read as it is; one
    // not made yet is made under its lock. A stopped process that holds that
    // lock leaves it unmade for this call (no injection applies, none is
    // logged), and a later call tries again: a stand-in entry throws nothing.
    ControlState* ready()
    {
        if (ControlState* s = state.load(std::memory_order_acquire))
            return s;
        if (!memory)
            return nullptr;
        auto* s = &memory->object();
        if (atomic(s->magic).load(std::memory_order_acquire) != kControlMagic) {
            try {
                templates::patterns::SharedMemoryGuard guard(memory);
                if (s->magic != kControlMagic) {
                    pthread_mutexattr_t ma;
                    pthread_mutexattr_init(&ma);
                    pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
                    pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
                    pthread_mutex_init(&s->mutex, &ma);
                    pthread_mutexattr_destroy(&ma);
                    s->pidNamespace = templates::platform::ownPidNamespace();
                    atomic(s->nextSequence).store(1);
                    atomic(s->magic).store(kControlMagic, std::memory_order_release);
                }
            } catch (const std::exception&) {
                return nullptr;
            }
        }
        state.store(s, std::memory_order_release);
        return s;
    }
    templates::platform::SharedMemory<ControlState>* memory = nullptr;
    std::atomic<ControlState*> state{nullptr};
};

ControlState* control()
{
    static PerProcess<ControlBlock> block;
    return block.get().ready();
}

class ControlLock {
public:
    // A wait for a stopped holder ends untaken: the table is then left as
    // it is (no injection applies, none is added). A holder that works is
    // waited for, in rounds.
    explicit ControlLock(ControlState* s) : s_(s), held_(take(s)) {}
    ~ControlLock()
    {
        if (held_)
            pthread_mutex_unlock(&s_->mutex);
    }
    bool held() const { return held_; }

private:
    static bool take(ControlState* s)
    {
        using namespace templates::platform;
        if (tryLockSharedMutex({s->mutex, s->acquisitions, s->pidNamespace}).acquired())
            return true;
        for (;;) {
            const LockWaitResult r = lockSharedMutex({s->mutex, s->acquisitions, s->pidNamespace},
                                                     LockWaitLimits::within(kDefaultLockWait));
            if (r.outcome != LockWaitOutcome::TimedOut)
                return r.acquired();
        }
    }

    ControlState* s_;
    bool held_;
};

}  // namespace

std::optional<int32_t> enterCall(const char* entry, int32_t board)
{
    ControlState* s = control();
    if (!s)
        return std::nullopt;
    const uint64_t seq = atomic(s->nextSequence).fetch_add(1, std::memory_order_relaxed);
    LoggedCall& c = s->calls[seq % kCallLog];
    atomic(c.sequence).store(0, std::memory_order_relaxed);
    c.processId = currentProcessId();
    c.board = board;
    copyText(c.entry, sizeof c.entry, entry);
    atomic(c.sequence).store(seq, std::memory_order_release);

    return injectedFailure(entry, board);
}

std::optional<int32_t> injectedFailure(const char* entry, int32_t board)
{
    ControlState* s = control();
    if (!s || atomic(s->activeInjections).load(std::memory_order_acquire) == 0)
        return std::nullopt;
    ControlLock lock(s);
    if (!lock.held())
        return std::nullopt;
    for (auto& inj : s->injections) {
        if (inj.remaining == 0 || std::strncmp(inj.entry, entry, sizeof inj.entry) != 0)
            continue;
        if (inj.board >= 0 && inj.board != board)
            continue;
        if (inj.skip > 0) {
            --inj.skip;
            return std::nullopt;
        }
        if (--inj.remaining == 0)
            atomic(s->activeInjections).fetch_sub(1, std::memory_order_release);
        return inj.code;
    }
    return std::nullopt;
}

}  // namespace quon::sim

using namespace quon::sim;

extern "C" int quonSimInjectFailure(const char* entry, int32_t code, uint32_t calls, int32_t board)
{
    return quonSimInjectFailureAfter(entry, code, 0, calls, board);
}

extern "C" int quonSimInjectFailureAfter(const char* entry, int32_t code, uint32_t skip, uint32_t calls,
                                         int32_t board)
{
    ControlState* s = control();
    if (!s || !entry || calls == 0)
        return -1;
    ControlLock lock(s);
    if (!lock.held())
        return -1;
    for (auto& inj : s->injections) {
        if (inj.remaining != 0)
            continue;
        copyText(inj.entry, sizeof inj.entry, entry);
        inj.code = code;
        inj.board = board;
        inj.remaining = calls;
        inj.skip = skip;
        atomic(s->activeInjections).fetch_add(1, std::memory_order_release);
        return 0;
    }
    return -1;
}

extern "C" void quonSimClearFailures(void)
{
    ControlState* s = control();
    if (!s)
        return;
    ControlLock lock(s);
    if (!lock.held())
        return;
    for (auto& inj : s->injections)
        inj.remaining = 0;
    atomic(s->activeInjections).store(0, std::memory_order_release);
}

extern "C" size_t quonSimCallLog(QuonSimCall* out, size_t max)
{
    ControlState* s = control();
    if (!s || !out)
        return 0;
    const uint64_t end = atomic(s->nextSequence).load(std::memory_order_acquire);
    const uint64_t begin = end > kCallLog ? end - kCallLog : 1;
    size_t n = 0;
    const uint64_t first = (end - begin > max) ? end - max : begin;
    for (uint64_t seq = first; seq < end && n < max; ++seq) {
        LoggedCall& c = s->calls[seq % kCallLog];
        if (atomic(c.sequence).load(std::memory_order_acquire) != seq)
            continue;  // cleared, or overwritten meanwhile
        out[n].sequence = seq;
        out[n].processId = c.processId;
        out[n].board = c.board;
        std::memcpy(out[n].entry, c.entry, sizeof out[n].entry);
        ++n;
    }
    return n;
}

extern "C" uint64_t quonSimCallCount(const char* entry)
{
    ControlState* s = control();
    if (!s || !entry)
        return 0;
    uint64_t count = 0;
    for (auto& c : s->calls)
        if (atomic(c.sequence).load(std::memory_order_acquire) != 0 && std::strncmp(c.entry, entry, sizeof c.entry) == 0)
            ++count;
    return count;
}

extern "C" void quonSimClearCallLog(void)
{
    ControlState* s = control();
    if (!s)
        return;
    for (auto& c : s->calls)
        atomic(c.sequence).store(0, std::memory_order_release);
}
