#pragma once
// Named objects after fork: a child of fork without exec owns none of the
// named objects it inherited. The descriptors of named objects (lock files,
// shared-memory companions) are closed in the child right after fork without
// being unlocked, so the parent's locks stay the parent's; objects opened
// before the fork see a newer fork generation and open themselves afresh.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace quon::templates::platform {

namespace detail {
extern std::atomic<uint64_t> forkGenerationCounter;
}

// How many forks lie between the original process and this one (this
// library copy's count; 0 in a process that never forked). Forks are counted
// from the first use of this file's functions on (countForks, the lock).
inline uint64_t forkGeneration() { return detail::forkGenerationCounter.load(std::memory_order_acquire); }

// Starts counting forks, for an object that records the generation it was
// made in before any named object was used.
void countForks();

// The lock of every named-object registry and descriptor of this library
// copy. fork waits for it, so that a child never inherits a registry or a
// descriptor half opened or half closed. Re-entrant.
std::recursive_mutex& namedObjectsMutex();

// namedObjectsMutex for a registry's work at the end of this library copy:
// a thread inside an open or close holds it for a moment at most, but the
// end never waits for ever (not owned when the time is up).
std::unique_lock<std::recursive_mutex> lockNamedObjectsAtLibraryEnd();

// Descriptors the fork child closes; call under namedObjectsMutex, from
// open until right before close.
void trackInherited(int fd);
void untrackInherited(int fd);

}  // namespace quon::templates::platform
