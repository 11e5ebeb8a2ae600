#pragma once
// The socket files of the pipes this library copy serves. A server still
// running when the process ends (a master whose grabber was never freed)
// cannot remove its file itself; the end of the library copy does, after
// the application's atexit handlers and static destructors, and only while
// the path still names the file that was bound: a successor may have bound
// the name since. A fork child removes none of its parent's files.
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace quon::runtime::sharing {

// A socket file as it was bound: its path and its identity on disk.
struct SocketFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

// Remembers a bound socket file until it is forgotten; returns its id.
uint64_t rememberServedSocketFile(const SocketFile& file);
void forgetServedSocketFile(uint64_t id);

// Removes the file if the path still names it.
void removeIfStillOurs(const SocketFile& file);

}  // namespace quon::runtime::sharing
