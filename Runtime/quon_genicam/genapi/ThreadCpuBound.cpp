#include "ThreadCpuBound.h"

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
    startNs_ = nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    nextCheckNs_ = nanoseconds(CLOCK_MONOTONIC) + boundNs;
}

bool ThreadCpuBound::Passed()
{
    const int64_t now = nanoseconds(CLOCK_MONOTONIC);
    if (now < nextCheckNs_)
        return false;
    const int64_t used = nanoseconds(CLOCK_THREAD_CPUTIME_ID) - startNs_;
    if (used >= boundNs_)
        return true;
    nextCheckNs_ = now + (boundNs_ - used);
    return false;
}

}  // namespace GenApi::engine
