#pragma once
// The one way to wait for a lock shared between processes (a process-shared
// robust mutex in a shared block, or flock on a lock file). The wait is
// bounded by its deadline and looks at the holder every few tens of
// milliseconds: a holder that made no progress between two looks (the same
// process and thread, the same acquisition, stopped at both and no CPU time
// spent between them: SIGSTOP, Ctrl-Z, a debugger's breakpoint) ends it with
// HolderStopped and the holder's pid, which the caller maps to its own code.
// A holder that a tracer stops often but lets run (strace -f, a conditional
// breakpoint never true) spends CPU time or takes the lock anew between the
// looks, or its tracer is runnable (a starved strace), and is waited for. The caller's own process is never taken for a
// stopped peer: a thread of it held at a breakpoint is waited for like a
// working one. The uncontended take is one compare-and-swap, no system call.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quon::templates::platform {

// HolderStopped: the holder made no progress between two looks (holderPid).
// HolderUnseen: the deadline came while a holder that cannot be looked at
// kept the lock (a process of another PID namespace, a gate whose holder the
// kernel does not name); `holder` says what is known of it.
// TimedOut: the deadline came while a holder that works kept it, or the
// waiter's process asked it to stop.
enum class LockWaitOutcome { Acquired, HolderStopped, HolderUnseen, TimedOut };

// What is known of a holder that cannot be looked at.
enum class UnseenHolder : uint8_t {
    None,
    OtherNamespace,  // a process of another PID namespace (holderNamespace: its inode, 0 unknown)
    Unnamed,         // a gate's holder: one of its file's users, none of them found stopped
};

// Trivial, so that the uncontended take costs no more than its
// compare-and-swap; describeHolder makes the text.
struct [[nodiscard]] LockWaitResult {
    LockWaitOutcome outcome = LockWaitOutcome::TimedOut;
    int32_t holderPid = 0;   // HolderStopped: the stopped holder's process
    bool abandoned = false;  // Acquired from a holder that ended without releasing
    UnseenHolder unseen = UnseenHolder::None;  // HolderUnseen: what is known of the holder
    uint64_t holderNamespace = 0;
    bool acquired() const { return outcome == LockWaitOutcome::Acquired; }
    // A holder that is stopped or cannot be looked at: the caller's "held" code.
    bool refused() const
    {
        return outcome == LockWaitOutcome::HolderStopped || outcome == LockWaitOutcome::HolderUnseen;
    }
};

// The holder as a record names it: "the stopped process 42", "a process of
// another PID namespace (pid:[4026531836])"; empty for any other outcome.
std::string describeHolder(const LockWaitResult& r);

// Every wait has a deadline: there is no form that waits as long as another
// process is stopped. A waiter that must wait longer (a board's own thread)
// waits in rounds and leaves when its process asks it to stop (givenUp).
struct LockWaitLimits {
    explicit LockWaitLimits(std::chrono::steady_clock::time_point until) : deadline(until) {}
    static LockWaitLimits within(std::chrono::steady_clock::duration limit)
    {
        return LockWaitLimits(std::chrono::steady_clock::now() + limit);
    }
    std::chrono::steady_clock::time_point deadline;
    // False for waiters that must not give up on a stopped peer before the
    // deadline (a board's own threads, in rounds): they wait on, but still
    // see givenUp.
    bool refuseStoppedHolder = true;
    // Asked at each look; true ends the wait as TimedOut (the waiter's
    // process is asked to stop).
    std::function<bool()> givenUp;
};

// How long a caller's wait for a named lock or block lasts when the caller
// names no other limit: a holder that works keeps such a lock for moments.
inline constexpr auto kDefaultLockWait = std::chrono::milliseconds(500);

// A wait for a shared lock or block ended beside a holder that is stopped or
// cannot be looked at, while a shared block is opened (a constructor has no
// result): kept as it is by every layer above up to the export on the same
// thread, which answers "held" and names the holder.
class LockHolderStopped : public std::runtime_error {
public:
    // what: the lock or block, as its record names it ("the named lock X").
    LockHolderStopped(const std::string& what, const LockWaitResult& r);
    int32_t pid() const { return pid_; }

private:
    int32_t pid_;
};

