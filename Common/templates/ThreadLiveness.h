#pragma once
// Whether a thread that holds a shared object (by its kernel thread id) still
// lives, for objects that must be freed when their holder dies.
#include <cstdint>

namespace quon::templates::platform {

// Start time of the calling thread in clock ticks since boot (low 32 bits;
// 0 when unknown). With the thread id it names one thread for good, where
// the id alone may come back for a later thread.
uint32_t ownThreadStartTime();

// True only when the thread `tid` has certainly ended: no such thread, a
// zombie, or a later thread that got the id (its start time differs from
// `startTime`, when that is not 0). A thread that can not be judged lives.
bool threadHasEnded(uint32_t tid, uint32_t startTime);

}  // namespace quon::templates::platform
