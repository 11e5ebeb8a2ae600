#pragma once
// The process-held form of a named lock, for a lock that is released by
// another thread than the one that took it: flock on a lock file beside the
// blocks in /dev/shm (named after the runtime folder and the lock), which
// its last user removes (see LockFileRemoval.h). Not in the runtime folder:
// a folder removed and made again must not hand a held lock to the next
// process. The hold belongs to this library copy of the process: one thread
// at a time takes it (re-entrant for that thread), any thread of the
// process may release it, and the kernel drops it when the process ends; a
// lock still open when the library copy ends gives its file back then and
// makes none again (LibraryEnd.h). Another library copy of the process waits like another
// process. A fork child neither holds nor releases it. One object per name
// and library copy (InterProcessLock shares it). Thread-safe.
#include "LibraryEnd.h"
#include "LockWait.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace quon::templates::platform {

class ProcessFileLock final : private GivenBackAtLibraryEnd {
public:
    // Throws std::runtime_error when the file cannot be opened or is refused,
    // or no thread key is left to tell its holder by, or the library copy has
    // ended.
    explicit ProcessFileLock(const std::string& name);
    ~ProcessFileLock();
    ProcessFileLock(const ProcessFileLock&) = delete;
    ProcessFileLock& operator=(const ProcessFileLock&) = delete;

    // Waits within the limits (LockWait.h).
    LockWaitResult lock(const LockWaitLimits& limits);
    // Releases one hold, from any thread of the process.
    void unlock();
    uint64_t generation() const { return generation_; }
    // Gives the file back as the last user would; a thread that waits for it
    // keeps it. Under namedObjectsMutex.
    void releaseName() override;

private:
    LockWaitResult lockFile(const LockWaitLimits& limits);
    enum class Reopened { Yes, Failed, LibraryEnded };
    Reopened reopen();

    std::string path_;
    int fd_ = -1;
    uint64_t generation_;
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned depth_ = 0;
    bool acquiring_ = false;  // a thread waits for the file lock
    uint64_t holder_ = 0;  // the taker's threadSerial (ProcessFileLock.cpp)
};

}  // namespace quon::templates::platform
