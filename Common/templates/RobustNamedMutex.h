#pragma once
// The thread-held form of a named lock: a process-shared, robust, recursive
// pthread mutex in a named shared block. The kernel marks the hold of a
// thread that ends (or whose process ends) without releasing it, and the next
// locker repairs the mark and takes the lock: an abandoned mutex. Re-entry is
// the mutex's own, so it holds for every object and library copy of a thread.
// One object per name and library copy (InterProcessLock shares it).
#include "LockWait.h"
#include "NamedSharedBlock.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <pthread.h>
#include <string>

namespace quon::templates::platform {

// The block of a name. A fresh block is all zeroes until its creator sets the
// mutex up and writes the magic, before any other process may open it.
struct RobustMutexBlock {
    static constexpr bool safeBetweenProcesses = true;
    static constexpr uint64_t expectedMagic = 0x324b434c4e4f5551ull;  // "QUONLCK2"
    uint64_t magic;
    // The creator's PID namespace (inode of /proc/self/ns/pid; 0 unknown):
    // the mutex records kernel thread ids, which mean other threads there.
    uint64_t pidNamespace;
    pthread_mutex_t mutex;
    // Bumped by every taker: a waiter tells a holder that took the lock
    // anew from one that never let it go (LockWait.h).
    uint64_t acquisitions;
};

class RobustNamedMutex {
public:
    // Throws std::runtime_error (see NamedSharedBlock).
    explicit RobustNamedMutex(const std::string& name);
    ~RobustNamedMutex();
    RobustNamedMutex(const RobustNamedMutex&) = delete;
    RobustNamedMutex& operator=(const RobustNamedMutex&) = delete;

    // Waits within the limits (LockWait.h).
    LockWaitResult lock(const LockWaitLimits& limits);
    bool tryLock();
    // Releases one hold of the calling thread; anyone else's is left alone.
    void unlock() { pthread_mutex_unlock(&state_.mutex); }
    uint64_t generation() const { return block_.generation(); }

private:
    SharedMutexRef shared() { return {state_.mutex, state_.acquisitions, state_.pidNamespace}; }
    void repair(int result);

    SharedBlock<RobustMutexBlock> block_;
    RobustMutexBlock& state_;
    // Made once: a take pays for no function object.
    const LockRepair repairer_ = [this](int r) { repair(r); };
};

}  // namespace quon::templates::platform
