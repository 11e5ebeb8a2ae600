#include "InterProcessLock.h"

#include "RuntimeDir.h"
#include "ThreadId.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace quon::templates::platform {

// One entry per name and process: the in-process owner and depth in front of
// the cross-process flock, so a thread may take the name again through
// another object (as a Win32 mutex allows) without locking itself out.
struct InterProcessLockEntry {
    std::mutex mutex;
    std::condition_variable released;
    int32_t owner = 0;
    int depth = 0;
    int fd = -1;
    ~InterProcessLockEntry()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

namespace {

std::mutex registryMutex;
std::map<std::string, std::weak_ptr<InterProcessLockEntry>>& registry()
{
    static auto* r = new std::map<std::string, std::weak_ptr<InterProcessLockEntry>>;
    return *r;
}

std::shared_ptr<InterProcessLockEntry> openEntry(const std::string& name)
{
    std::string path = runtimeDir() + "/" + sanitizeObjectName(name) + ".lock";
    std::lock_guard<std::mutex> guard(registryMutex);
    auto& slot = registry()[path];
    if (auto existing = slot.lock())
        return existing;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw std::runtime_error("can not open the requested lock");
    auto entry = std::make_shared<InterProcessLockEntry>();
    entry->fd = fd;
    slot = entry;
    return entry;
}

bool flockOnce(int fd, int op)
{
    for (;;) {
        if (::flock(fd, op) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

}  // namespace

InterProcessLock::InterProcessLock(const std::string& name, bool recursive) : name_(name), recursive_(recursive)
{
    if (!recursive_)
        throw std::runtime_error("Windows non-recursive locks are not implemented");
    entry_ = openEntry(name);
}

InterProcessLock::~InterProcessLock() = default;

void InterProcessLock::lock()
{
    const int32_t self = currentThreadId();
    std::unique_lock<std::mutex> guard(entry_->mutex);
    if (entry_->depth > 0 && entry_->owner == self) {
        ++entry_->depth;
        return;
    }
    entry_->released.wait(guard, [&] { return entry_->depth == 0; });
    entry_->owner = self;
    entry_->depth = 1;
    guard.unlock();
    // A holder that died leaves the kernel lock free: an abandoned lock is
    // taken like a free one.
    flockOnce(entry_->fd, LOCK_EX);
}

bool InterProcessLock::tryLock(unsigned timeoutMs)
{
    const int32_t self = currentThreadId();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> guard(entry_->mutex);
    if (entry_->depth > 0 && entry_->owner == self) {
        ++entry_->depth;
        return true;
    }
    if (!entry_->released.wait_until(guard, deadline, [&] { return entry_->depth == 0; }))
        return false;
    entry_->owner = self;
    entry_->depth = 1;
    guard.unlock();
    for (;;) {
        if (flockOnce(entry_->fd, LOCK_EX | LOCK_NB))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    guard.lock();
    entry_->depth = 0;
    entry_->owner = 0;
    entry_->released.notify_one();
    return false;
}

void InterProcessLock::unlock()
{
    std::lock_guard<std::mutex> guard(entry_->mutex);
    if (entry_->depth == 0)
        return;
    if (--entry_->depth == 0) {
        entry_->owner = 0;
        flockOnce(entry_->fd, LOCK_UN);
        entry_->released.notify_one();
    }
}

}  // namespace quon::templates::platform
