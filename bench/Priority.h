// Runs a benchmark ahead of the machine's other work. The benchmarks of frame
// hand-overs wait for each other's threads about once a frame; on a machine
// busy with a build, how soon a waking thread gets its processor back swings
// from round to round by several times what the code under test costs, and
// a ratio would measure the scheduler. At a real-time round-robin priority a
// waking thread takes its processor at once, from either side of a ratio
// alike. Threads made after the call inherit the priority.
#pragma once

#include <algorithm>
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

// Pauses after a round of `seconds` at real-time priority. The kernel lets
// real-time threads run R = sched_rt_runtime_us of every P =
// sched_rt_period_us on a processor (950 ms of each second as shipped) and
// stops them for the rest of the period once they have: a round that ran
// into that stop lost a twentieth of its time, and with rounds taken back to
// back it was the second round of each pair. A period then holds at most
// P / (r + rest) + 1 rounds r, which stay within R for rest = P r / (R - r) - r;
// for rounds up to P - 4 (P - R) a rest of 2 (P - R) keeps a whole rest in
// every period, and within R, too. The shorter of the two. At normal
// priority: no pause.
inline void restAfterRound(double seconds)
{
    if (sched_getscheduler(0) != SCHED_RR)
        return;
    const double runtime = double(detail::kernelSetting("/proc/sys/kernel/sched_rt_runtime_us")) * 1e-6;
    const double period = double(detail::kernelSetting("/proc/sys/kernel/sched_rt_period_us")) * 1e-6;
    if (runtime < 0 || period <= 0 || runtime >= period)
        return;  // no budget
    double rest = 2 * (period - runtime);
    if (seconds < runtime)
        rest = std::min(rest, period * seconds / (runtime - seconds) - seconds);
    std::this_thread::sleep_for(std::chrono::duration<double>(rest));
}

}  // namespace quon::bench
