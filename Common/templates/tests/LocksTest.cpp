#include "ChildProcess.h"
#include "CriticalSection.h"
#include "GenericException.h"
#include "InterProcessLock.h"
#include "SpinLock.h"
#include "TempDir.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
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

TEST(InterProcessLock, ReleaseFromAnotherThreadFreesIt)
{
    platform::InterProcessLock lock("quon_test_crossthread", true);
    lock.lock();
    std::thread([&] { lock.unlock(); }).join();
    std::atomic<bool> got{false};
    std::thread([&] {
        got = lock.tryLock(100);
        if (got)
            lock.unlock();
    }).join();
    EXPECT_TRUE(got);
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
