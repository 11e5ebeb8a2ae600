// The GigE ports of a simulated board: frames written to the transceiver
// registers go to the camera on the port (or to a bridge), answers come back
// through the port's data queue; the Ethernet PHYs answer over MDIO.
#pragma once

#include "Board.h"

#include <cstddef>
#include <cstdint>

namespace quon::sim::gige {

// GigE ports of a board type (0 for boards of other link types) and whether
// its ports have PHYs reached over MDIO.
uint32_t gigePortsOfType(uint32_t type);
bool gigeHasPhy(uint32_t type);

void initialiseLocked(Board& board);
// The port's link up or down, as its PHY reports it (board lock held).
void setLinkLocked(Board& board, uint32_t port, bool up);
// A camera plugged into or pulled from the port (the board's presence bit):
// the link of a port with a GigE camera follows it (board lock held).
void presenceChangedLocked(Board& board, uint32_t port);
// Register accesses of the GigE design; false for registers it does not own.
bool registerWrite(Board& board, int index, uint64_t value);
bool registerRead(Board& board, int index, uint64_t* value);
// A frame into the port's receive queue, its check sequence appended (board
// lock held).
void receiveFrameLocked(Board& board, uint32_t port, const uint8_t* frame, size_t length);

}  // namespace quon::sim::gige
