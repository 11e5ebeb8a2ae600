// One simulated board as a process sees it: its configuration and its shared
// state, with the lock and the waits on that state.
#pragma once

#include "BoardConfig.h"
#include "BoardState.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace quon::templates::platform {
class SharedMemory;
}

namespace quon::sim {

class Board {
public:
    // The board of that index, opened once per process (and per stand-in
    // library) and kept open until the process ends; null when the
    // configuration has no such board.
    static Board* open(uint32_t index);

    BoardState& state() const { return *state_; }
    const BoardConfig& config() const { return config_; }
    uint32_t index() const { return config_.index; }

    // Holds the board's process-shared mutex; recovers it when its holder died.
    class Lock {
    public:
        explicit Lock(const Board& board);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        // Gives up the lock while waiting on a condition of the board; false
        // at the deadline. Spurious wake-ups happen: callers check again.
        bool waitUntil(SharedCondition& cond, std::chrono::steady_clock::time_point deadline);
        void wait(SharedCondition& cond);

    private:
        pthread_mutex_t* mutex_;
    };

    void broadcastChanged() const { broadcast(state_->changed); }
    void broadcastControl() const
    {
        ++state_->controlGeneration;
        broadcast(state_->control);
    }
    // Wakes every waiter of the condition (with or without the lock held).
    static void broadcast(SharedCondition& cond);

private:
    Board(const BoardConfig& config);
    void initialise();

    BoardConfig config_;
    std::unique_ptr<templates::platform::SharedMemory> memory_;
    BoardState* state_ = nullptr;
};

// Monotonic time in nanoseconds (the clock every process of the machine shares).
uint64_t monotonicNs();

// Deadline for a time-out in milliseconds; negative or huge values wait without limit.
std::chrono::steady_clock::time_point deadlineAfterMs(int64_t timeoutMs);

void copyText(char* dest, size_t size, const char* text);

}  // namespace quon::sim
