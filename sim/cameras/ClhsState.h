// Shared state of the Camera Link HS side of a simulated board: the board's
// command channels and transceivers per connector, and the cameras whose
// links end on the connectors. A camera's registers, features and
// description are those of the CoaXPress camera model (CxpCamera), reached
// through GenCP; only the GenCP bootstrap registers and the link registers
// are its own. Part of the board's shared block.
#pragma once

#include "CxpState.h"
#include "quon_sim_clhs.h"

#include <cstdint>

namespace quon::sim {

constexpr uint32_t kClhsPorts = QUON_SIM_CLHS_PORTS;
constexpr uint32_t kClhsBootstrapBytes = 0x2000;  // GenCP bootstrap, manifest table, scratch memory
constexpr uint32_t kClhsTxWords = 512;            // transmit buffer of a command channel
constexpr uint32_t kClhsAckWords = 264;           // longest acknowledge: 992 data bytes and header
constexpr uint32_t kClhsAcks = 8;                 // acknowledges a receive side holds
constexpr uint32_t kClhsReceivedLog = 16;

struct ClhsAck {
    uint32_t count;
    uint32_t words[kClhsAckWords];
};

// A command channel: the transmit buffer and the acknowledges on their way
// to the host (the head one being read word by word).
struct ClhsChannel {
    uint32_t txCount;
    uint32_t txOverflow;
    uint32_t txWords[kClhsTxWords];
    uint32_t txStuck;           // transmit status forced to these bits
    uint32_t transmitClears;
    uint32_t commandPortResets;
    uint32_t receiveError;      // reported by the next status read
    uint32_t headRead;          // words of acks[ackHead] already read
    uint32_t boundary;          // the host has seen the end of the last acknowledge
    uint32_t ackHead;
    uint32_t ackCount;
    uint64_t controlCoreReset;
    uint64_t txRevision;
    ClhsAck acks[kClhsAcks];
};

// A connector: its transceiver set-up, indicator and the camera link on it.
struct ClhsPortState {
    uint32_t camera;        // 1 + index of the camera whose link ends here; 0 none
    uint32_t linkIndex;
    uint32_t gtxSetup;
    uint32_t linkUp;        // as last seen
    uint32_t linkChanges;   // the packet counter's byte
    uint32_t reserved;
    uint64_t ledMode;
    // Faults of the link (counted in requests; UINT32_MAX until cleared).
    uint32_t silent;
    uint32_t pendingAcks;
    uint32_t pendingRequests;
    uint32_t statusCode;
    uint32_t statusRequests;
    uint32_t wrongIdRequests;
    uint32_t receiveErrorRequests;
    uint32_t reserved2;
    uint64_t received;
    QuonSimClhsRequest log[kClhsReceivedLog];
};

struct ClhsCameraState {
    uint32_t placed;
    uint32_t links;
    uint32_t ports[kClhsPorts];  // board port of each link (link index order)
    uint32_t deviceId;
    uint32_t reserved;
    uint8_t bootstrap[kClhsBootstrapBytes];
    CxpCamera model;  // registers, features and description
};

struct ClhsBoardState {
    uint32_t ports;  // Camera Link HS connectors (0: not a Camera Link HS board)
    uint32_t reserved;
    uint64_t selector;  // discovery selector: low nibble k the board port of applet port k
    ClhsChannel channel[kClhsPorts];
    ClhsPortState port[kClhsPorts];
    ClhsCameraState camera[kClhsPorts];
};

}  // namespace quon::sim
