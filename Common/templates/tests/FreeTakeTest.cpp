// What a take of a shared lock costs in system calls: a free take makes
// none, and a wait that a working holder ends within the first slice makes
// none but the futex's (no look at /proc, no namespace read, no file
// opened). Each case runs in a fork child under a seccomp filter that ends
// it at any other system call; the clock is read through the vDSO.
#include "InterProcessLock.h"
#include "LockWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <functional>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using namespace quon::templates::platform;

namespace {

// Ends the calling process at any system call but the futex, the clock's
// fallbacks and the exits.
bool allowOnlyFutex()
{
    const unsigned allowed[] = {SYS_futex, SYS_clock_gettime, SYS_gettimeofday, SYS_exit, SYS_exit_group};
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (unsigned nr : allowed) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// Runs prepare(), then work() under the filter, in a fork child; the
// child's wait status. work() answers whether it did what it should.
int underFilter(const std::function<void()>& prepare, const std::function<bool()>& work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        prepare();
        if (!allowOnlyFutex())
            ::_exit(3);
        ::syscall(SYS_exit, work() ? 0 : 1);  // exit_group's cleanup would make calls of its own
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

// A robust, process-shared, recursive mutex in memory shared with the child.
struct Shared {
    pthread_mutex_t mutex;
    uint64_t acquisitions;
    std::atomic<int> waiting;  // the child is about to wait
};

Shared* sharedMutex()
{
    void* p = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    auto* s = new (p) Shared{};
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&s->mutex, &a);
    pthread_mutexattr_destroy(&a);
    return s;
}

constexpr int kPairs = 1000;

LockWaitLimits withinSeconds(int seconds)
{
    return LockWaitLimits::within(std::chrono::seconds(seconds));
}

TEST(FreeTake, MakesNoSystemCall)
{
    Shared* s = sharedMutex();
    const SharedMutexRef ref{s->mutex, s->acquisitions, ownPidNamespace()};
    const std::string name = "quon_test_free_take_" + std::to_string(::getpid());
    InterProcessLock* named = nullptr;
    const auto openNamed = [&] {
        named = new InterProcessLock(name, true);  // the child's own opening, before the filter
        named->lock();
        named->unlock();
    };
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::function<bool()> pair;
    };
    const Case cases[] = {
        {"takeIfFree", [] {}, [&] { return takeIfFree(ref) && pthread_mutex_unlock(&s->mutex) == 0; }},
        {"tryLockSharedMutex", [] {},
         [&] { return tryLockSharedMutex(ref).acquired() && pthread_mutex_unlock(&s->mutex) == 0; }},
        {"lockSharedMutex with a deadline", [] {},
         [&] { return lockSharedMutex(ref, withinSeconds(5)).acquired() && pthread_mutex_unlock(&s->mutex) == 0; }},
        {"named lock()", openNamed, [&] {
             named->lock();
             named->unlock();
             return true;
         }},
        {"named tryLock(0)", openNamed, [&] {
             const bool took = named->tryLock(0);
             named->unlock();
             return took;
         }},
    };
    for (const Case& c : cases) {
        const int status = underFilter(c.prepare, [&] {
            for (int i = 0; i < kPairs; ++i)
                if (!c.pair())
                    return false;
            return true;
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << c.what << ": " << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                                      : "status " + std::to_string(status));
    }
    ::munmap(s, sizeof(Shared));
}

// A holder that lets go within the first slice: the waiter sleeps on the
// futex and takes it, and looks at nothing (the look at the holder and its
// namespace come only after a whole slice).
TEST(FreeTake, ShortWaitMakesOnlyFutexCalls)
{
    Shared* s = sharedMutex();
    const SharedMutexRef ref{s->mutex, s->acquisitions, ownPidNamespace()};
    std::chrono::steady_clock::duration held{};
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        pthread_mutex_lock(&s->mutex);
        holding = true;
        while (!s->waiting)
            std::this_thread::yield();
        const auto from = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kHolderLookInterval / 10);
        held = std::chrono::steady_clock::now() - from;
        pthread_mutex_unlock(&s->mutex);
    });
    while (!holding)
        std::this_thread::yield();
    const int status = underFilter([] {}, [&] {
        s->waiting = 1;
        const bool took = lockSharedMutex(ref, withinSeconds(5)).acquired();
        return took && pthread_mutex_unlock(&s->mutex) == 0;
    });
    holder.join();
    // A hold that a loaded machine stretched past the slice was looked at,
    // as it should be: that run tells nothing.
    if (held >= kHolderLookInterval)
        GTEST_SKIP() << "the hold lasted a whole slice";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                : "status " + std::to_string(status));
    ::munmap(s, sizeof(Shared));
}

}  // namespace
