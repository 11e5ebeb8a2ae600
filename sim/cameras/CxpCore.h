// The board's CoaXPress side: the register core of a design (command and
// acknowledge registers, transceivers, power, port map), the camera-control
// core served through data queues, the link between each connector and its
// camera, and acknowledges that arrive late. Functions named "Locked" expect
// the board's lock to be held; the others take it.
#pragma once

#include "Board.h"

#include <cstdint>

namespace quon::sim::cxp {

// Connectors and placed cameras, as the board description says (board lock held).
void initialiseLocked(Board& board);

// Registers of the core in the board's register file (QUON_SIM_CXP_*): true
// when the index is one and the access was handled.
bool registerWrite(Board& board, int index, uint64_t value);
bool registerRead(Board& board, int index, uint64_t* value);

// Data queues of the camera-control core once it is active: the receive and
// send queue of a connector, or null for any other queue number.
DataQueue* controlQueue(Board& board, int queue);
bool isSendQueueLocked(Board& board, int queue);
// A command packet written to a send queue: descriptor word, then the packet
// without its type word, with the time-out the host named for the send.
// Returns the bytes accepted.
int sendQueueWriteLocked(Board& board, int queue, const uint32_t* words, uint32_t count, int timeoutMs = -1);
// Moves acknowledges that have become due to where the host reads them;
// returns when the next one is due (0: none waiting).
uint64_t deliverDueLocked(Board& board);

// Camera-control core operations (the QHalCameraCtrl entries).
int controlCoreAvailable(Board& board);
int controlCoreReset(Board& board);
int setPortMap(Board& board, uint64_t map);
int setPortPower(Board& board, int port, int state);
int setDataPathState(Board& board, int port, int state);
int setDataPathSpeed(Board& board, int port, uint32_t megabitsPerSecond);
int setStandardVersion(Board& board, int port, int version);
int setLedState(Board& board, int port, int state);

// A write command to the camera of a connector as the host sends it, without
// the link and without an acknowledge to the host (board lock held): the
// acknowledge code the camera gives, or -2070 when no camera listens.
int commandWriteLocked(Board& board, uint32_t port, uint32_t address, const void* data, uint32_t size);

// The connector receives its camera (board lock held).
bool linkUpLocked(const Board& board, uint32_t port);

// A camera was plugged in or pulled out (board lock held).
void presenceChangedLocked(Board& board, uint32_t port);

}  // namespace quon::sim::cxp
