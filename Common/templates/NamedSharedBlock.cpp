#include "NamedSharedBlock.h"

#include "ForkSafety.h"
#include "LockFileRemoval.h"
#include "RuntimeDir.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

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

// The one failure that keeps its own text; every other one, a refusal
// included (which has written its record with the reason), is reported as
// failing to open.
struct MappingFailed : std::runtime_error {
    MappingFailed() : std::runtime_error("failed to map shared memory") {}
};

// A companion file of the runtime folder, tracked for fork.
int openCompanion(const std::string& path)
{
    const int fd = openPrivateFile(path);
    trackInherited(fd);
    return fd;
}

void closeCompanion(int fd)
{
    if (fd >= 0) {
        untrackInherited(fd);
        ::close(fd);
    }
}

// Closes a descriptor when the scope ends unless released.
struct Descriptor {
    int fd = -1;
    bool companion = false;
    ~Descriptor()
    {
        if (companion)
            closeCompanion(fd);
        else if (fd >= 0)
            ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// Creates the block exclusively. A block of the name that is left over from
// a group that crashed is the user's own and goes first; anyone else's is
// refused, never used or removed.
int createBlock(const std::string& name, size_t size)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
                ::close(fd);
                ::shm_unlink(name.c_str());
                throw std::runtime_error("failed to open shared memory");
            }
            return fd;
        }
        if (errno != EEXIST)
            throw std::runtime_error("failed to open shared memory");
        Descriptor left{::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0)};
        if (left.fd >= 0)
            checkPrivateFile(left.fd, "shared block /dev/shm" + name);
        ::shm_unlink(name.c_str());
    }
    refuseNamedObject("shared block /dev/shm" + name + " is created again by someone else as it is removed");
}

// Joins the block of a running group.
int joinBlock(const std::string& name, size_t size)
{
    Descriptor block{::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0)};
    if (block.fd < 0) {
        if (errno == ENOENT)
            refuseNamedObject("shared block /dev/shm" + name + " is in use but was removed");
        if (errno == EACCES)
            refuseNamedObject("shared block /dev/shm" + name + " belongs to another user");
        throw std::runtime_error("failed to open shared memory");
    }
    checkPrivateFile(block.fd, "shared block /dev/shm" + name);
    struct stat st {};
    if (::fstat(block.fd, &st) != 0 || static_cast<size_t>(st.st_size) < size)
        refuseNamedObject("shared block /dev/shm" + name + " has " + std::to_string(st.st_size) + " bytes, not " +
                          std::to_string(size));
    return block.release();
}

// Takes the gate of a name: the lock that every opener and closer of the
// name takes first. The last closer removes the name's files while it holds
// the gate, so a gate taken on a file that the path no longer names is taken
// again.
int lockGate(const std::string& path)
{
    for (;;) {
        Descriptor gate{openCompanion(path), true};
        flockRetry(gate.fd, LOCK_EX);
        if (namesFile(gate.fd, path))
            return gate.release();
    }
}

// By the last user of a name, holding the gate and the users file
// exclusively: the gate goes last, as every opener takes it first.
void removeCompanions(const std::string& base, int gate, int users)
{
    removeLockedFile(users, base + ".shm-users");
    removeLockedFile(gate, base + ".shm-gate");
}

// The blocks this library copy holds open. Some owners live as long as the
// process (singletons that are never destroyed); when nothing can use them
// any more, their names are given back as a closer would, so that /dev/shm
// and the runtime folder keep nothing that no process uses. Leaked on
// purpose: blocks may close during static destruction. Under
// namedObjectsMutex.
std::vector<NamedSharedBlock*>& openBlocks()
{
    static auto* list = new std::vector<NamedSharedBlock*>;
    return *list;
}

// Set at the end of this library copy (below); a block opened later has
// nobody left to give it back. A copy that never opened a block makes
// nothing at its end (it may be unloaded right after).
std::atomic<bool> libraryEnded{false};
std::atomic<bool> blocksOpened{false};

// The end of this library copy: the loader's finalisation at a normal end of
// the process, or its unloading. At a normal end the loader finalises after
// every atexit handler and static destructor of the application, whenever
// this library was loaded, and after the libraries that depend on this one;
// the lowest priority puts this after this copy's own static destructors.
// So no grabber, lock or board of the process is used any more: the blocks
// still open give their names back, and the board stays locked for other
// processes until here.
__attribute__((destructor(101))) void releaseOpenBlocksAtLibraryEnd()
{
    libraryEnded = true;
    if (!blocksOpened)
        return;
    std::unique_lock<std::recursive_mutex> guard = lockNamedObjectsAtLibraryEnd();
    if (!guard.owns_lock())
        return;
    for (NamedSharedBlock* block : openBlocks())
        block->releaseName();
    openBlocks().clear();
}

