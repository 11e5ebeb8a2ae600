#include "PresenceFile.h"

#include "ReadBounds.h"
#include "FileOpen.h"
#include "LockWait.h"

#include "ForkSafety.h"
#include "LockFileRemoval.h"
#include "RuntimeDir.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace quon::templates::platform {

PresenceFile::PresenceFile(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> guard(namedObjectsMutex());
    generation_ = forkGeneration();
    path_ = lockFilePath(name);
    refuseOnceLibraryEnded(path_);
    // A file removed between opening and locking is no presence: open again.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        const int fd = openPrivateFile(path_);
        // Waits out a checker's exclusive look, not a checker that is stopped.
        if (lockSharedFile(fd, LOCK_SH, LockWaitLimits::within(kDefaultLockWait)).acquired() && namesFile(fd, path_))
            fd_ = fd;
        else
            ::close(fd);
    }
    if (fd_ < 0)
        throw std::runtime_error("failed to hold " + path_);
    trackInherited(fd_);
    registerForLibraryEnd(this);
}

PresenceFile::~PresenceFile()
{
    std::lock_guard<std::recursive_mutex> guard(namedObjectsMutex());
    unregisterFromLibraryEnd(this);
    releaseName();
}

void PresenceFile::releaseName()
{
    if (fd_ < 0 || generation_ != forkGeneration())
        return;
    closeAsLastUser(fd_, path_);
    fd_ = -1;
}

bool presenceHeld(const std::string& name)
{
    // A fork meanwhile would give the child the lock taken here.
    std::lock_guard<std::recursive_mutex> guard(namedObjectsMutex());
    std::string path;
    try {
        path = lockFilePath(name);
    } catch (const std::runtime_error&) {
        return false;
    }
    const int fd = platform::openPlainFile(path.c_str(), platform::kLockFile, nullptr, true);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        removeLockedFile(fd, path);
        ::close(fd);
        return false;
    }
    // Refused: a holder holds it shared, or another checker or the last one
    // out holds it for a moment exclusively (then nobody is there). Only a
    // shared hold beside it, on the file still named, tells of a holder.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) == 0 && namesFile(fd, path);
    ::close(fd);
    return held;
}

}  // namespace quon::templates::platform
