// One simulated board as a process sees it: its configuration and its shared
// state, with the lock and the waits on that state.
#pragma once

#include "BoardConfig.h"
#include "BoardState.h"
#include "LockWait.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace quon::templates::platform {
template <typename T>
class SharedMemory;
}

namespace quon::sim {

// A board's lock held by a process that is stopped (a signal, a debugger)
// or that cannot be looked at (another PID namespace): a caller's wait for
// it ends with this within a round (kDefaultLockWait). Every entry that a
// caller reaches answers it with its "held" code on the same thread; the
// board's own threads never get it (BoardThreadWaits).
class BoardHolderStopped : public std::runtime_error {
public:
    explicit BoardHolderStopped(const templates::platform::LockWaitResult& r)
        : std::runtime_error("the board's lock is held by " + templates::platform::describeHolder(r)),
          pid_(r.holderPid)
    {
    }
    int32_t pid() const { return pid_; }  // 0: a holder that cannot be looked at

private:
    int32_t pid_;
};

// While one lives on a thread, that thread's board locks wait in rounds for
// a holder whatever its state and never throw: for the board's own threads
// (producers, notifiers), which hold up no caller. Every other thread's wait
// is bounded: there is no scope to forget.
class BoardThreadWaits {
public:
    BoardThreadWaits();
    ~BoardThreadWaits();
    BoardThreadWaits(const BoardThreadWaits&) = delete;
    BoardThreadWaits& operator=(const BoardThreadWaits&) = delete;
};

class Board {
public:
    // The board of that index, opened once per process (and per stand-in
    // library; again in a fork child) and kept open until the process ends;
    // null when the configuration has no such board or it cannot be opened
    // (errno EFBIG: its shared block would pass the file-size limit).
    static Board* open(uint32_t index);

    BoardState& state() const { return *state_; }
    const BoardConfig& config() const { return config_; }
    uint32_t index() const { return config_.index; }

    // Holds the board's process-shared mutex; recovers it when its holder
    // died. Its holder does bookkeeping only (a few loads and stores, a
    // wake): never a copy of frame data, a wait or a call out, since a
    // process can be stopped at any moment and the lock with it.
    class Lock {
    public:
        explicit Lock(const Board& board);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        // Gives up the lock while waiting on a condition of the board; false
        // at the deadline. Spurious wake-ups happen: callers check again.
        // For changes made under the board lock.
        bool waitUntil(SharedCondition& cond, std::chrono::steady_clock::time_point deadline);
        void wait(SharedCondition& cond);
        // The same for changes that their makers publish without the board
        // lock: `seen` is the condition's sequence read before the caller
        // looked at the state. Spins up to spinNs (lock given up) before it
        // sleeps, for a change that is expected within microseconds.
        bool waitSince(SharedCondition& cond, uint32_t seen, std::chrono::steady_clock::time_point deadline,
                       uint64_t spinNs = 0);

        // Runs work() with the lock given up (a copy of frame data), then takes it again.
        template <typename Work>
        void unlockedFor(Work&& work)
        {
            release();
            work();
            take();
        }

    private:
        void take();
        void takeContended();
        std::string boardLockName() const;
        void release();

        BoardState* state_;
        bool held_ = false;
    };

    // The condition's sequence, to be read before looking at state that a
    // waker may change without the board lock (then waitSince).
    static uint32_t sequence(const SharedCondition& cond);

    void broadcastChanged() const { broadcast(state_->changed); }
    void broadcastControl() const
    {
        ++state_->controlGeneration;
        broadcast(state_->control);
    }
    // Wakes every waiter of the condition (with or without the lock held);
    // no system call when nobody sleeps on it.
    static void broadcast(SharedCondition& cond);

private:
    Board(const BoardConfig& config);
    void initialise();

    BoardConfig config_;
    std::unique_ptr<templates::platform::SharedMemory<BoardState>> memory_;
    BoardState* state_ = nullptr;
};

// Monotonic time in nanoseconds (the clock every process of the machine shares).
uint64_t monotonicNs();

// Busy-waits (with the processor's spin hint) until done() or spinNs have
// passed; true when done() said so.
template <typename Done>
bool spinFor(uint64_t spinNs, Done&& done)
{
    if (spinNs == 0)
        return done();
    const uint64_t end = monotonicNs() + spinNs;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done())
                return true;
            __builtin_ia32_pause();
        }
        if (monotonicNs() >= end)
            return done();
    }
}

// Deadline for a time-out in milliseconds; negative or huge values wait without limit.
std::chrono::steady_clock::time_point deadlineAfterMs(int64_t timeoutMs);

void copyText(char* dest, size_t size, const char* text);

}  // namespace quon::sim
