#include "LockFileRemoval.h"

#include "ReadBounds.h"
#include "FileOpen.h"

#include "ForkSafety.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

void removeUnheldFiles(const std::string& namePrefix)
{
    DIR* folder = ::opendir("/dev/shm");
    if (!folder)
        return;
    while (const dirent* entry = ::readdir(folder)) {
        if (std::strncmp(entry->d_name, namePrefix.c_str(), namePrefix.size()) != 0)
            continue;
        const std::string path = std::string("/dev/shm/") + entry->d_name;
        const int fd = platform::openPlainFile(path.c_str(), platform::kSweptFile, nullptr, true);
        if (fd < 0)
            continue;
        struct stat st {};
        // One that an opener would refuse stays for the refusal to name it.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            removeLockedFile(fd, path);
        ::close(fd);
    }
    ::closedir(folder);
}

void closeAsLastUser(int fd, const std::string& path, bool heldExclusively)
{
    if (heldExclusively || ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        removeLockedFile(fd, path);
    // A mapping of the file keeps its open description, and with it this
    // lock, past the close: an opener that opened the path just before the
    // removal would wait for it for ever, and a later last user would not
    // see itself the last.
    ::flock(fd, LOCK_UN);
    untrackInherited(fd);
    ::close(fd);
}

}  // namespace quon::templates::platform
