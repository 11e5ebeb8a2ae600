// Runs a benchmark ahead of the machine's other work. The benchmarks of frame
// hand-overs wait for each other's threads about once a frame; on a machine
// busy with a build, how soon a waking thread gets its processor back swings
// from round to round by several times what the code under test costs, and
// a ratio would measure the scheduler. At a real-time round-robin priority a
// waking thread takes its processor at once, from either side of a ratio
// alike. Threads made after the call inherit the priority.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>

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

}  // namespace quon::bench
