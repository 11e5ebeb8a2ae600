/*
 * Brings the process up before its first opening: takes a machine-wide lock, loads three outside
 * libraries and later gives the lock back. A lock that start-up could not get is parked in
 * missedInitLock_ and moves to initLock_ once takeMissedInitLock() acquires it. Beside this stand
 * the steps around an opening: taking a board from the generic service and handing it back, and
 * polling for a slave's turn or for the service. Setting initAborted cuts short the lock wait and
 * both of these polls.
 */
#include "TavrikInitSingleton.h"
#include "HalCalls.h"

#include "api/ExportFrame.h"
#include "MasterSlaveSync.h"
#include "ModrunBinding.h"
#include "QuonHalBinding.h"
#include "QuonHwBinding.h"
#include "ServiceFacade.h"
#include "TweakProperties.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <time.h>

namespace quon::runtime {

using tools::logging::Logging;
using tools::logging::LevelError;
using tools::logging::LevelWarning;

std::atomic<bool> librariesLoaded{false};
std::atomic<bool> initAborted{false};

namespace {
constexpr const char* libraryLoggerName = "quon.tavrik.lib";
}

TavrikInitSingleton::~TavrikInitSingleton() { releaseInitLock(); }

namespace {

// In rounds while a holder works (its start-up runs until its first opening
// ends); a holder that is stopped or cannot be looked at ends the wait, and
// so does Zu_AbortInitLibraries.
templates::platform::LockWaitResult waitForStartupLock(templates::platform::InterProcessLock& lock)
{
    using namespace templates::platform;
    for (;;) {
        LockWaitLimits limits = LockWaitLimits::within(kDefaultLockWait);
        limits.givenUp = [] { return initAborted.load(); };
        LockWaitResult r = lock.acquire(limits);
        // Only a plain time-out starts another round; acquired, refused and given-up results go to
        // the caller. The flag is read again because an abort may arrive just as a round times
        // out.
        if (r.outcome != LockWaitOutcome::TimedOut || initAborted)
            return r;
    }
}

}  // namespace

void TavrikInitSingleton::init()
{
    // Released by the first initialising export that succeeds, on whatever
    // thread it runs: a lock of the process, not of this thread.
    auto lock = std::make_unique<templates::platform::InterProcessLock>(
        "quon_tavrik_init_lock", true, templates::platform::InterProcessLock::Holder::Process);
    // Loading goes on whether or not the lock was taken. A missed lock object is kept, not
    // destroyed, so that a later opening can wait on it again.
    if (waitForStartupLock(*lock).acquired()) {
        // releaseInitLock() unlocks only when this flag is set.
        lock->locked = true;
        std::lock_guard<std::mutex> guard(mutex_);
        initLock_ = std::move(lock);
    } else {
        std::lock_guard<std::mutex> guard(missedInitLockMutex_);
        missedInitLock_ = std::move(lock);
    }
    // When init() runs again with the libraries loaded, it still goes through the lock above but
    // skips the loading.
    if (librariesLoaded)
        return;
    // Each failure returns at once, so only the first missing library is logged. init() has no
    // result: librariesLoaded staying false is the sign of failure.
    if (templates::platform::loadQuonHal() != 0) {
        getLogger().log(LevelError, "Failed to load quon_hal library");
        return;
    }
    if (templates::platform::loadQuonHw() != 0) {
        getLogger().log(LevelError, "Failed to load quon_hw library");
        return;
    }
    if (templates::platform::loadModrun() != 0) {
        getLogger().log(LevelError, "Failed to load modrun library");
        return;
    }
    librariesLoaded = true;
}

void TavrikInitSingleton::deinit()
{
    releaseInitLock();
    // The library's loggers go with this use period.
    resetLibraryLogger();
}

void TavrikInitSingleton::releaseInitLock()
{
    std::unique_ptr<templates::platform::InterProcessLock> lock;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Moving the pointer out under mutex_ gives the lock to one caller; later calls find null.
        // The unlocking itself then runs outside the mutex.
        lock = std::move(initLock_);
    }
    if (lock && lock->locked.exchange(false))
        lock->unlock();
}

