// The board's Camera Link serial channels and the GenCP front end of the
// camera behind each connector. A request written to a connector's transmit
// queue reaches the camera only when the board and the camera run at the same
// baud rate; the camera's acknowledge comes back through the receive queue.
// Functions named "Locked" expect the board's lock to be held; the others
// take it.
#pragma once

#include "Board.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quon::sim {
struct CameraConfig;
struct ClSerialPort;
struct CxpCamera;
}

namespace quon::sim::cl {

// The eight GenCP serial rates; bit n of a rate mask stands for rate n.
constexpr uint32_t kRates[8] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
// The GenCP checksum as a conforming camera computes it: the complemented
// ones'-complement sum of big-endian 16-bit words, an odd last byte padded
// with a zero byte.
uint16_t genCpChecksum(const uint8_t* bytes, size_t count);
// Position of a rate in kRates, -1 when it is none of them.
int rateIndex(uint32_t rate);

// The camera's side of the line: the bytes that reach it, with its answers
// (and the noise in front of them) going to emit when the board can
// understand them at its rate. Works on the camera's state alone.
using Emit = std::function<void(const uint8_t* bytes, size_t count)>;
void cameraReceive(ClSerialPort& port, CxpCamera& cam, const uint8_t* bytes, size_t count, const Emit& emit);
// Sets a camera up as the board description places it, powered up.
void placeCamera(ClSerialPort& port, CxpCamera& cam, const CameraConfig& config);

// Connectors and placed cameras, as the board description says (board lock held).
void initialiseLocked(Board& board);
// A camera was plugged in or pulled out: it powers up or down with its
// presence (board lock held).
void presenceChangedLocked(Board& board, uint32_t port);

// The QHalClSer entries.
int serialInit(Board& board, int port, int baudRate, int* receiveQueue, int* transmitQueue);
int setBaudRate(Board& board, int port, int baudRate);

// The data-queue entries on the queues of a serial channel.
bool isSerialQueue(int queue);
// Waits up to timeoutMs for the first byte; returns the bytes read (0: none came).
int read(Board& board, int queue, void* buffer, uint32_t byteCount, int timeoutMs);
// Bytes to the camera; returns the bytes taken.
int write(Board& board, int queue, const void* buffer, uint32_t byteCount);
// Bytes waiting in the receive queue.
int waiting(Board& board, int queue);
int clear(Board& board, int queue);

}  // namespace quon::sim::cl
