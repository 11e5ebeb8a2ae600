#pragma once
// Lock files (and blocks) in /dev/shm that their last user removes, so that
// a run leaves nothing behind. Whoever holds such a file's lock
// exclusively may remove it; every user therefore checks, once it holds the
// lock it asked for, that the path still names the file it holds, and
// otherwise closes the file and opens the path again (the usual way of
// removable lock files).
#include <string>

namespace quon::templates::platform {

// True when the path names the open file (it was neither removed nor
// replaced since it was opened).
bool namesFile(int fd, const std::string& path);

// Removes the path when it names the open file. The caller holds the file's
// lock exclusively.
void removeLockedFile(int fd, const std::string& path);

// Removes every file of /dev/shm whose name starts with namePrefix and that
// no process holds: what processes that were killed left (a block, a lock
// file); one that an opener would refuse (another user's, open to others)
// stays. Safe beside processes that use them: a file is removed only while
// held exclusively, as its last closer or an opener that finds it left
// would remove it.
void removeUnheldFiles(const std::string& namePrefix);

// Closes a file that the caller holds locked, shared or (heldExclusively)
// exclusively, after removing the path when no other opener holds a lock on
// it: the last user out. Its lock goes with the call, also while the file
// stays mapped. The descriptor is tracked for fork (ForkSafety.h);
// call under namedObjectsMutex.
void closeAsLastUser(int fd, const std::string& path, bool heldExclusively = false);

}  // namespace quon::templates::platform
