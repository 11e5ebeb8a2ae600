#pragma once
// Who holds a board that refused a design change (-27) or a channel start
// (-28): the process its running DMA channel belongs to, as the board tells
// it, for the failure record.
#include <outside/quon_hal.h>

#include <cstdint>
#include <string>

namespace quon::runtime {

// "process 4242 (grab)", "this process (another of its grabbers)", or empty
// when the board names no holder. Channel -1: any running channel.
std::string boardHolder(QHalDevice* device, int32_t channel);

// The same for a board by index, for an opening that has no device left.
std::string boardHolder(int32_t boardIndex);

// The holder by index, and whether it is stopped: a process stopped while
// it holds the board's state is named by the board as its holder too.
struct BoardHolderName {
    std::string text;
    bool stopped = false;
};
BoardHolderName boardHolderName(int32_t boardIndex);
BoardHolderName boardHolderName(QHalDevice* device);

}  // namespace quon::runtime
