#include "Board.h"
#include "quon_sim_board.h"

#include "ClhsCore.h"
#include "ClSerial.h"
#include "CxpCore.h"
#include "GigeBoard.h"
#include "PerProcess.h"
#include "LockWait.h"
#include "ProcessIdentity.h"
#include "ProcessPresence.h"
#include "SharedMemory.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace quon::sim {

using templates::platform::SharedMemory;

uint64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

std::chrono::steady_clock::time_point deadlineAfterMs(int64_t timeoutMs)
{
    const auto now = std::chrono::steady_clock::now();
    if (timeoutMs < 0 || timeoutMs > 365LL * 24 * 3600 * 1000)
        return std::chrono::steady_clock::time_point::max();
    return now + std::chrono::milliseconds(timeoutMs);
}

void copyText(char* dest, size_t size, const char* text)
{
    if (!text)
        text = "";
    std::strncpy(dest, text, size - 1);
    dest[size - 1] = '\0';
}

namespace {

using templates::platform::ownPidNamespace;

// The boards this process opened. Kept until the process ends: producer and
// notifier threads use the boards up to the last moment. A fork child opens
// its boards afresh: the parent's blocks are held by the parent only.
struct OpenBoards {
    std::mutex lock;
    std::map<uint32_t, Board*> boards;
};

}  // namespace

Board* Board::open(uint32_t index)
{
    static PerProcess<OpenBoards> registry;
    OpenBoards& opened = registry.get();
    auto& boards = opened.boards;
    std::lock_guard<std::mutex> guard(opened.lock);
    if (auto it = boards.find(index); it != boards.end())
        return it->second;
    const BoardConfig* config = simConfig().board(index);
    if (!config)
        return nullptr;
    // Before this process's id goes into any board's records.
    announcePresence();
    Board* board = nullptr;
    try {
        board = new Board(*config);
    } catch (const std::system_error& e) {
        errno = e.code().value();  // the file-size limit, for the caller's record
        return nullptr;
    } catch (const templates::platform::LockHolderStopped&) {
        errno = EBUSY;  // the board's block is held by a stopped process
        return nullptr;
    } catch (const std::exception&) {
        errno = EIO;  // a refusal, not a board that is not there
        return nullptr;
    }
    boards[index] = board;
    return board;
}

Board::Board(const BoardConfig& config) : config_(config)
{
    const std::string name = "quon_sim_board_" + std::to_string(config.index);
    memory_ = std::make_unique<SharedMemory<BoardState>>(name + "_lock", name);
    state_ = &memory_->object();
    initialise();
}

// The first opener of a fresh block sets it up, under the block's named lock
// so that a second opener waits until the mutexes exist.
void Board::initialise()
{
    templates::patterns::SharedMemoryGuard guard(memory_.get());
    BoardState& s = *state_;
    if (s.magic == kBoardStateMagic)
        return;
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&s.mutex, &ma);
    pthread_mutexattr_destroy(&ma);
    s.pidNamespace = ownPidNamespace();

    s.boardIndex = config_.index;
    s.dmaChannels = config_.dmaChannels;
    s.userAreaSize = config_.userAreaSize;
    s.currentPartition = static_cast<uint32_t>(config_.warmboot < 0 ? 0 : config_.warmboot);
    if (auto it = config_.infoString.find("applet/uuid"); it != config_.infoString.end())
        copyText(s.appletUuid, sizeof s.appletUuid, it->second.c_str());
    for (const auto& [reg, value] : config_.registers)
        s.registers[reg] = value;
    const QuonSimFrameSettings defaults = toC(FrameSettings{});
    for (auto& ch : s.channels) {
        ch.lowestWanted = UINT64_MAX;
        ch.head = -1;
        ch.settings = defaults;
    }

    for (auto& h : s.heads)
        h.channel = -1;
    cxp::initialiseLocked(*this);
    clhs::initialiseLocked(*this);
    gige::initialiseLocked(*this);
    cl::initialiseLocked(*this);
    s.magic = kBoardStateMagic;
}

namespace {

// The calling thread's count of open BoardThreadWaits scopes, kept in a
// thread-specific key rather than a thread_local: this library is loaded and
// unloaded at run time, and a dynamic TLS block of an unloaded library is
// what leak checkers and debuggers still walk. The key's value is a plain
// number, so it has no destructor; a copy of the library unloaded leaves one
// key unused. Without a key (the process used them all up) every wait is
// bounded, the board's own threads' too (they then end on a stopped holder).
struct BoundedWaitsKey {
    pthread_key_t key{};
    bool made = pthread_key_create(&key, nullptr) == 0;
};

const BoundedWaitsKey& boundedWaitsKey()
{
    static const BoundedWaitsKey key;
    return key;
}

intptr_t boundedWaits()
{
    const BoundedWaitsKey& k = boundedWaitsKey();
    return k.made ? reinterpret_cast<intptr_t>(pthread_getspecific(k.key)) : 0;
}

void setBoundedWaits(intptr_t count)
{
    const BoundedWaitsKey& k = boundedWaitsKey();
    if (k.made)
        pthread_setspecific(k.key, reinterpret_cast<void*>(count));
}

}  // namespace

