// Runs a benchmark ahead of the machine's other work. The benchmarks of frame
// hand-overs wait for each other's threads about once a frame; on a machine
// busy with a build, how soon a waking thread gets its processor back swings
// from round to round by several times what the code under test costs, and
// a ratio would measure the scheduler. At a real-time round-robin priority a
// waking thread takes its processor at once, from either side of a ratio
// alike. Threads made after the call inherit the priority.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <thread>

namespace quon::bench {

// Raises the calling thread to the lowest real-time round-robin priority and
// prints what it got; where the user may not (no privilege, no real-time
// limit) the benchmark runs at its normal priority and says so.
inline void runAheadOfOtherWork()
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    if (sched_setscheduler(0, SCHED_RR, &param) == 0)
        std::printf("priority: real-time round-robin %d, ahead of the machine's other work\n", param.sched_priority);
    else
        std::printf("priority: normal (real-time refused: %s); on a busy machine the scheduler decides part of each "
                    "figure\n",
                    std::strerror(errno));
    std::fflush(stdout);
}

namespace detail {

inline long kernelSetting(const char* path)
{
    long value = -1;
    std::ifstream(path) >> value;
    return value;
}

}  // namespace detail

// Pauses after a round at real-time priority. The kernel lets real-time
// threads run sched_rt_runtime_us of every sched_rt_period_us on a processor
// (950 ms of each second as shipped) and stops them for the rest of the
// period once they have: a round that ran into that stop lost a twentieth of
// its time, and with rounds taken back to back it was the second round of
// each pair. A rest of twice the stop after each round leaves every period
// a whole rest, and so under the budget, for rounds up to the period less
// four stops (0.8 s as shipped). At normal priority: no pause.
inline void restAfterRound()
{
    if (sched_getscheduler(0) != SCHED_RR)
        return;
    const long runtime = detail::kernelSetting("/proc/sys/kernel/sched_rt_runtime_us");
    const long period = detail::kernelSetting("/proc/sys/kernel/sched_rt_period_us");
    if (runtime < 0 || period <= 0 || runtime >= period)
        return;  // no budget
    std::this_thread::sleep_for(std::chrono::microseconds(2 * (period - runtime)));
}

}  // namespace quon::bench
