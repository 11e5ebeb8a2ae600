#pragma once
// Where named kernel objects (locks, pipes, shared memory) live on Linux.
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace quon::templates::platform {

// The runtime folder: $QUON_RUNTIME_DIR, else $XDG_RUNTIME_DIR/quon, else
// /tmp/quon-<uid> (the uid as the namespace above sees it: inside
// `unshare -r` not 0, so not the host root's folder); created with mode 0700 when missing. Read afresh on every
// call. Given as its canonical path (see sharedMemoryPrefix), so that every
// spelling of the folder names the same objects. Every user of the folder
// takes it from here, checked to be the user's: a directory owned by the
// effective user that neither group nor others may write into, or a link of
// the user's own to one, on a path whose every folder is root's or the
// user's (or of an owner the user namespace does not map, see unmappedOwner)
// and that nobody else may write into unless it is sticky. Anything
// else is refused: an error record (or, without logging, a line on standard
// error) that names the folder, what is wrong with it and what to change,
// then std::runtime_error with the same reason.
std::string privateRuntimeDir();

// Whether a file's owner is one the user namespace does not map: the kernel
// shows it as the overflow uid (/proc/sys/kernel/overflowuid) when that uid is
// not in /proc/self/uid_map. Only someone outside the namespace (for /, /tmp
// and the like the host's root) can be that owner, nobody inside: on a
// folder's path it counts as root. Outside a user namespace, never.
bool unmappedOwner(uid_t owner);

// Whether an owner seen may be one the user namespace does not map: it is the
// overflow uid and some uid is not mapped. Also when the overflow uid is
// itself mapped (the user may be it), so that a file showing as one's own
// may be another's.
bool ownerMayBeUnmapped(uid_t owner);

// Refuses a file of a named object (an open descriptor) that another user
// owns or that group or others may use in any way.
void checkPrivateFile(int fd, const std::string& path);

// Opens (creating it with mode 0600) a file of a named object in the runtime
// folder, refused as checkPrivateFile says; throws std::runtime_error.
int openPrivateFile(const std::string& path);

// Writes the error record of a refused named object (a line on standard
// error instead when the record would not be shown) and throws
// std::runtime_error with the same reason.
[[noreturn]] void refuseNamedObject(const std::string& reason);

// The record of refuseNamedObject alone, for a refusal that throws otherwise.
void recordRefusal(const std::string& reason);

// Writes the record of a named object whose impossible content was put right.
void recordNamedObjectRepair(const std::string& what);

// A hash of a name that every build and process computes alike (FNV-1a,
// 64 bits): names of objects that other processes look for are made of it.
uint64_t stableNameHash(const std::string& text);

// Makes a name from outside text safe as one file-name component: no '/', no
// "..", no control characters; long names are shortened with a hash.
std::string sanitizeObjectName(const std::string& name);

// The start of every POSIX shared-memory name of the runtime folder given,
// "/quon-<uid>-<folder hash>-" (the uid as for the fallback folder), the hash as 16 hex digits of stableNameHash.
// The hash is of the folder's canonical path
// (of the path as far as it exists, the rest normalised), not of its spelling.
std::string sharedMemoryPrefix(const std::string& folder);

// "quon-<uid>-", where every name of the user's objects in /dev/shm begins.
// /dev/shm is every namespace's: the uid is the one outside the user
// namespace, as for the fallback folder, so that a user in and out of
// `unshare -r` on one folder is one group, and two users who are both uid 0
// inside are not.
std::string userObjectPrefix();

// sharedMemoryPrefix of the runtime folder (privateRuntimeDir(), refused as
// it says), the start of the name of every named object. The first time a
// library copy meets a folder, it removes the folder's names that no process
// holds: what the processes of a group before left when they were killed
// (nobody else would remove them, the folder may be gone).
std::string namedObjectPrefix();

// POSIX shared-memory name for a named block: unique per user and runtime
// folder, so that separate installations and test runs never meet.
std::string sharedMemoryName(const std::string& name);

// The file of a POSIX shared-memory name: on Linux, shm_open's objects are
// the files of /dev/shm. What tells whether a process still holds a named
// object lives there, with the blocks, not in the runtime folder, which
// anyone (a cleaner of /tmp, the end of a login session) may remove and make
// again while its processes run.
std::string sharedMemoryPath(const std::string& shmName);

// The lock file of a named lock of the runtime folder (privateRuntimeDir(),
// refused as it says): "<sharedMemoryPath of its prefix><name>.lock".
std::string lockFilePath(const std::string& name);

}  // namespace quon::templates::platform