// Test hook: a process whose QUON_TEST_STOP_AFTER_LOCK names a lock stops
// itself (SIGSTOP) right after it takes that lock ("name@N": its N-th take),
// once, so that a test can
// hold any lock in a stopped process. Names: a named lock's name, a shared
// block's /dev/shm file name (its file lock and its gate), "board_<index>"
// (a simulated board's state). Read once, at load: one load and a branch on
// every take.
// QUON_TEST_LOG_LOCKS names a file that gets the name of every lock taken,
// one a line, under the same names: a test finds the locks a call takes.
extern const char* const stopAfterLockName;
extern const bool lockHooks;  // either hook set
void stopAfterTaking(std::string_view name);
inline void stopIfAskedAfterTaking(std::string_view name)
{
    if (lockHooks) [[unlikely]]
        stopAfterTaking(name);
}

// How often a waiter looks at the holder.
inline constexpr auto kHolderLookInterval = std::chrono::milliseconds(50);

// A process-shared, robust mutex and the count of its acquisitions, both in
// a block shared between processes. Every taker bumps the count.
// `pidNamespace` is the namespace whose thread ids the mutex records (the
// inode of /proc/<pid>/ns/pid; 0 unknown): a holder of another namespace
// cannot be looked at, and is waited for until the deadline.
struct SharedMutexRef {
    pthread_mutex_t& mutex;
    uint64_t& acquisitions;
    uint64_t pidNamespace;
};

// The calling process's PID namespace (0 unknown).
uint64_t ownPidNamespace();

// Called with the lock call's result when it is neither 0 nor EOWNERDEAD
// (ETIMEDOUT at each look, EBUSY, ENOTRECOVERABLE...): a chance to put
// right content that no holder writes.
using LockRepair = std::function<void(int result)>;

// Takes the mutex (made consistent when its holder died) or says why not.
LockWaitResult lockSharedMutex(SharedMutexRef lock, const LockWaitLimits& limits, const LockRepair& repair = {});
// One try, no wait: Acquired or TimedOut.
LockWaitResult tryLockSharedMutex(SharedMutexRef lock, const LockRepair& repair = {});

// What every take does once its try took the mutex (`result` 0, or
// EOWNERDEAD: its holder died): makes it consistent and counts the take.
// Only the holder writes the count: a load and a store, no locked instruction.
inline void settleTake(SharedMutexRef lock, int result)
{
    if (result == EOWNERDEAD)
        pthread_mutex_consistent(&lock.mutex);
    std::atomic_ref<uint64_t> count(lock.acquisitions);
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// The uncontended take alone, the fast path of every taker: one try, inline,
// no clock, no look at the holder, no system call, no result to build.
// False: held, or content to put right (the forms above).
inline bool takeIfFree(SharedMutexRef lock)
{
    const int r = pthread_mutex_trylock(&lock.mutex);
    if (r != 0 && r != EOWNERDEAD)
        return false;
    settleTake(lock, r);
    return true;
}

// flock(fd, operation) with operation LOCK_EX or LOCK_SH, waited for as
// above; the holder is found in /proc/locks.
LockWaitResult lockSharedFile(int fd, int operation, const LockWaitLimits& limits);

// An open-file-description write lock on the first byte of the file of
// `fd`, waited for within the limits. The kernel does not name the holder of
// such a lock; its holder is one of the processes holding an flock on the
// same file (a block's users): one of them found stopped while the gate
// stays taken ends the wait as HolderStopped, else the deadline ends it as
// HolderUnseen.
LockWaitResult lockFileGate(int fd, const LockWaitLimits& limits);

// The holder's pid in a line of /proc/locks when it is an flock on
// `device` ("<major>:<minor>:<inode>", as the kernel prints it) that keeps
// a lock of `operation` out; 0 otherwise. Exposed for tests.
pid_t fileLockHolderInLine(std::string_view line, std::string_view device, int operation);

// One look at a lock's holder, for the no-progress test. Exposed for tests.
struct HolderLook {
    pid_t tid = 0;
    pid_t pid = 0;  // the thread group
    uint64_t startTime = 0;
    uint64_t acquisitions = 0;
    uint64_t cpuTicks = 0;  // utime + stime
    uint64_t runNs = 0;     // time on a processor, where the kernel keeps it (0 else)
    // State T, or t with a tracer that does not let it run (a debugger
    // waiting for its user, not a tracer that is about to resume it).
    bool stopped = false;
};

// The holder thread `tid` (0 for a process-held lock: the process `pid`);
// nullopt when it is gone or cannot be read.
std::optional<HolderLook> lookAtHolder(pid_t pid, pid_t tid, uint64_t acquisitions);
// Whether the holder made no progress at all between the two looks.
bool pausedBetween(const HolderLook& first, const HolderLook& second);

}  // namespace quon::templates::platform
