#pragma once
// The names of the files a save makes beside the user's files (and of its
// folders under $TMPDIR) say whose they are: ".<name>.quon~<pid>-<start>-<ns>~<unique><ending>",
// the saving process's id, start time and pid namespace. A save killed in the
// middle (SIGTERM at its default action, SIGKILL) leaves them behind; the
// next save in that folder, or an opening of a file there, removes those
// whose process is gone. One of a live process, of a process of another pid
// namespace (its id means nothing here) or of an owner that cannot be told
// stays. Reentrant.
#include <string>

namespace quon::templates::platform {

// "quon~<pid>-<start>-<ns>~" of the calling process (again in a fork child).
std::string stagingMark();

// True for a name made with stagingMark whose process is gone.
bool stagingOwnerGone(const std::string& entryName);

// Removes what saves that ended without finishing left in `folder` (files, and
// folders of their own with what they hold). Best effort: what the user may
// not remove stays.
void removeStaleStaging(const std::string& folder);

// The same for the folder of the file `path`.
void removeStaleStagingBeside(const std::string& path);

}  // namespace quon::templates::platform
