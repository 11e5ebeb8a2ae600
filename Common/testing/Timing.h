#pragma once
// Tests that a call does not wait: on a loaded machine any single call may
// lose its processor for a while, so one slow run proves nothing, while a
// call that waits waits every time.
#include <chrono>
#include <functional>

namespace quon::testing {

// Runs fn up to `tries` times; true as soon as one run ends within limit.
// The wall-clock time of the fastest run goes to fastest when given.
bool endsWithin(std::chrono::steady_clock::duration limit, const std::function<void()>& fn, int tries = 3,
                std::chrono::steady_clock::duration* fastest = nullptr);

}  // namespace quon::testing
