#include "LockFileRemoval.h"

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

}  // namespace quon::templates::platform
