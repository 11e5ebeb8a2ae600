#include "NamedSharedBlock.h"
#include "FileOpen.h"

#include "FileSizeLimit.h"
#include "ForkSafety.h"
#include "LockFileRemoval.h"
#include "LockWait.h"
#include "RuntimeDir.h"
#include "WriteErrorCause.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace quon::templates::platform {
namespace {

// An opener that finds the block removed under it (by its last user, or as a
// leftover) looks again; only a name that keeps changing hands that often
// is given up on.
constexpr int maxAttempts = 1000;

// A block's file taken shared or exclusive; a holder that is stopped (a
// creator paused between making the block and sharing it) is not waited
// for without end: the opening fails.
// How long a gate whose holder nobody can name is waited for.
constexpr auto gateWaitLimit = std::chrono::seconds(5);

// A holder that works keeps it for moments; one that cannot be looked at
// ends the wait at its deadline, as the refusal "held by".
void lockBlockFile(int fd, int op, const std::string& path)
{
    for (;;) {
        const LockWaitResult r = lockSharedFile(fd, op, LockWaitLimits::within(kDefaultLockWait));
        if (r.acquired()) {
            if (op == LOCK_EX && lockHooks) [[unlikely]]
                stopAfterTaking(path.substr(path.rfind('/') + 1));
            return;
        }
        if (r.refused())
            throw LockHolderStopped("the shared block " + path, r);
        if (r.outcome != LockWaitOutcome::TimedOut)
            throw std::runtime_error("failed to open shared memory");
    }
}

// The one failure that keeps its own text; every other one, a refusal
// included (which has written its record with the reason), is reported as
// failing to open.
struct MappingFailed : std::runtime_error {
    MappingFailed() : std::runtime_error("failed to map shared memory") {}
};

// A block larger than the process may make files (`ulimit -f`, counted in
// blocks of 1 KiB by the shell): what it needs, and the remedy.
std::string fileSizeLimitRefusal(const std::string& what, size_t size)
{
    const uint64_t kib = (size + 1023) / 1024;
    return what + " needs a file of " + std::to_string(size) + " bytes: " + writeErrorCause(EFBIG) + " (" +
           std::to_string(fileSizeLimit()) + " bytes); raise it to " + std::to_string(kib) +
           " KiB or more (ulimit -f " + std::to_string(kib) + ") or remove it (ulimit -f unlimited)";
}

// Closes a descriptor when the scope ends unless released.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// Removes a file when the scope ends (none: empty path).
struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd()
    {
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

// The gate of a block: an open-file-description lock on its first byte,
// apart from the flock that counts its users (the two kinds never meet).
class Gate {
public:
    // Its holder keeps it for a few loads and stores: a user found stopped,
    // or one of another PID namespace at the end of a round, is a refusal
    // naming what is known; a holder that nobody can name (a working one,
    // slow on a loaded machine) is waited for up to gateWaitLimit.
    Gate(int fd, const std::string& path) : fd_(fd)
    {
        const auto end = std::chrono::steady_clock::now() + gateWaitLimit;
        for (;;) {
            const LockWaitResult r = lockFileGate(fd_, LockWaitLimits::within(kDefaultLockWait));
            if (r.acquired()) {
                if (lockHooks) [[unlikely]]
                    stopAfterTaking("gate:" + path.substr(path.rfind('/') + 1));
                return;
            }
            const bool unnamed = r.outcome == LockWaitOutcome::HolderUnseen && r.unseen == UnseenHolder::Unnamed;
            if (r.refused() && (!unnamed || std::chrono::steady_clock::now() >= end))
                throw LockHolderStopped("the gate of the shared block " + path, r);
            if (!r.refused())
                throw std::runtime_error("failed to open shared memory: its gate cannot be taken");
        }
    }
    ~Gate()
    {
        struct flock range = wholeFirstByte(F_UNLCK);
        ::fcntl(fd_, F_OFD_SETLK, &range);
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

private:
    static struct flock wholeFirstByte(short type)
    {
        struct flock range {};
        range.l_type = type;
        range.l_whence = SEEK_SET;
        range.l_start = 0;
        range.l_len = 1;
        return range;
    }
    int fd_;
};

}  // namespace

// POSIX shared memory outlives its processes, unlike a page-file mapping.
// The block's own file restores the Win32 lifetime: every opener holds it
// LOCK_SH; an opener that can take it LOCK_EX finds nobody holding it, a
// leftover, and removes it; a closer that can take it LOCK_EX is the last
// and removes it. Whoever gets a lock on the file checks that the name still
// names it, and otherwise looks again (the usual way of removable lock
// files).
NamedSharedBlock::NamedSharedBlock(const std::string& name, size_t size, const Prepare& prepare) : size_(size)
{
    std::lock_guard<std::recursive_mutex> forkGuard(namedObjectsMutex());
    try {
        open(name, prepare);
    } catch (const MappingFailed&) {
        throw;
    } catch (const LockHolderStopped&) {
        throw;  // a creator paused between making the block and sharing it
    } catch (const std::system_error&) {
        throw;  // the file-size limit, with its own cause
    } catch (const std::runtime_error&) {
        throw std::runtime_error("failed to open shared memory");
    }
}

void NamedSharedBlock::open(const std::string& name, const Prepare& prepare)
{
    generation_ = forkGeneration();
    shmName_ = namedObjectPrefix() + sanitizeObjectName(name);
    path_ = sharedMemoryPath(shmName_);
    const std::string what = "shared block /dev/shm" + shmName_;
    refuseOnceLibraryEnded(what);
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        Descriptor block{quon::templates::platform::openForWriting(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW)};
        if (block.fd < 0) {
            if (errno == EACCES)
                refuseNamedObject(what + " belongs to another user");
            if (errno != ENOENT)
                throw std::runtime_error("failed to open shared memory");
            if (createFresh(prepare))
                break;
            continue;  // another block got the name first, or this one lost it
        }
        checkPrivateFile(block.fd, what);
        if (::flock(block.fd, LOCK_EX | LOCK_NB) == 0) {
            // No process holds it: a group before ended without giving it back.
            removeLockedFile(block.fd, path_);
            continue;
        }
        lockBlockFile(block.fd, LOCK_SH, path_);
        if (!namesFile(block.fd, path_))
            continue;  // its last user removed it meanwhile
        join(block.release(), prepare);
        break;
    }
    if (fd_ < 0)
        refuseNamedObject(what + " is removed and made again by others as often as it is opened");
    registerForLibraryEnd(this);
}

void* NamedSharedBlock::map(int fd)
{
    void* view = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED)
        throw MappingFailed();
    return view;
}

