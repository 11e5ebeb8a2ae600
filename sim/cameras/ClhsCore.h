// The board's Camera Link HS side: the applet's core registers (command
// channels, transceiver set-up and status, packet counters, control-core
// resets, indicators, discovery selector) and the links between the
// connectors and the cameras. Functions named "Locked" expect the board's
// lock to be held; the others take it.
#pragma once

#include "Board.h"

#include <cstdint>

namespace quon::sim::clhs {

// Connectors and placed cameras, as the board description says (board lock held).
void initialiseLocked(Board& board);

// Registers of the core in the board's register file (QUON_SIM_CLHS_*): true
// when the index is one and the access was handled.
bool registerWrite(Board& board, int index, uint64_t value);
bool registerRead(Board& board, int index, uint64_t* value);

// The connector receives a camera link (board lock held).
bool linkUpLocked(const Board& board, uint32_t port);

}  // namespace quon::sim::clhs
