#pragma once
// Waits until a condition holds, polling every few milliseconds, at most for
// the limit; the condition's last answer.
#include <chrono>
#include <thread>

namespace quon::genicam::testing {

template <typename Pred>
bool within(std::chrono::milliseconds limit, Pred pred)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

}  // namespace quon::genicam::testing
