#include "ChildProcess.h"
#include "CriticalSection.h"
#include "GenericException.h"
#include "InterProcessLock.h"
#include "RuntimeDir.h"
#include "SpinLock.h"
#include "TempDir.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>
#include <thread>

using quon::testing::waitForFile;

using namespace quon::templates;
using namespace std::chrono_literals;

namespace {

// The child signals through files in a folder the parent names.
void touch(const std::string& path) { std::ofstream(path) << "x"; }
}  // namespace

// args: lock name, folder. Holds the lock until <folder>/release appears.
QUON_TEST_CHILD(holdLock)
{
    platform::InterProcessLock lock(args[0], true);
    patterns::InterProcessLockGuard guard(&lock);
    touch(args[1] + "/locked");
    waitForFile(args[1] + "/release", 60s);
    return 0;
}

// args: lock name, folder. Takes the lock and reports the time it got it.
QUON_TEST_CHILD(takeLock)
{
    platform::InterProcessLock lock(args[0], true);
    patterns::InterProcessLockGuard guard(&lock);
    touch(args[1] + "/taken");
    return 0;
}

TEST(InterProcessLock, TwoProcessesExcludeEachOther)
{
    quon::testing::TempDir dir;
    pid_t holder = quon::testing::spawnChild("holdLock", {"quon_test_exclusive", dir.str()});
    ASSERT_TRUE(waitForFile(dir.str() + "/locked"));
    pid_t taker = quon::testing::spawnChild("takeLock", {"quon_test_exclusive", dir.str()});
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(std::filesystem::exists(dir.str() + "/taken")) << "second process got a held lock";
    touch(dir.str() + "/release");
    EXPECT_EQ(quon::testing::waitChild(holder), 0);
    EXPECT_EQ(quon::testing::waitChild(taker), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.str() + "/taken"));
}

TEST(InterProcessLock, TryLockTimesOutWhileHeldAndSucceedsAfterRelease)
{
    quon::testing::TempDir dir;
    platform::InterProcessLock lock("quon_test_trylock", true);
    pid_t holder = quon::testing::spawnChild("holdLock", {"quon_test_trylock", dir.str()});
    ASSERT_TRUE(waitForFile(dir.str() + "/locked"));
    EXPECT_FALSE(lock.tryLock(0));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lock.tryLock(150));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms);
    touch(dir.str() + "/release");
    ASSERT_EQ(quon::testing::waitChild(holder), 0);
    EXPECT_TRUE(lock.tryLock(0));
    lock.unlock();
}

