#include "LockFileRemoval.h"

#include "ForkSafety.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quon::templates::platform {

bool namesFile(int fd, const std::string& path)
{
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

void removeLockedFile(int fd, const std::string& path)
{
    if (namesFile(fd, path))
        ::unlink(path.c_str());
}

void closeAsLastUser(int fd, const std::string& path, bool heldExclusively)
{
    if (heldExclusively || ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        removeLockedFile(fd, path);
    untrackInherited(fd);
    ::close(fd);
}

}  // namespace quon::templates::platform
