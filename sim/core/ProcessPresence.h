#pragma once
// Whether a process that used a simulated board is still there. Decided by
// what the kernel releases when a process's files close, as a board's driver
// frees a process's board: every process that opens a board holds its
// presence file (the runtime's PresenceFile) until it ends. A killed
// process lets it go at its death, before its parent reaps it; a stopped
// one keeps it, and so still holds what it held. The board's records keep
// process ids only to name the presence file and the holder in messages.
#include <cstdint>

namespace quon::sim {

// Takes this process's presence file (once per process; again in a fork
// child, which has a process id of its own).
void announcePresence();

// Whether the process holds its presence file: true for this process.
bool processPresent(int32_t pid);

}  // namespace quon::sim