templates::platform::LockWaitResult TavrikInitSingleton::takeMissedInitLock()
{
    using namespace templates::platform;
    // Acquired is also the answer when no lock was missed or the wait was given up, so it does not
    // prove that the lock is held; holdsInitLock() tells that.
    LockWaitResult taken;
    taken.outcome = LockWaitOutcome::Acquired;
    // Held for the whole wait, so a second opening queues here and, if the first one got the lock,
    // finds the pointer empty.
    std::lock_guard<std::mutex> wait(missedInitLockMutex_);
    if (!missedInitLock_)
        return taken;
    const LockWaitResult r = waitForStartupLock(*missedInitLock_);
    // On a refusal the lock stays parked, which lets the next opening try again.
    if (r.refused())
        return r;
    if (!r.acquired()) {
        // Given up on (Zu_AbortInitLibraries): this opening goes on without it.
        missedInitLock_.reset();
        return taken;
    }
    missedInitLock_->locked = true;
    // mutex_ is taken inside missedInitLockMutex_ here; taking them the other way round elsewhere
    // could deadlock.
    std::lock_guard<std::mutex> guard(mutex_);
    initLock_ = std::move(missedInitLock_);
    return taken;
}

bool TavrikInitSingleton::holdsInitLock() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return initLock_ != nullptr;
}

tools::logging::Logger& TavrikInitSingleton::getLogger() { return Logging::getLogger(libraryLoggerName); }

ServiceBoardGuard* TavrikInitSingleton::serviceBoardGuard(uint32_t board)
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = boardGuards_.find(board);
    return it == boardGuards_.end() ? nullptr : it->second;
}

void TavrikInitSingleton::setServiceBoardGuard(uint32_t board, ServiceBoardGuard* g)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // The map does not own the guards. Clearing with null keeps the entry, and the lookup then
    // gives null just as for an unknown board.
    boardGuards_[board] = g;
}

// A service that cannot answer is left alone: shutting the shared service
// down would take every other process's boards and cameras with it.
int ServiceBoardGuard::suspendService()
{
    const ServiceFacade& gs = serviceFacade();
    uint32_t state = 0;
    int r = gs.getServiceBoardState(boardIndex, &state);
    // Both low bits must be set: state 7 gives 3 and the board is switched off, state 5 gives 1
    // and it is left as it is.
    if (r == 0 && (state & 3) == 3) {
        r = gs.toggleServiceBoardState(boardIndex, 0);
        if (r != 0 && r != serviceNotConnected)
            Logging::getLogger(libraryLoggerName)
                .log(LevelWarning, "The generic service did not release board " + std::to_string(boardIndex) +
                                       " (error " + std::to_string(r) + ")");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } else if (r != 0 && r != serviceNotConnected) {
        Logging::getLogger(libraryLoggerName)
            .log(LevelWarning, "The generic service did not report the state of board " + std::to_string(boardIndex) +
                                   " (error " + std::to_string(r) + ")");
    }
    // Set whatever the service answered, so resumeService() will send the enabling toggle in each
    // case. Failures show only in the log, not in the result.
    released = true;
    return 0;
}

void ServiceBoardGuard::resumeService()
{
    if (released) {
        const ServiceFacade& gs = serviceFacade();
        // Stays in force when reading the tweak throws.
        int64_t perDevice = 7500;
        try {
            perDevice = templates::platform::readTweakInt("Global::GsReconfigurationTimeout");
        } catch (...) {
        }
        // A count refused: the wait of one board.
        const templates::platform::HalResult<int> counted = templates::hal::checked::QHalGetDeviceCount();
        const int devices = counted.ok() ? std::max(counted.value(), 1) : 1;
        // With 7500 ms and 3 devices the limit is 22500 ms, or 45 steps of 500 ms. A negative
        // tweak gives 0: the board is still toggled on, but nothing is waited for.
        const int64_t limit = std::max<int64_t>(perDevice, 0) * devices;  // 64-bit: no wrap
        gs.toggleServiceBoardState(boardIndex, 1);
        uint32_t state = 0;
        int r = gs.getServiceBoardState(boardIndex, &state);
        // Wait in steps while the service takes the board over; a service
        // that cannot report is asked again rather than slept on in one piece.
        int64_t waited = 0;
        // Low bits of 1 or a failed query keep the loop going; 0, 2 or 3, a lost connection or the
        // limit end it. Only the sleeps are counted, so slow queries lengthen the real wait.
        while (waited < limit && r != serviceNotConnected && (r != 0 || (state & 3) == 1)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            waited += 500;
            r = gs.getServiceBoardState(boardIndex, &state);
        }
        released = false;
    }
    if (TavrikInitSingleton* s = TavrikInitSingleton::existing())
        s->setServiceBoardGuard(boardIndex, nullptr);
}

