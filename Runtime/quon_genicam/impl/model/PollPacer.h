#pragma once
// Paces a loop that polls hardware until a bit changes or a deadline passes.
// The first polls run back to back, so an answer that is already there costs
// no sleep; after them every poll pauses briefly, so that a loop waiting for a
// slow or silent peer does not spin a core while it holds a lock. A held
// board-wide lock can also be let go for the pause, so that the other ports of
// the board are served while this one waits.
#include "InterProcessLock.h"

#include <chrono>
#include <thread>

namespace quon::genicam {

class PollPacer {
public:
    static constexpr unsigned kSpinPolls = 200;
    static constexpr auto kPause = std::chrono::microseconds(200);
    // Long enough for a thread that waits for the lock to take it.
    static constexpr auto kLockPause = std::chrono::milliseconds(1);

    // Called after each poll that did not end the wait.
    void Pause()
    {
        if (polls_ < kSpinPolls) {
            ++polls_;
            return;
        }
        std::this_thread::sleep_for(kPause);
    }

    // As Pause, and the lock (held once by this thread) is free during the
    // pause.
    void Pause(templates::platform::InterProcessLock* held)
    {
        if (polls_ < kSpinPolls || !held) {
            Pause();
            return;
        }
        held->unlock();
        std::this_thread::sleep_for(kLockPause);
        held->lock();
    }

private:
    unsigned polls_ = 0;
};

}  // namespace quon::genicam
