#include "NamedSharedBlock.h"

#include "RuntimeDir.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quon::templates::platform {
namespace {

int flockRetry(int fd, int op)
{
    int r;
    do
        r = ::flock(fd, op);
    while (r != 0 && errno == EINTR);
    return r;
}

int openCompanion(const std::string& path)
{
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

// POSIX shared memory outlives its processes, unlike a page-file mapping. A
// companion lock file restores the Win32 lifetime: every opener holds it
// shared; an opener that can take it exclusively is alone and starts the
// block afresh; a closer that can take it exclusively is the last and unlinks.
// The whole open and close run under a second "gate" lock so that an opener
// never sees a block between a closer's test and its unlink.
NamedSharedBlock::NamedSharedBlock(const std::string& name, size_t size)
    : shmName_(sharedMemoryName(name)), base_(runtimeDir() + "/" + sanitizeObjectName(name)), size_(size)
{
    int gate = openCompanion(base_ + ".shm-gate");
    lifetimeFd_ = openCompanion(base_ + ".shm-users");
    if (gate < 0 || lifetimeFd_ < 0) {
        if (gate >= 0)
            ::close(gate);
        if (lifetimeFd_ >= 0)
            ::close(lifetimeFd_);
        throw std::runtime_error("failed to open shared memory");
    }
    flockRetry(gate, LOCK_EX);
    const bool alone = flockRetry(lifetimeFd_, LOCK_EX | LOCK_NB) == 0;
    if (alone)
        ::shm_unlink(shmName_.c_str());  // a block left by a crashed group
    int fd = ::shm_open(shmName_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    if (ok) {
        struct stat st {};
        ok = ::fstat(fd, &st) == 0 && (static_cast<size_t>(st.st_size) >= size || ::ftruncate(fd, size) == 0);
    }
    flockRetry(lifetimeFd_, LOCK_SH);  // downgrade (or join) as a holder
    flockRetry(gate, LOCK_UN);
    ::close(gate);
    if (!ok) {
        if (fd >= 0)
            ::close(fd);
        ::close(lifetimeFd_);
        throw std::runtime_error("failed to open shared memory");
    }
    view_ = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (view_ == MAP_FAILED) {
        view_ = nullptr;
        ::close(lifetimeFd_);
        throw std::runtime_error("failed to map shared memory");
    }
}

NamedSharedBlock::~NamedSharedBlock()
{
    if (view_)
        ::munmap(view_, size_);
    // Last one out unlinks, under the gate so that no opener is between its
    // open and its shared lock meanwhile.
    int gate = openCompanion(base_ + ".shm-gate");
    if (gate >= 0)
        flockRetry(gate, LOCK_EX);
    if (flockRetry(lifetimeFd_, LOCK_EX | LOCK_NB) == 0)
        ::shm_unlink(shmName_.c_str());
    ::close(lifetimeFd_);
    if (gate >= 0)
        ::close(gate);
}

}  // namespace quon::templates::platform