BoardThreadWaits::BoardThreadWaits()
{
    setBoundedWaits(boundedWaits() + 1);
}

BoardThreadWaits::~BoardThreadWaits()
{
    setBoundedWaits(boundedWaits() - 1);
}

// A holder that died leaves its half-done change as it is. The uncontended
// take is the compare-and-swap alone.
void Board::Lock::take()
{
    if (templates::platform::takeIfFree({state_->mutex, state_->acquisitions, state_->pidNamespace})) {
        held_ = true;
        if (templates::platform::lockHooks) [[unlikely]]
            templates::platform::stopAfterTaking(boardLockName());
        return;
    }
    takeContended();
    if (templates::platform::lockHooks) [[unlikely]]
        templates::platform::stopAfterTaking(boardLockName());
}

// The board's name for the test hook (LockWait.h): "board_<index>".
std::string Board::Lock::boardLockName() const
{
    return "board_" + std::to_string(state_->boardIndex);
}

// In rounds: a holder that works is waited for; one found stopped, or that
// cannot be looked at, ends a caller's wait (a user-space lock cannot be
// taken from a holder that may go on). The board's own threads wait on.
void Board::Lock::takeContended()
{
    using namespace templates::platform;
    const bool boardThread = boundedWaits() != 0;
    for (;;) {
        LockWaitLimits limits = LockWaitLimits::within(kDefaultLockWait);
        limits.refuseStoppedHolder = !boardThread;
        const LockWaitResult r = lockSharedMutex({state_->mutex, state_->acquisitions, state_->pidNamespace}, limits);
        if (r.acquired()) {
            held_ = true;
            return;
        }
        if (r.refused() && !boardThread)
            throw BoardHolderStopped(r);
    }
}

void Board::Lock::release()
{
    held_ = false;
    pthread_mutex_unlock(&state_->mutex);
}

Board::Lock::Lock(const Board& board) : state_(&board.state())
{
    take();
}

Board::Lock::~Lock()
{
    if (held_)
        release();
}

uint32_t Board::sequence(const SharedCondition& cond)
{
    return __atomic_load_n(&cond.sequence, __ATOMIC_SEQ_CST);
}

// The waker bumps the sequence and then looks for sleepers; a sleeper counts
// itself and then sleeps only while the sequence is the one it saw (all
// sequentially consistent). So either the waker sees the sleeper, or the
// sleeper's futex sees the new sequence and does not sleep.
void Board::broadcast(SharedCondition& cond)
{
    __atomic_add_fetch(&cond.sequence, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&cond.sleepers, __ATOMIC_SEQ_CST) != 0)
        ::syscall(SYS_futex, &cond.sequence, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

bool Board::Lock::waitUntil(SharedCondition& cond, std::chrono::steady_clock::time_point deadline)
{
    // The sequence is read under the lock: a change made after it (under the
    // lock or after it) bumps the sequence, and the futex then does not sleep.
    return waitSince(cond, sequence(cond), deadline);
}

bool Board::Lock::waitSince(SharedCondition& cond, uint32_t seen, std::chrono::steady_clock::time_point deadline,
                            uint64_t spinNs)
{
    const bool forever = deadline == std::chrono::steady_clock::time_point::max();
    release();
    bool changed = false;
    if (spinNs > 0) {
        if (!forever) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            spinNs = std::min<uint64_t>(spinNs, left > 0 ? static_cast<uint64_t>(left) : 0);
        }
        changed = spinFor(spinNs, [&] { return sequence(cond) != seen; });
    }
    bool timedOut = false;
    if (!changed) {
        timespec ts{};
        if (!forever) {
            const auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
            ts = timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        }
        if (!forever && std::chrono::steady_clock::now() >= deadline) {
            timedOut = sequence(cond) == seen;
        } else {
            __atomic_add_fetch(&cond.sleepers, 1, __ATOMIC_SEQ_CST);
            // Absolute time-out on CLOCK_MONOTONIC (the clock of steady_clock).
            const long r = ::syscall(SYS_futex, &cond.sequence, FUTEX_WAIT_BITSET, seen,
                                     forever ? nullptr : &ts, nullptr, FUTEX_BITSET_MATCH_ANY);
            timedOut = r != 0 && errno == ETIMEDOUT;
            __atomic_sub_fetch(&cond.sleepers, 1, __ATOMIC_SEQ_CST);
        }
    }
    take();
    return !timedOut;
}

void Board::Lock::wait(SharedCondition& cond)
{
    waitUntil(cond, std::chrono::steady_clock::time_point::max());
}

}  // namespace quon::sim
