#pragma once
// Library start-up of the runtime. The first call that needs the outside
// libraries creates the process's start-up singleton: it takes the machine-
// wide lock "quon_tavrik_init_lock" and loads quon_hal, quon_hw and modrun.
// The lock stays held until the process's first initialising export ends, so
// first start-ups of processes are serialised. Thread-safe.
#include "GuardedSingleton.h"
#include "InterProcessLock.h"
#include "Logging.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quon::runtime {

class ServiceBoardGuard;

// Process-wide flags; never cleared.
extern std::atomic<bool> librariesLoaded;
extern std::atomic<bool> initAborted;

class TavrikInitSingleton : public templates::patterns::GuardedSingleton<TavrikInitSingleton> {
public:
    ~TavrikInitSingleton() override;
    void init() override;
    void deinit() override;

    // Releases the start-up lock; further calls do nothing. The first
    // successful opening gives it back, and so does a failed opening that
    // took it after a start-up that missed it.
    void releaseInitLock();
    // The start-up lock is waited for while its holder works; beside a
    // holder that is stopped (a signal, a debugger) or cannot be looked at
    // (another PID namespace) the start-up goes on without it within about
    // half a second, and the next opening waits for it again. Acquired once
    // taken (or given back since, or given up on by Zu_AbortInitLibraries);
    // a refusal names the holder, which then still holds it.
    templates::platform::LockWaitResult takeMissedInitLock();
    bool holdsInitLock() const;
    // Whether the start-up went on without the lock, which no opening has
    // taken since.
    bool missedInitLock()
    {
        std::lock_guard<std::mutex> guard(missedInitLockMutex_);
        return missedInitLock_ != nullptr;
    }
    tools::logging::Logger& getLogger();

    // The guard of the opening running on a board, or null. Guarded by the
    // singleton's own lock.
    ServiceBoardGuard* serviceBoardGuard(uint32_t board);
    void setServiceBoardGuard(uint32_t board, ServiceBoardGuard* guard);

    // Cache of applet descriptions, filled by applet discovery; the mutex
    // guards it.
    std::mutex& appletCacheMutex() { return appletCacheMutex_; }

private:
    mutable std::mutex mutex_;
    std::unique_ptr<templates::platform::InterProcessLock> initLock_;
    std::mutex missedInitLockMutex_;  // held while a missed start-up lock is waited for
    std::unique_ptr<templates::platform::InterProcessLock> missedInitLock_;
    std::map<uint32_t, ServiceBoardGuard*> boardGuards_;
    std::mutex appletCacheMutex_;
};

// Takes a board away from the generic service while its design changes and
// hands it back when the opening ends.
class ServiceBoardGuard {
public:
    explicit ServiceBoardGuard(uint32_t board) : boardIndex(board) {}
    int suspendService();
    void resumeService();

    const uint32_t boardIndex;
    bool released = false;
};

// Monotonic time: 0, or -1 for a null output.
int getMonotonicTime(int clockId, int64_t* seconds, int32_t* nanoseconds);

class Stopwatch {
public:
    explicit Stopwatch(bool start);
    void stop();
    uint64_t elapsedMs() const;

    uint64_t startMs = 0, stopMs = 0, startUs = 0, stopUs = 0;
    bool running = false;
};

// Ordered start-up of processes that share a board (see MasterSlaveSync).
int prepareMasterStartup(uint32_t flags, const char* sharingId);
int waitForSlaveTurn(uint32_t flags, const char* sharingId, uint32_t timeoutMs);
int signalNextSlave(bool autoStart);
int waitForGenericService(uint32_t timeoutMs);
bool isGenericServiceRunning();

constexpr uint32_t waitWithoutLimit = 0xFFFFFFFFu;

}  // namespace quon::runtime
