// The design on a simulated board and its events, as the board keeps them
// for every process of the runtime folder.
#pragma once

#include "BoardState.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quon::sim {

struct DesignOnBoard {
    bool loaded = false;  // a design is configured on the board
    std::string name;
    std::vector<BoardEvent> events;
};

// Nothing for a board that the board file does not have.
std::optional<DesignOnBoard> designOnBoard(uint32_t board);

}  // namespace quon::sim