// The creator holds a fresh block exclusively from before it has its name
// until it is set up, so openers wait for it, and none takes it for a
// leftover. It is made without a name where the file system allows (nothing
// to remove after a crash), else under a name of this process's own that
// goes once the block has its real one. False when another block got the
// name first.
bool NamedSharedBlock::createFresh(const Prepare& prepare)
{
    const std::string folder = path_.substr(0, path_.rfind('/'));
    static const bool linkable = ::access("/proc/self/fd", F_OK) == 0;
    RemovedAtEnd temporary;
    Descriptor fresh{linkable ? quon::templates::platform::openForWriting(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1};
    if (fresh.fd < 0) {
        static std::atomic<unsigned> serial{0};
        const std::string path = path_ + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
        fresh.fd = quon::templates::platform::openForWriting(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fresh.fd < 0)
            throw std::runtime_error("failed to open shared memory");
        temporary.path = path;
    }
    if (::fchmod(fresh.fd, 0600) != 0)
        throw std::runtime_error("failed to open shared memory");
    if (limitedFtruncate(fresh.fd, static_cast<off_t>(size_)) != 0) {
        if (errno == EFBIG) {
            const std::string reason = fileSizeLimitRefusal("shared block /dev/shm" + shmName_, size_);
            recordRefusal(reason);
            throw std::system_error(EFBIG, std::generic_category(), reason);
        }
        throw std::runtime_error("failed to open shared memory");
    }
    void* view = map(fresh.fd);
    struct Unmap {
        void* view;
        size_t size;
        ~Unmap()
        {
            if (view)
                ::munmap(view, size);
        }
    } unmap{view, size_};
    lockBlockFile(fresh.fd, LOCK_EX, path_);
    const int named = temporary.path.empty()
                          ? ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fresh.fd)).c_str(), AT_FDCWD,
                                     path_.c_str(), AT_SYMLINK_FOLLOW)
                          : ::link(temporary.path.c_str(), path_.c_str());
    if (named != 0) {
        if (errno == EEXIST)
            return false;
        throw std::runtime_error("failed to open shared memory");
    }
    std::string reason;
    if (prepare && !prepare(view, true, reason)) {
        removeLockedFile(fresh.fd, path_);
        refuseNamedObject("shared block /dev/shm" + shmName_ + ": " + reason);
    }
    // The change to a shared lock is not atomic: an opener may take the
    // block for a leftover in between and remove it.
    lockBlockFile(fresh.fd, LOCK_SH, path_);
    if (!namesFile(fresh.fd, path_))
        return false;
    unmap.view = nullptr;
    view_ = view;
    fd_ = fresh.release();
    trackInherited(fd_);
    return true;
}

// Joins the block of a running group; fd is held LOCK_SH.
void NamedSharedBlock::join(int fd, const Prepare& prepare)
{
    Descriptor block{fd};
    const std::string what = "shared block /dev/shm" + shmName_;
    struct stat st {};
    if (::fstat(block.fd, &st) != 0 || static_cast<size_t>(st.st_size) < size_)
        refuseNamedObject(what + " has " + std::to_string(st.st_size) + " bytes, not " + std::to_string(size_));
    void* view = map(block.fd);
    std::string reason;
    bool accepted = true;
    if (prepare) {
        try {
            Gate gate(block.fd, path_);
            accepted = prepare(view, false, reason);
        } catch (...) {
            ::munmap(view, size_);
            throw;
        }
    }
    if (!accepted) {
        ::munmap(view, size_);
        refuseNamedObject(what + ": " + reason);
    }
    view_ = view;
    fd_ = block.release();
    trackInherited(fd_);
}

NamedSharedBlock::~NamedSharedBlock()
{
    if (view_ && !retain_)
        ::munmap(view_, size_);
    std::lock_guard<std::recursive_mutex> forkGuard(namedObjectsMutex());
    unregisterFromLibraryEnd(this);
    releaseName();
}

// The last one out removes the block; the mapping stays as it is. An opener
// that opened the name before is let in only once this has closed, and then
// finds the name gone.
void NamedSharedBlock::releaseName()
{
    // Opened before a fork: the parent's, and the descriptor is gone.
    if (fd_ < 0 || generation_ != forkGeneration())
        return;
    closeAsLastUser(fd_, path_);
    fd_ = -1;
}

void NamedSharedBlock::exclusive(const std::function<void()>& fn) const
{
    std::lock_guard<std::recursive_mutex> forkGuard(namedObjectsMutex());
    if (fd_ < 0 || generation_ != forkGeneration()) {
        fn();  // given back already: nobody of this copy opens it any more
        return;
    }
    Gate gate(fd_, path_);
    fn();
}

}  // namespace quon::templates::platform
