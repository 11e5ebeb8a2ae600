#pragma once
// The simulated board's call log as the tests read it: a monitor's polls
// counted by the board accesses each poll makes, so that a test waits for
// polls rather than for time.
#include "quon_sim_control.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace quon::genicam::testing {

// The sequence number of the latest logged call (0 before any).
inline uint64_t latestSimCall()
{
    QuonSimCall calls[16];
    const size_t n = quonSimCallLog(calls, 16);
    return n ? calls[n - 1].sequence : 0;
}

// Calls of one entry for one board with a sequence number above `after` and
// not above `upTo` (the log keeps the last 4096 calls).
inline size_t simCallsBetween(const char* entry, int32_t board, uint64_t after, uint64_t upTo = UINT64_MAX)
{
    std::vector<QuonSimCall> calls(4096);
    calls.resize(quonSimCallLog(calls.data(), calls.size()));
    size_t count = 0;
    for (const QuonSimCall& call : calls)
        if (call.sequence > after && call.sequence <= upTo && call.board == board && std::strcmp(call.entry, entry) == 0)
            ++count;
    return count;
}

}  // namespace quon::genicam::testing
