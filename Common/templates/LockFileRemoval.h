#pragma once
// Lock files of the runtime folder that their last user removes, so that a
// run leaves the folder as it found it. Whoever holds such a file's lock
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

}  // namespace quon::templates::platform
