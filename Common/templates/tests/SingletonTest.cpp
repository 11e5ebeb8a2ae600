/*
 * Checks when singletons are created and in which order they are torn down as
 * LibraryInitController scopes open and close. The small structs record what happens to them in
 * counters, a flag or the shared journal string, and the tests compare those records afterwards.
 * The use count belongs to the whole process, so a test has to bring it back to zero for the next
 * one; two tests assert that before they start.
 */
#include "GuardedSingleton.h"
#include "LibraryInitController.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using quon::templates::patterns::GuardedSingleton;
using quon::templates::patterns::LibraryInitController;

namespace {

std::string journal;  // tear-down order, written under the controller's lock

struct Racer : GuardedSingleton<Racer> {
    static inline std::atomic<int> constructed{0}, initialised{0};
    Racer()
    {
        ++constructed;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widen the race
    }
    void init() override { ++initialised; }
};

struct Reentrant : GuardedSingleton<Reentrant> {
    Reentrant* seenInInit = nullptr;
    // Asks for the instance while it is still being set up: the test expects this same object
    // back, not a deadlock or a second construction.
    void init() override { seenInInit = Reentrant::instance(); }
};

struct First : GuardedSingleton<First> {
    void deinit() override { journal += "deinit First;"; }
    ~First() override { journal += "delete First;"; }
};

struct Second : GuardedSingleton<Second> {
    void deinit() override { journal += "deinit Second;"; }
    ~Second() override { journal += "delete Second;"; }
};

struct Unregistered : GuardedSingleton<Unregistered> {
    // Static, so that the test can read it without touching an object that may be gone.
    static inline bool destroyed = false;
    ~Unregistered() override { destroyed = true; }
};

void tearDownA() { journal += "callback A;"; }
void tearDownB() { journal += "callback B;"; }

}  // namespace

TEST(GuardedSingleton, CreatedExactlyOnceWhenEightThreadsRace)
{
    LibraryInitController use;
    std::vector<std::thread> threads;
    // Sized before the threads start: each thread writes only its own element, so no lock is
    // needed and nothing reallocates under them.
    std::vector<Racer*> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { seen[i] = Racer::instance(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(Racer::constructed, 1);
    EXPECT_EQ(Racer::initialised, 1);
    for (auto* p : seen)
        EXPECT_EQ(p, seen[0]);
}

TEST(GuardedSingleton, InitReenteringGetsTheObjectUnderConstruction)
{
    LibraryInitController use;
    Reentrant* r = Reentrant::instance();
    EXPECT_EQ(r->seenInInit, r);
}

TEST(LibraryInitController, LastReleaseRunsCallbacksThenSingletonsNewestFirst)
{
    // The second use at the end of this test tears First down again and adds to the journal, so a
    // repeated run would otherwise start with old text.
    journal.clear();
    {
        LibraryInitController use;
        First* first = First::instance();
        Second::instance();
        LibraryInitController::addTearDown(&tearDownA);
        LibraryInitController::addTearDown(&tearDownB);
        {
            LibraryInitController inner;  // a nested use ends without tear-down
        }
        EXPECT_TRUE(journal.empty());
        EXPECT_EQ(First::existing(), first);
    }
    // First was made before Second and callback A added before B, so the reverse order is B, A,
    // Second, First, with each deinit directly before its own delete.
    EXPECT_EQ(journal, "callback B;callback A;deinit Second;delete Second;deinit First;delete First;");
    EXPECT_EQ(First::existing(), nullptr);
    LibraryInitController use;
    EXPECT_NE(First::instance(), nullptr);  // a new object after the tear-down
}

TEST(LibraryInitController, ExtraReleaseNeverGoesBelowZero)
{
    ASSERT_EQ(LibraryInitController::useCount(), 0);
    LibraryInitController::deinit();
    LibraryInitController::deinit();
    EXPECT_EQ(LibraryInitController::useCount(), 0);
    {
        LibraryInitController use;
        EXPECT_EQ(LibraryInitController::useCount(), 1);
    }
    EXPECT_EQ(LibraryInitController::useCount(), 0);
}

TEST(LibraryInitController, DismissedScopeKeepsTheUse)
{
    {
        LibraryInitController use;
        // The scope's end no longer gives the use back, so the count stays at 1 until the explicit
        // deinit below.
        use.dismiss();
    }
    EXPECT_EQ(LibraryInitController::useCount(), 1);
    LibraryInitController::deinit();
    EXPECT_EQ(LibraryInitController::useCount(), 0);
}

TEST(LibraryInitController, SingletonMadeWhileUnusedOutlivesLaterTearDowns)
{
    ASSERT_EQ(LibraryInitController::useCount(), 0);
    // Made at use count 0, so the tear-down that the short scope below triggers must leave it
    // alone.
    Unregistered* u = Unregistered::instance();
    { LibraryInitController use; }
    EXPECT_FALSE(Unregistered::destroyed);
    EXPECT_EQ(Unregistered::instance(), u);
}
