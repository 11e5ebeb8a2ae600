#pragma once
// Whether a process that used a simulated board is still there. Decided by
// what the kernel releases when a process's files close, as a board's driver
// frees a process's board: every process that opens a board holds its
// presence file (the runtime's PresenceFile) until it ends. A killed
// process lets it go at its death, before its parent reaps it; a stopped
// one keeps it, and so still holds what it held. The board's records name a
// process by its id and start time (ProcessIdentity), and so does its
// presence file: a later process given a dead one's id holds a file of
// another name. The id alone names the holder in messages.
#include "ProcessId.h"

namespace quon::sim {

// Takes this process's presence file (once per process; again in a fork
// child, which has a process id of its own).
void announcePresence();

// Whether the process holds its presence file: true for this process, false
// for nobody.
bool processPresent(const ProcessIdentity& process);

}  // namespace quon::sim