TEST(InterProcessLock, HolderKilledLetsTheWaiterInAtOnce)
{
    quon::testing::TempDir dir;
    pid_t holder = quon::testing::spawnChild("holdLock", {"quon_test_abandoned", dir.str()});
    ASSERT_TRUE(waitForFile(dir.str() + "/locked"));
    platform::InterProcessLock lock("quon_test_abandoned", true);
    ASSERT_FALSE(lock.tryLock(0));
    kill(holder, SIGKILL);
    quon::testing::waitChild(holder);
    auto start = std::chrono::steady_clock::now();
    // At once: far below the time-out, with room for a loaded machine.
    ASSERT_TRUE(lock.tryLock(10000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    lock.unlock();
}

namespace {

int64_t monotonicNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// args: lock name, folder. Takes the lock and writes "<entered> <acquired>"
// (monotonic nanoseconds, the same clock in every process) to <folder>/times.
QUON_TEST_CHILD(takeLockTimed)
{
    platform::InterProcessLock lock(args[0], true);
    touch(args[1] + "/waiting");
    const int64_t entered = monotonicNanoseconds();
    lock.lock();
    const int64_t acquired = monotonicNanoseconds();
    std::ofstream(args[1] + "/times.part") << entered << ' ' << acquired;
    std::filesystem::rename(args[1] + "/times.part", args[1] + "/times");
    lock.unlock();
    return 0;
}

// A holder killed with SIGKILL: the next process takes the lock within a
// second, whether it waited already or came after the death, whether the
// dead holder is still a zombie nobody has reaped, and whether or not another
// process kept the name open meanwhile (without one, the block starts afresh).
TEST(InterProcessLock, HolderKilledFreesTheLockForTheNextProcessWithinASecond)
{
    struct Case {
        const char* what;
        bool waiterBeforeKill;
        bool reapHolder;
        bool nameKeptOpen;
    };
    const Case cases[] = {
        {"next process comes after the death", false, true, true},
        {"next process waits already", true, true, false},
        {"dead holder not reaped (zombie)", false, false, true},
        {"nobody else had the name open", false, true, false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        quon::testing::TempDir dir;
        const std::string name = "quon_test_killed_" + std::to_string(row++);
        std::optional<platform::InterProcessLock> bystander;
        if (c.nameKeptOpen)
            bystander.emplace(name, true);
        pid_t holder = quon::testing::spawnChild("holdLock", {name, dir.str()});
        ASSERT_TRUE(waitForFile(dir.str() + "/locked"));
        pid_t taker = 0;
        if (c.waiterBeforeKill) {
            taker = quon::testing::spawnChild("takeLockTimed", {name, dir.str()});
            ASSERT_TRUE(waitForFile(dir.str() + "/waiting"));
        }
        ASSERT_EQ(kill(holder, SIGKILL), 0);
        siginfo_t info{};
        ASSERT_EQ(waitid(P_PID, holder, &info, WEXITED | WNOWAIT), 0);  // dead, still a zombie
        const int64_t death = monotonicNanoseconds();
        if (c.reapHolder)
            quon::testing::waitChild(holder);
        if (!c.waiterBeforeKill)
            taker = quon::testing::spawnChild("takeLockTimed", {name, dir.str()});
        ASSERT_EQ(quon::testing::waitChild(taker), 0);
        if (!c.reapHolder)
            quon::testing::waitChild(holder);
        int64_t entered = 0, acquired = 0;
        std::ifstream(dir.str() + "/times") >> entered >> acquired;
        ASSERT_GT(acquired, 0);
        EXPECT_LT(acquired - std::max(entered, death), 1000000000) << "ns from the death (or the call) to the lock";
    }
}

// A thread that ends while it holds the lock abandons it, as a Win32 mutex does.
TEST(InterProcessLock, ThreadThatEndsHoldingItAbandonsIt)
{
    platform::InterProcessLock lock("quon_test_thread_ended", true);
    std::thread([&] { lock.lock(); }).join();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(lock.tryLock(10000));
    // Within a second, with room below the time-out for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // Taken afresh: one release frees it for another thread.
    lock.unlock();
    std::atomic<bool> got{false};
    std::thread([&] {
        got = lock.tryLock(0);
        if (got)
            lock.unlock();
    }).join();
    EXPECT_TRUE(got);
}

TEST(InterProcessLock, AnotherProcessCannotReleaseItsHold)
{
    quon::testing::TempDir dir;
    pid_t holder = quon::testing::spawnChild("holdLock", {"quon_test_foreign_release", dir.str()});
    ASSERT_TRUE(waitForFile(dir.str() + "/locked"));
    platform::InterProcessLock lock("quon_test_foreign_release", true);
    lock.unlock();
    EXPECT_FALSE(lock.tryLock(0)) << "a process released another process's hold";
    touch(dir.str() + "/release");
    EXPECT_EQ(quon::testing::waitChild(holder), 0);
}

// The shared block of a name lives while some object of the name exists;
// with the last one the block goes, and a hold that was never released with it.
TEST(InterProcessLock, SharedBlockLivesWhileTheNameIsOpen)
{
    const std::filesystem::path block =
        "/dev/shm" + platform::sharedMemoryName("quon_test_block_lifetime.mutex");
    {
        platform::InterProcessLock first("quon_test_block_lifetime", true);
        EXPECT_TRUE(std::filesystem::exists(block));
        {
            platform::InterProcessLock second("quon_test_block_lifetime", true);
            second.lock();
        }
        EXPECT_TRUE(std::filesystem::exists(block));
        first.lock();
    }
    EXPECT_FALSE(std::filesystem::exists(block)) << "block left behind";
    quon::testing::TempDir dir;
    pid_t taker = quon::testing::spawnChild("takeLock", {"quon_test_block_lifetime", dir.str()});
    EXPECT_EQ(quon::testing::waitChild(taker), 0);
}

TEST(InterProcessLock, OneThreadTakesTheSameNameThroughTwoObjects)
{
    platform::InterProcessLock outer("quon_test_reentry", true);
    platform::InterProcessLock inner("quon_test_reentry", true);
    patterns::InterProcessLockGuard a(&outer);
    patterns::InterProcessLockGuard b(&inner);  // must not deadlock
    std::atomic<bool> otherGot{false};
    std::thread other([&] { otherGot = platform::InterProcessLock("quon_test_reentry", true).tryLock(50); });
    other.join();
    EXPECT_FALSE(otherGot) << "another thread of the process passed a held named lock";
}

// A lock held by the process is released by any of its threads; one held by
// a thread is released by that thread alone, as a Win32 mutex.
TEST(InterProcessLock, ReleaseFromAnotherThreadFreesOnlyAProcessHold)
{
    using Holder = platform::InterProcessLock::Holder;
    struct Case {
        const char* what;
        Holder holder;
        bool freed;
    };
    const Case cases[] = {
        {"held by the process", Holder::Process, true},
        {"held by the thread", Holder::Thread, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string("quon_test_crossthread_") + (c.freed ? "process" : "thread");
        platform::InterProcessLock lock(name, true, c.holder);
        lock.lock();
        std::thread([&] { lock.unlock(); }).join();
        std::atomic<bool> got{false};
        std::thread([&] {
            platform::InterProcessLock other(name, true, c.holder);
            got = other.tryLock(100);
            if (got)
                other.unlock();
        }).join();
        EXPECT_EQ(got, c.freed);
        if (!c.freed)
            lock.unlock();
    }
}

// A process hold outlives the thread that took it; a thread started later is
// not that thread, even where the library hands it the ended thread's id.
TEST(InterProcessLock, ProcessHoldOfAnEndedThreadIsNotEnteredByALaterOne)
{
    using Holder = platform::InterProcessLock::Holder;
    platform::InterProcessLock lock("quon_test_process_hold_ended_thread", true, Holder::Process);
    std::thread([&] { lock.lock(); }).join();
    bool enteredHeld = true;
    std::thread([&] { enteredHeld = lock.tryLock(0); }).join();
    EXPECT_FALSE(enteredHeld) << "a later thread entered the process's hold as its own";
    lock.unlock();
    bool freed = false;
    std::thread([&] {
        freed = lock.tryLock(0);
        if (freed)
            lock.unlock();
    }).join();
    EXPECT_TRUE(freed) << "one release left the hold in place";
}

TEST(InterProcessLock, NonRecursiveIsRefused)
{
    try {
        platform::InterProcessLock lock("quon_test_nonrecursive", false);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Windows non-recursive locks are not implemented");
    }
}

TEST(InterProcessLock, NamesFromOutsideStayInsideTheRuntimeFolder)
{
    platform::InterProcessLock lock("../../escape/quon", true);
    patterns::InterProcessLockGuard guard(&lock);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(getenv("QUON_RUNTIME_DIR")) / "../../escape"));
}

TEST(CriticalSection, HeldSectionRefusesOtherThreadsAtOnce)
{
    platform::CriticalSection section;
    patterns::CriticalSectionGuard guard(&section);
    bool got = true;
    auto start = std::chrono::steady_clock::now();
    std::thread([&] { got = section.tryLock(5000); }).join();
    EXPECT_FALSE(got);
    // At once: far below the 5 s asked for, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

namespace {
struct CountingLock : patterns::GenericLock {
    int unlocks = 0;
    bool* destroyed = nullptr;
    void lock() override {}
    bool tryLock(unsigned) override { return true; }
    void unlock() override { ++unlocks; }
    ~CountingLock() override
    {
        if (destroyed)
            *destroyed = true;
    }
};
}  // namespace

TEST(GenericLockGuard, FlagDecidesTheReleaseAndOwnsDeletes)
{
    CountingLock lock;
    {
        patterns::GenericLockGuard guard(&lock);
        EXPECT_TRUE(lock.locked);
        lock.locked = false;  // cleared by someone else
    }
    EXPECT_EQ(lock.unlocks, 0);
    bool destroyed = false;
    auto* owned = new CountingLock;
    owned->destroyed = &destroyed;
    { patterns::GenericLockGuard guard(owned, true); }
    EXPECT_TRUE(destroyed);
}

TEST(SpinLockVariableGuard, OwnerReentersWithoutReleasing)
{
    patterns::SpinWord spin{0}, owner{0};
    {
        patterns::SpinLockVariableGuard outer(&spin, &owner);
        {
            patterns::SpinLockVariableGuard inner(&spin, &owner);
            EXPECT_FALSE(inner.locked());
        }
        EXPECT_EQ(spin.load(), 1);
    }
    EXPECT_EQ(spin.load(), 0);
    EXPECT_EQ(owner.load(), 0);
}

TEST(SpinLockVariableGuard, ExcludesOtherThreads)
{
    patterns::SpinWord spin{0};
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                patterns::SpinLockVariableGuard guard(&spin);
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 8 * 20000);
}

TEST(GenericException, CarriesCodeAndMessage)
{
    quon::runtime::GenericException e(-5001, "bad field");
    quon::runtime::GenericException copy(e);
    EXPECT_EQ(copy.code(), -5001);
    EXPECT_STREQ(copy.what(), "bad field");
}
