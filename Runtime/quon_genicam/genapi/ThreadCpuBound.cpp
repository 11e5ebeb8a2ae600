#include "ThreadCpuBound.h"

#include <algorithm>
#include <ctime>
#include <type_traits>

namespace GenApi::engine {

static_assert(std::is_trivially_destructible_v<ThreadCpuBound>);

namespace {

int64_t nanoseconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

}  // namespace

void ThreadCpuBound::Start(int64_t boundNs)
{
    boundNs_ = boundNs;
    startWallNs_ = nanoseconds(CLOCK_MONOTONIC);
    firstCpuNs_ = -1;
    beforeFirstNs_ = 0;
    nextLookNs_ = startWallNs_ + std::min(boundNs, kFirstLookNs);
}

bool ThreadCpuBound::Passed(bool costlyAhead)
{
    const int64_t now = nanoseconds(CLOCK_MONOTONIC);
    if (now < nextLookNs_ && !(costlyAhead && firstCpuNs_ < 0))
        return false;
    const int64_t cpu = nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    if (firstCpuNs_ < 0) {
        firstCpuNs_ = cpu;
        // Wall time is not CPU time (a lock waited for, an answer awaited):
        // of the time before the first look, the slice at most is counted.
        beforeFirstNs_ = std::min(now - startWallNs_, std::min(boundNs_, kFirstLookNs));
    }
    const int64_t used = cpu - firstCpuNs_ + beforeFirstNs_;
    if (used >= boundNs_)
        return true;
    nextLookNs_ = now + (boundNs_ - used);
    return false;
}

}  // namespace GenApi::engine
