// Shared state of the Camera Link side of a simulated board: the serial
// channel of each connector (board rate, the bytes on their way to the host,
// the camera's half-received request) and the camera behind it, which is the
// camera model of the CoaXPress cameras with a GenCP front end. Part of the
// board's shared block.
#pragma once

#include "CxpState.h"
#include "quon_sim_cl.h"

#include <cstdint>

namespace quon::sim {

constexpr uint32_t kClPorts = QUON_SIM_CL_PORTS;
constexpr uint32_t kClLineBytes = 16384;    // bytes the board buffers towards the host
constexpr uint32_t kClRequestBytes = 1024;  // longest request the camera assembles
constexpr uint32_t kClNoiseBytes = 256;
constexpr uint32_t kClReceivedLog = 16;

struct ClByteRing {
    uint32_t head;
    uint32_t count;
    uint64_t lost;
    uint8_t bytes[kClLineBytes];
};

struct ClSerialPort {
    uint32_t open;            // QHalClSerInit was called
    uint32_t boardRate;       // bit/s
    uint32_t cameraRate;      // bit/s, 0 while the camera is off
    uint32_t powerUpRate;     // the camera's rate after power-up
    uint32_t supportedRates;  // bit n: rate n
    uint32_t requestCount;    // bytes in request
    uint64_t garbledBytes;
    // Faults, each for a number of coming requests or acknowledges.
    uint32_t silent;
    uint32_t corruptAcks;
    uint32_t errorRequests;
    uint16_t errorStatus;
    uint16_t noiseCount;
    uint32_t noiseAcks;
    uint8_t noise[kClNoiseBytes];
    uint64_t received;
    QuonSimClRequest log[kClReceivedLog];
    uint8_t request[kClRequestBytes];
    ClByteRing toHost;
};

struct ClBoardState {
    uint32_t ports;  // Camera Link connectors of the board
    uint32_t reserved;
    ClSerialPort port[kClPorts];
    CxpCamera camera[kClPorts];
};

}  // namespace quon::sim
