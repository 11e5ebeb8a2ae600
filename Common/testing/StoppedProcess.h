#pragma once
// For tests that hold a lock in a stopped process (QUON_TEST_STOP_AFTER_LOCK):
// whether a process is stopped, and a wait for a condition with a limit.
#include <chrono>
#include <functional>
#include <sys/types.h>

namespace quon::testing {

// True while the process is stopped (state T in /proc/<pid>/stat).
bool processStopped(pid_t pid);

// Polls the condition every 5 ms; false when the limit came first.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

}  // namespace quon::testing