// Either this sees the end, or the end sees an opened block and waits for
// the registry (this runs under namedObjectsMutex).
void registerOpenBlock(NamedSharedBlock* block)
{
    blocksOpened = true;
    if (libraryEnded)
        block->releaseName();
    else
        openBlocks().push_back(block);
}

void unregisterOpenBlock(NamedSharedBlock* block)
{
    auto& list = openBlocks();
    list.erase(std::remove(list.begin(), list.end(), block), list.end());
}

}  // namespace

// POSIX shared memory outlives its processes, unlike a page-file mapping. A
// companion lock file restores the Win32 lifetime: every opener holds it
// shared; an opener that can take it exclusively is alone and creates the
// block afresh; a closer that can take it exclusively is the last and unlinks
// the block and both files. The whole open and close run under a second
// "gate" lock so that an opener never sees a block between a closer's test
// and its unlink.
NamedSharedBlock::NamedSharedBlock(const std::string& name, size_t size, const Prepare& prepare)
    : shmName_(sharedMemoryName(name)), size_(size)
{
    std::lock_guard<std::recursive_mutex> forkGuard(namedObjectsMutex());
    try {
        open(name, prepare);
    } catch (const MappingFailed&) {
        throw;
    } catch (const std::runtime_error&) {
        throw std::runtime_error("failed to open shared memory");
    }
}

void NamedSharedBlock::open(const std::string& name, const Prepare& prepare)
{
    generation_ = forkGeneration();
    base_ = privateRuntimeDir() + "/" + sanitizeObjectName(name);
    Descriptor gate{lockGate(base_ + ".shm-gate"), true};
    Descriptor lifetime{openCompanion(base_ + ".shm-users"), true};
    const bool alone = flockRetry(lifetime.fd, LOCK_EX | LOCK_NB) == 0;
    try {
        Descriptor block{alone ? createBlock(shmName_, size_) : joinBlock(shmName_, size_)};
        view_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, block.fd, 0);
        if (view_ == MAP_FAILED) {
            view_ = nullptr;
            if (alone)
                ::shm_unlink(shmName_.c_str());
            throw MappingFailed();
        }
        std::string reason;
        if (prepare && !prepare(view_, alone, reason)) {
            ::munmap(view_, size_);
            view_ = nullptr;
            if (alone)
                ::shm_unlink(shmName_.c_str());
            refuseNamedObject("shared block /dev/shm" + shmName_ + ": " + reason);
        }
    } catch (...) {
        if (alone)
            removeCompanions(base_, gate.fd, lifetime.fd);
        throw;
    }
    flockRetry(lifetime.fd, LOCK_SH);  // downgrade (or join) as a holder
    lifetimeFd_ = lifetime.release();
    registerOpenBlock(this);
}

NamedSharedBlock::~NamedSharedBlock()
{
    if (view_ && !retain_)
        ::munmap(view_, size_);
    std::lock_guard<std::recursive_mutex> forkGuard(namedObjectsMutex());
    unregisterOpenBlock(this);
    releaseName();
}

// Last one out unlinks the block and removes the name's files, under the
// gate so that no opener is between its open and its shared lock meanwhile.
// The mapping stays as it is.
void NamedSharedBlock::releaseName()
{
    // Opened before a fork: the parent's, and the descriptors are gone.
    if (lifetimeFd_ < 0 || generation_ != forkGeneration())
        return;
    int gate = -1;
    try {
        gate = lockGate(base_ + ".shm-gate");
    } catch (const std::runtime_error&) {
        gate = -1;  // refused meanwhile: the block is left for the next group
    }
    if (gate >= 0 && flockRetry(lifetimeFd_, LOCK_EX | LOCK_NB) == 0) {
        ::shm_unlink(shmName_.c_str());
        removeCompanions(base_, gate, lifetimeFd_);
    }
    closeCompanion(lifetimeFd_);
    lifetimeFd_ = -1;
    closeCompanion(gate);
}

void NamedSharedBlock::exclusive(const std::function<void()>& fn) const
{
    std::lock_guard<std::recursive_mutex> forkGuard(namedObjectsMutex());
    Descriptor gate{lockGate(base_ + ".shm-gate"), true};
    fn();
}

}  // namespace quon::templates::platform
