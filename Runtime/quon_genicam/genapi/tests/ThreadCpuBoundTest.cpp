// The thread's CPU bound of the budgets: what it counts as CPU time, and
// when it stops, in the thread's own CPU time (load does not move it).
#include "ThreadCpuBound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

using GenApi::engine::ThreadCpuBound;

namespace {

int64_t threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Works until the thread has taken ns more CPU time, looking at the bound
// at every step when `looking`; whether the bound was passed, and the CPU
// time taken when it first was.
struct Worked {
    bool passed = false;
    int64_t atNs = 0;
};

Worked work(ThreadCpuBound& bound, int64_t ns, bool looking, int64_t since)
{
    const int64_t end = threadCpuNs() + ns;
    volatile uint64_t sink = 0;
    while (threadCpuNs() < end) {
        for (int i = 0; i < 1000; ++i)
            sink = sink + i;
        if (looking && bound.Passed())
            return {true, threadCpuNs() - since};
    }
    return {bound.Passed(), threadCpuNs() - since};
}

constexpr int64_t kMs = 1000000;

// A wait is not work: a call that slept far past its bound has not passed
// it; the work after the wait stops at the bound, within the slice the
// first look may leave out.
TEST(ThreadCpuBoundTest, AWaitIsNotCountedAndWorkStopsAtTheBound)
{
    ThreadCpuBound bound;
    const int64_t start = threadCpuNs();
    bound.Start(20 * kMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(bound.Passed());
    const Worked worked = work(bound, 200 * kMs, true, start);
    ASSERT_TRUE(worked.passed);
    EXPECT_GE(worked.atNs, 20 * kMs - ThreadCpuBound::kFirstLookNs);
    EXPECT_LT(worked.atNs, 40 * kMs);
}

// Work announced as costly is timed from where it was announced, though no
// point is looked at within it; unannounced, a stretch past the slice is
// timed from the first look after it.
TEST(ThreadCpuBoundTest, AnnouncedWorkIsTimedFromItsStart)
{
    ThreadCpuBound announced;
    const int64_t start = threadCpuNs();
    announced.Start(10 * kMs);
    EXPECT_FALSE(announced.Passed(true));
    EXPECT_TRUE(work(announced, 30 * kMs, false, start).passed);

    ThreadCpuBound unannounced;
    unannounced.Start(10 * kMs);
    EXPECT_FALSE(work(unannounced, 30 * kMs, false, start).passed) << "the stretch before the first look";
    EXPECT_TRUE(work(unannounced, 30 * kMs, false, start).passed);
}

// A bound below the slice is looked at once it could have been reached.
TEST(ThreadCpuBoundTest, ABoundBelowTheSliceStopsTheFirstPointPastIt)
{
    ThreadCpuBound bound;
    bound.Start(1000);
    const Worked worked = work(bound, 50 * kMs, true, threadCpuNs());
    ASSERT_TRUE(worked.passed);
    EXPECT_LT(worked.atNs, ThreadCpuBound::kFirstLookNs + 5 * kMs);
}

}  // namespace
