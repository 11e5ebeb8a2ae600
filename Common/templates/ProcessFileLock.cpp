#include "ProcessFileLock.h"

#include "ForkSafety.h"
#include "LockFileRemoval.h"
#include "RuntimeDir.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <pthread.h>
#include <stdexcept>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace quon::templates::platform {
namespace {

// Which thread took a hold: a number that no other thread of the process
// ever gets. A std::thread::id is handed to a later thread once its thread
// ended, and that thread would enter the hold as its own. Under a thread key,
// not in a thread_local (see ThreadId.h). Leaked on purpose: locks are used
// during static destruction.
struct ThreadSerials {
    pthread_key_t key{};
    bool valid = pthread_key_create(&key, nullptr) == 0;
    std::atomic<uint64_t> last{0};
};

ThreadSerials& threadSerials()
{
    static auto* serials = new ThreadSerials;
    return *serials;
}

uint64_t threadSerial()
{
    ThreadSerials& s = threadSerials();
    if (void* known = pthread_getspecific(s.key))
        return reinterpret_cast<uintptr_t>(known);
    const uint64_t serial = ++s.last;
    pthread_setspecific(s.key, reinterpret_cast<void*>(static_cast<uintptr_t>(serial)));
    return serial;
}

}  // namespace

ProcessFileLock::ProcessFileLock(const std::string& name)
{
    if (!threadSerials().valid)
        throw std::runtime_error("no thread key left for the holder of lock " + name);
    std::lock_guard<std::recursive_mutex> guard(namedObjectsMutex());
    generation_ = forkGeneration();
    path_ = lockFilePath(name);
    refuseOnceLibraryEnded(path_);
    fd_ = openPrivateFile(path_);
    trackInherited(fd_);
    registerForLibraryEnd(this);
}

ProcessFileLock::~ProcessFileLock()
{
    std::lock_guard<std::recursive_mutex> guard(namedObjectsMutex());
    unregisterFromLibraryEnd(this);
    releaseName();
}

// The last user removes the file: it can take the lock at once (or holds it).
void ProcessFileLock::releaseName()
{
    if (generation_ != forkGeneration() || fd_ < 0)
        return;  // the parent's: closed in the child at fork without unlocking
    std::lock_guard<std::mutex> hold(mutex_);
    if (acquiring_)
        return;  // never close a descriptor that another thread waits on
    closeAsLastUser(fd_, path_, depth_ > 0);
    fd_ = -1;
    depth_ = 0;
    holder_ = 0;
}

// Another user removed the file while this one waited on it: the lock of a
// file that nobody else sees any more is no lock; open the path again.
ProcessFileLock::Reopened ProcessFileLock::reopen()
{
    std::lock_guard<std::recursive_mutex> guard(namedObjectsMutex());
    if (fd_ >= 0) {
        untrackInherited(fd_);
        ::close(fd_);
        fd_ = -1;
    }
    try {
        refuseOnceLibraryEnded(path_);
    } catch (const std::runtime_error&) {
        return Reopened::LibraryEnded;
    }
    try {
        fd_ = openPrivateFile(path_);
    } catch (const std::runtime_error&) {
        return Reopened::Failed;
    }
    trackInherited(fd_);
    return Reopened::Yes;
}

// Once the library copy has ended, the file it gave back is not made again
// (nobody would remove it): the hold then keeps out only this process's
// other threads, for the moments the process still runs.
LockWaitResult ProcessFileLock::lockFile(const LockWaitLimits& limits)
{
    LockWaitResult acquired;
    acquired.outcome = LockWaitOutcome::Acquired;
    if (fd_ < 0) {
        const Reopened opened = reopen();
        if (opened != Reopened::Yes)
            return opened == Reopened::LibraryEnded ? acquired : LockWaitResult{};  // else an earlier opening again failed
    }
    for (;;) {
        const LockWaitResult r = lockSharedFile(fd_, LOCK_EX, limits);
        if (!r.acquired() || namesFile(fd_, path_))
            return r;
        if (const Reopened opened = reopen(); opened != Reopened::Yes)
            return opened == Reopened::LibraryEnded ? acquired : LockWaitResult{};
    }
}

LockWaitResult ProcessFileLock::lock(const LockWaitLimits& limits)
{
    const uint64_t me = threadSerial();
    std::unique_lock<std::mutex> guard(mutex_);
    for (bool expired = false;;) {
        if (depth_ > 0 && holder_ == me) {
            ++depth_;
            LockWaitResult again;
            again.outcome = LockWaitOutcome::Acquired;
            return again;
        }
        if (depth_ == 0 && !acquiring_)
            break;
        if (expired)
            return {};
        // Another thread of this process holds or takes it: waited for as
        // for a working holder (a process never waits for itself as for a
        // stopped peer), within the deadline.
        expired = changed_.wait_until(guard, limits.deadline) == std::cv_status::timeout;
    }
    acquiring_ = true;
    guard.unlock();
    const LockWaitResult got = lockFile(limits);
    guard.lock();
    acquiring_ = false;
    if (got.acquired()) {
        depth_ = 1;
        holder_ = me;
    }
    changed_.notify_all();
    return got;
}

void ProcessFileLock::unlock()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (depth_ == 0 || --depth_ > 0)
        return;
    ::flock(fd_, LOCK_UN);
    holder_ = 0;
    changed_.notify_all();
}

}  // namespace quon::templates::platform