int getMonotonicTime(int, int64_t* seconds, int32_t* nanoseconds)
{
    if (!seconds || !nanoseconds)
        return -1;
    timespec ts{};
    // The outputs are written only on success, so callers keep their own starting values after a
    // failure.
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return -1;
    *seconds = ts.tv_sec;
    *nanoseconds = static_cast<int32_t>(ts.tv_nsec);
    return 0;
}

namespace {
uint64_t nowMs()
{
    int64_t s = 0;
    int32_t ns = 0;
    getMonotonicTime(0, &s, &ns);
    // 2 s and 345678901 ns give 2000 + 345 = 2345 ms; the remainder is cut off.
    return static_cast<uint64_t>(s) * 1000 + static_cast<uint64_t>(ns) / 1000000;
}
uint64_t nowUs()
{
    int64_t s = 0;
    int32_t ns = 0;
    getMonotonicTime(0, &s, &ns);
    return static_cast<uint64_t>(s) * 1000000 + static_cast<uint64_t>(ns) / 1000;
}
}  // namespace

Stopwatch::Stopwatch(bool start)
{
    if (start) {
        startMs = nowMs();
        startUs = nowUs();
        running = true;
    }
}

void Stopwatch::stop()
{
    if (running) {
        stopMs = nowMs();
        stopUs = nowUs();
        running = false;
    }
}

uint64_t Stopwatch::elapsedMs() const
{
    const uint64_t end = running ? nowMs() : stopMs;
    // Avoids unsigned wrap-around; a watch that was never started reads 0.
    return end > startMs ? end - startMs : 0;
}

int prepareMasterStartup(uint32_t flags, const char* sharingId)
{
    MasterSlaveSync* sync = getMasterSlaveSync(flags, sharingId);
    if (!sync)
        return -1;
    templates::patterns::SharedMemoryGuard guard(sync);
    // Six bits from bit 22 up hold the expected count, 0 to 63: flags built with 2 << 22 give 2.
    sync->prepareMaster(static_cast<uint8_t>((flags >> 22) & 0x3F));
    return 0;
}

int waitForSlaveTurn(uint32_t flags, const char* sharingId, uint32_t timeoutMs)
{
    MasterSlaveSync* sync = getMasterSlaveSync(flags, sharingId);
    // Without a sync object there is no order to keep and the slave goes on at once, whereas
    // prepareMasterStartup() fails with -1.
    if (!sync)
        return 0;
    {
        templates::patterns::SharedMemoryGuard guard(sync);
        if (!sync->registerSlave())
            return -1;
    }
    Stopwatch watch(true);
    for (;;) {
        {
            // The guard's scope ends before the sleep, so other processes can mark their start
            // between two polls.
            templates::patterns::SharedMemoryGuard guard(sync);
            if (sync->isSlaveTurn())
                return 0;
        }
        if (initAborted)
            return -2091;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Checked after the turn, so a time-out of 0 still succeeds for a slave whose turn has
        // come; otherwise it fails after one sleep.
        if (timeoutMs != waitWithoutLimit && watch.elapsedMs() >= timeoutMs)
            return -2120;
    }
}

int signalNextSlave(bool autoStart)
{
    MasterSlaveSync* sync = getMasterSlaveSync(0, nullptr);
    // Acts only when the caller matches the flag: with releaseOnOpen set, autoStart must be true;
    // without it, false. The other call does nothing and still returns 0.
    if (!sync || ((sync->flags() & startupflags::releaseOnOpen) != 0) != autoStart)
        return 0;
    templates::patterns::SharedMemoryGuard guard(sync);
    if ((sync->flags() & startupflags::modeMask) == startupflags::master)
        sync->markMasterReady();
    else if ((sync->flags() & startupflags::modeMask) == startupflags::slave)
        sync->markSlaveStarted();
    return 0;
}

int waitForGenericService(uint32_t timeoutMs)
{
    Stopwatch watch(true);
    for (;;) {
        // Reset in each round, so a query that fails without writing a state counts as not ready.
        uint32_t state = 0;
        serviceFacade().getServiceState(&state);
        // Bits 0 and 2 are both needed: 5 and 7 pass, while 1 or 4 keeps waiting.
        if ((state & 5) == 5)
            return 0;
        if (initAborted)
            return -2091;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (timeoutMs != waitWithoutLimit && watch.elapsedMs() >= timeoutMs)
            return -2120;
    }
}

bool isGenericServiceRunning()
{
    uint64_t handle = 0;
    serviceFacade().openServiceConnection(&handle);
    // The handle alone decides, not the call's result. The connection serves only as a probe and
    // is closed at once.
    if (handle == 0)
        return false;
    serviceFacade().closeHandle(handle);
    return true;
}

}  // namespace quon::runtime
