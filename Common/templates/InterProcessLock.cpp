#include "InterProcessLock.h"

#include "NamedSharedBlock.h"
#include "ThreadId.h"
#include "ThreadLiveness.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <linux/futex.h>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/syscall.h>
#include <unistd.h>

namespace quon::templates::platform {

namespace {

constexpr uint32_t waitersBit = 0x80000000u;
constexpr uint32_t holderMask = ~waitersBit;

// The lock's state, in a shared block of its name. The word is a futex: the
// holding thread's kernel id, with a bit that tells a releaser to wake a
// waiter. The holder record names the holding thread for good (id and start
// time) and its process, so a waiter can tell a holder that has ended from a
// later thread with the same id. A freshly created block (all zeroes) is free.
struct LockState {
    std::atomic<uint32_t> word;
    std::atomic<uint32_t> depth;            // the holder's re-entries
    std::atomic<uint32_t> holderProcess;
    uint32_t reserved;
    std::atomic<uint64_t> holder;           // thread id | start time << 32; 0 until the holder has written it
};
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free);

// The calling thread, as the holder record names it.
struct ThreadIdentity {
    uint32_t thread;
    uint32_t process;
    uint64_t record;
};

// Static TLS without a constructor: filled on the thread's first use.
__attribute__((tls_model("initial-exec"))) thread_local ThreadIdentity identity{};

const ThreadIdentity& self()
{
    if (identity.thread == 0) {
        const auto thread = static_cast<uint32_t>(currentThreadId());
        identity = ThreadIdentity{thread, static_cast<uint32_t>(::getpid()),
                                  thread | static_cast<uint64_t>(ownThreadStartTime()) << 32};
    }
    return identity;
}

// How long a waiter sleeps before it looks whether the holder still lives.
constexpr auto holderCheckInterval = std::chrono::milliseconds(25);
constexpr int spinsBeforeSleep = 100;

uint32_t* futexAddress(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

void futexWait(std::atomic<uint32_t>& word, uint32_t expected, std::chrono::nanoseconds timeout)
{
    timespec ts{static_cast<time_t>(timeout.count() / 1000000000), static_cast<long>(timeout.count() % 1000000000)};
    ::syscall(SYS_futex, futexAddress(word), FUTEX_WAIT, expected, &ts, nullptr, 0);
}

void futexWakeOne(std::atomic<uint32_t>& word) { ::syscall(SYS_futex, futexAddress(word), FUTEX_WAKE, 1, nullptr, nullptr, 0); }

void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

// One entry per name and library copy: the mapped block. Holds and
// re-entries live in the block, so every object, library copy and process
// that uses the name sees the same lock.
struct InterProcessLockEntry {
    explicit InterProcessLockEntry(const std::string& name)
        : block(name + ".mutex", sizeof(LockState)), state(*static_cast<LockState*>(block.data()))
    {
    }
    // Closing the last object of a name gives up a hold that this process
    // still has, as closing the lock file of an earlier design did.
    ~InterProcessLockEntry()
    {
        if (state.word.load() != 0 && state.holderProcess.load() == self().process)
            release();
    }

    void takeOver(const ThreadIdentity& me)
    {
        state.depth.store(1, std::memory_order_relaxed);
        state.holderProcess.store(me.process, std::memory_order_relaxed);
        state.holder.store(me.record, std::memory_order_release);
    }

    // The first try of lock and tryLock: free, or already the caller's.
    bool tryFast(const ThreadIdentity& me)
    {
        uint32_t seen = 0;
        if (state.word.compare_exchange_strong(seen, me.thread, std::memory_order_acquire)) {
            takeOver(me);
            return true;
        }
        if ((seen & holderMask) != me.thread)
            return false;
        if (state.holder.load(std::memory_order_relaxed) == me.record)
            state.depth.store(state.depth.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        else
            takeOver(me);  // left by an ended thread whose id this one got
        return true;
    }

    // Takes the lock from a holder that has ended, when `seen` is still its word.
    bool takeAbandoned(const ThreadIdentity& me, uint32_t seen)
    {
        const uint32_t holderThread = seen & holderMask;
        uint64_t record = state.holder.load(std::memory_order_acquire);
        const uint32_t startTime = static_cast<uint32_t>(record) == holderThread ? static_cast<uint32_t>(record >> 32) : 0;
        if (!threadHasEnded(holderThread, startTime))
            return false;
        // The ended holder's record must not vouch for the next holder before it writes its own.
        state.holder.compare_exchange_strong(record, 0);
        if (!state.word.compare_exchange_strong(seen, me.thread | waitersBit, std::memory_order_acquire))
            return false;
        takeOver(me);
        return true;
    }

    // Waits for the lock until the deadline (none: for ever).
    bool wait(const ThreadIdentity& me, std::optional<std::chrono::steady_clock::time_point> deadline)
    {
        int spins = deadline && *deadline <= std::chrono::steady_clock::now() ? spinsBeforeSleep : 0;
        for (;;) {
            uint32_t seen = state.word.load(std::memory_order_relaxed);
            if (seen == 0) {
                // Taken with the waiters bit: others may sleep behind this one.
                if (state.word.compare_exchange_weak(seen, me.thread | waitersBit, std::memory_order_acquire)) {
                    takeOver(me);
                    return true;
                }
                continue;
            }
            if (spins < spinsBeforeSleep) {
                ++spins;
                cpuRelax();
                continue;
            }
            std::chrono::nanoseconds slice = holderCheckInterval;
            if (deadline) {
                const auto left = *deadline - std::chrono::steady_clock::now();
                if (left <= std::chrono::nanoseconds::zero())
                    return takeAbandoned(me, seen);
                slice = std::min<std::chrono::nanoseconds>(slice, left);
            }
            if (!(seen & waitersBit)) {
                if (!state.word.compare_exchange_weak(seen, seen | waitersBit, std::memory_order_relaxed))
                    continue;
                seen |= waitersBit;
            }
            futexWait(state.word, seen, slice);
            if (state.word.load(std::memory_order_relaxed) == seen && takeAbandoned(me, seen))
                return true;
        }
    }

    void release()
    {
        state.depth.store(0, std::memory_order_relaxed);
        state.holderProcess.store(0, std::memory_order_relaxed);
        state.holder.store(0, std::memory_order_relaxed);
        if (state.word.exchange(0, std::memory_order_release) & waitersBit)
            futexWakeOne(state.word);
    }

    NamedSharedBlock block;
    LockState& state;
};

namespace {

std::mutex registryMutex;
std::map<std::string, std::weak_ptr<InterProcessLockEntry>>& registry()
{
    static auto* r = new std::map<std::string, std::weak_ptr<InterProcessLockEntry>>;
    return *r;
}

std::shared_ptr<InterProcessLockEntry> openEntry(const std::string& name)
{
    std::lock_guard<std::mutex> guard(registryMutex);
    auto& slot = registry()[name];
    if (auto existing = slot.lock())
        return existing;
    std::shared_ptr<InterProcessLockEntry> entry;
    try {
        entry = std::make_shared<InterProcessLockEntry>(name);
    } catch (const std::runtime_error&) {
        throw std::runtime_error("can not open the requested lock");
    }
    slot = entry;
    return entry;
}

}  // namespace

InterProcessLock::InterProcessLock(const std::string& name, bool recursive) : name_(name), recursive_(recursive)
{
    if (!recursive_)
        throw std::runtime_error("Windows non-recursive locks are not implemented");
    entry_ = openEntry(name);
}

InterProcessLock::~InterProcessLock() = default;

void InterProcessLock::lock()
{
    const ThreadIdentity& me = self();
    if (!entry_->tryFast(me))
        entry_->wait(me, std::nullopt);
}

bool InterProcessLock::tryLock(unsigned timeoutMs)
{
    const ThreadIdentity& me = self();
    return entry_->tryFast(me) ||
           entry_->wait(me, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
}

void InterProcessLock::unlock()
{
    LockState& state = entry_->state;
    const uint32_t word = state.word.load(std::memory_order_relaxed);
    if (word == 0)
        return;
    const ThreadIdentity& me = self();
    if ((word & holderMask) != me.thread && state.holderProcess.load(std::memory_order_relaxed) != me.process)
        return;
    if (const uint32_t depth = state.depth.load(std::memory_order_relaxed); depth > 1)
        state.depth.store(depth - 1, std::memory_order_relaxed);
    else
        entry_->release();
}

}  // namespace quon::templates::platform
