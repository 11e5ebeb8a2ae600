#pragma once
// The calling process as the boards' records name it: its id and its start
// time, so that a later process given a dead one's id is not taken for it.
// Without a system call per simulated library call; a child made by fork
// gets its own.
#include "ProcessIdentity.h"

#include <cstdint>

namespace quon::sim {

using templates::platform::ProcessIdentity;

inline ProcessIdentity currentProcess() { return templates::platform::currentProcessIdentity(); }

inline int32_t currentProcessId() { return currentProcess().pid; }

}  // namespace quon::sim
