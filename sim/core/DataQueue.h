// A data queue of the board: 32-bit words in a ring, and who holds it.
#pragma once

#include "ProcessId.h"

#include <cstdint>

namespace quon::sim {

constexpr uint32_t kQueueWords = 4096;

struct DataQueue {
    uint32_t head;  // next word to read
    uint32_t count; // words held
    uint64_t lostWords;
    uint64_t transfers;
    ProcessIdentity lockPid;  // process holding the queue, nobody: none
    uint32_t lockDevice;  // device serial within that process
    uint32_t words[kQueueWords];
};

}  // namespace quon::sim
