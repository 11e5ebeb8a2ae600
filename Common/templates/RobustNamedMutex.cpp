#include "RobustNamedMutex.h"

#include "ForkSafety.h"
#include "RuntimeDir.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <system_error>
#include <ctime>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace quon::templates::platform {
namespace {

static_assert(sizeof(int) == sizeof(std::atomic<int>) && std::atomic<int>::is_always_lock_free);

// The kernel's and glibc's lock word of a robust mutex: the holder's thread
// id, FUTEX_WAITERS, FUTEX_OWNER_DIED.
std::atomic<int>& lockWord(pthread_mutex_t& mutex) { return *reinterpret_cast<std::atomic<int>*>(&mutex.__data.__lock); }

constexpr unsigned highestThreadId = 4194304;  // PID_MAX_LIMIT

// No thread ever writes such a word: a holder id that no kernel hands out,
// or waiters announced on a lock that nobody holds and whose holder did not die.
bool impossibleWord(unsigned word)
{
    const unsigned holder = word & FUTEX_TID_MASK;
    return holder > highestThreadId || (holder == 0 && word != 0 && !(word & FUTEX_OWNER_DIED));
}

// Process-shared, robust, recursive.
void initialiseMutex(pthread_mutex_t& mutex)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

// glibc's mark of a mutex whose owner died and that was released without
// being made consistent.
constexpr int notRecoverable = INT_MAX - 1;

bool sameKind(const pthread_mutex_t& mutex)
{
    pthread_mutex_t reference;
    initialiseMutex(reference);
    const bool same = mutex.__data.__kind == reference.__data.__kind;
    pthread_mutex_destroy(&reference);
    return same;
}

bool prepareBlock(RobustMutexBlock& block, bool fresh, std::string& reason)
{
    if (fresh) {
        initialiseMutex(block.mutex);
        block.pidNamespace = ownPidNamespace();
        std::atomic_ref<uint64_t>(block.magic).store(RobustMutexBlock::expectedMagic, std::memory_order_release);
        return true;
    }
    if (std::atomic_ref<uint64_t>(block.magic).load(std::memory_order_acquire) != RobustMutexBlock::expectedMagic) {
        reason = "its content is not a named lock";
        return false;
    }
    if (!sameKind(block.mutex)) {
        reason = "its mutex is not a process-shared, robust, recursive one";
        return false;
    }
    const uint64_t own = ownPidNamespace();
    if (block.pidNamespace != 0 && own != 0 && block.pidNamespace != own) {
        // Its users are there, in use: told apart from a block that is not
        // one (EUSERS), so that an opening can say the board is in use. Not
        // recorded here: the cause goes up with the exception, and the call
        // that fails by it writes the one record (a caller that goes on
        // without the lock writes none).
        const std::string text = "named lock: it belongs to processes of another PID namespace (pid:[" +
                                 std::to_string(block.pidNamespace) + "], this process's pid:[" +
                                 std::to_string(own) + "]), whose thread ids mean other threads here";
        throw std::system_error(EUSERS, std::generic_category(), text);
    }
    return true;
}

// Whether a thread of this process holds the mutex: only then may a thread's
// list of held robust mutexes point into a mapping of it (its first hold may
// have gone through that mapping). The kernel answers, for our own threads;
// it decides only when a mapping may be given back, never who holds the lock.
bool heldInThisProcess(pthread_mutex_t& mutex)
{
    const int holder = lockWord(mutex).load() & FUTEX_TID_MASK;
    return holder != 0 && ::syscall(SYS_tgkill, ::getpid(), holder, 0) == 0;
}

// Mappings left in place when their object closed while a thread of this
// process held the mutex.
struct RetainedMapping {
    RobustMutexBlock* block;
    uint64_t generation;
};

std::vector<RetainedMapping>& retainedMappings()
{
    static auto* list = new std::vector<RetainedMapping>;
    return *list;
}

// Gives back the mappings whose mutex no thread of this process holds any
// more (or that a fork left behind: no thread of a child lists them).
void unmapReleased()
{
    auto& list = retainedMappings();
    for (size_t i = 0; i < list.size();) {
        RetainedMapping& r = list[i];
        if (r.generation == forkGeneration() && heldInThisProcess(r.block->mutex)) {
            ++i;
            continue;
        }
        ::munmap(r.block, sizeof(RobustMutexBlock));
        list[i] = list.back();
        list.pop_back();
    }
}

}  // namespace

RobustNamedMutex::RobustNamedMutex(const std::string& name)
    : block_(name + ".mutex", prepareBlock), state_(block_.object())
{
    std::lock_guard<std::recursive_mutex> guard(namedObjectsMutex());
    unmapReleased();
}

RobustNamedMutex::~RobustNamedMutex()
{
    if (generation() != forkGeneration() || !heldInThisProcess(state_.mutex))
        return;
    std::lock_guard<std::recursive_mutex> guard(namedObjectsMutex());
    block_.retainMapping();
    retainedMappings().push_back(RetainedMapping{&state_, generation()});
}

bool RobustNamedMutex::tryLock()
{
    return takeIfFree(shared()) || tryLockSharedMutex(shared(), repairer_).acquired();
}

LockWaitResult RobustNamedMutex::lock(const LockWaitLimits& limits)
{
    return lockSharedMutex(shared(), limits, repairer_);
}

// Content that no holder writes is put right rather than waited on.
void RobustNamedMutex::repair(int result)
{
    if (result == ETIMEDOUT || result == EBUSY) {
        auto& word = lockWord(state_.mutex);
        int seen = word.load();
        if (!impossibleWord(static_cast<unsigned>(seen)))
            return;
        // Marked as left by a dead holder: the next locker takes it over.
        if (word.compare_exchange_strong(seen, FUTEX_OWNER_DIED | (seen & FUTEX_WAITERS))) {
            ::syscall(SYS_futex, &state_.mutex.__data.__lock, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
            recordNamedObjectRepair("named lock word " + std::to_string(static_cast<unsigned>(seen)) +
                                    " names no holder; taken as abandoned");
        }
        return;
    }
    // Not recoverable, or not a mutex of its kind any more: set up afresh,
    // once, by whoever finds it so first while no other process opens the
    // name. (A lock attempt on a mutex that is not recoverable leaves the
    // caller's id in the word, so the word tells nothing here.)
    block_.exclusive([&] {
        if (state_.mutex.__data.__owner != notRecoverable && sameKind(state_.mutex))
            return;
        initialiseMutex(state_.mutex);
        recordNamedObjectRepair("named lock mutex failed with error " + std::to_string(result) + "; set up afresh");
    });
}

}  // namespace quon::templates::platform
