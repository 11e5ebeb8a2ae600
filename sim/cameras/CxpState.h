// Shared state of the CoaXPress side of a simulated board: the board's
// control core (per connector: power, link speeds, command assembly, the
// acknowledges on their way back) and the camera on each connector (its
// register space and description file). Part of the board's shared block, so
// every process that opens the board sees the same cameras.
#pragma once

#include "DataQueue.h"
#include "quon_sim_cxp.h"

#include <cstdint>

namespace quon::sim {

constexpr uint32_t kCxpPorts = QUON_SIM_CXP_PORTS;
constexpr uint32_t kCameraRegisterBytes = 0x10000;    // bootstrap, identity, features, manifest
constexpr uint32_t kCameraFileAddress = 0x100000;     // description file in camera memory
constexpr uint32_t kCameraFileBytes = 0x40000;
constexpr uint32_t kCxpPacketWords = QUON_SIM_CXP_PACKET_WORDS;  // longest packet either way
constexpr uint32_t kCxpOutbox = 8;
constexpr uint32_t kCxpReceivedLog = 16;

// An acknowledge on its way to the host: the words after its packet-type
// word ([tag], code, [size, payload]), due at a time.
struct CxpOutgoing {
    uint64_t dueNs;
    uint32_t boardPort;
    uint32_t appletPort;  // register core: the acknowledge register it arrives in
    uint32_t viaQueue;    // 1: data-queue core, 0: register core
    uint32_t corrupt;     // the link damaged it
    uint32_t count;
    uint32_t words[kCxpPacketWords];
};

struct CxpCamera {
    uint32_t placed;        // a camera stands on this connector
    uint32_t powered;       // powered and booted
    uint32_t rate;          // Mbit/s it sends at; 0 while it does not send
    uint32_t links;         // links of its connection configuration
    uint32_t discoveryRate; // rate after power-up and connection reset
    uint32_t fileSize;
    uint32_t acquiring;
    uint32_t acquisitionStarts; // AcquisitionStart commands that started an acquisition
    uint64_t acquisitionStartNs;// CLOCK_MONOTONIC: when the last one did
    // Faults, each for a number of coming command packets (UINT32_MAX: until cleared).
    uint32_t silent;
    uint32_t corruptCommands;
    uint32_t corruptAcks;
    uint32_t errorPackets;
    uint32_t errorCode;
    uint32_t pendingPackets;
    uint32_t pendingCode;    // 2 tentative, 4 wait
    uint32_t pendingWaitMs;  // named in a wait acknowledge
    uint32_t pendingDelayMs; // the final acknowledge follows after this
    uint32_t ackDelayMs;     // every final acknowledge comes this late
    uint32_t untagged;       // ignores tagged packets although CoaXPress 2.0
    uint32_t userSetBusyReads; // reads of UserSetSave that still see it running
    uint64_t received;       // command packets it received
    QuonSimCxpPacket log[kCxpReceivedLog];
    uint8_t regs[kCameraRegisterBytes];
    uint8_t file[kCameraFileBytes];
};

struct CxpBoardPort {
    uint32_t power;           // power over the link
    uint32_t dataPathState;   // camera-control core: 2..5
    uint32_t downlinkRate;    // Mbit/s the receiver is set to
    uint32_t uplinkHigh;
    uint32_t standardVersion; // 2: 1.1, 3: 2.0
    uint32_t ledState;
    uint64_t controlCoreReset;
    uint64_t ledMode;
    uint64_t drpAddress;
    uint64_t drpRateWord;     // transceiver configuration value that selects the rate class
    uint64_t notInTable;      // grows while the link is down
    uint64_t linkErrors;      // not-in-table count while the link is up
    uint32_t linkErrorsPerRead; // injected: growth of that count per read
    uint32_t reservedErrors;
    uint64_t disparity;
    uint32_t txOpen;          // register core: a packet is being written
    uint32_t txCount;
    uint32_t txWords[kCxpPacketWords + 4];
    // Register core: the acknowledge register of this applet port.
    uint32_t ackHead;
    uint32_t ackCount;
    uint64_t ackWords[2 * kCxpPacketWords];
    DataQueue receive;  // camera-control core: queue 4 x port
    DataQueue send;     // camera-control core: queue 4 x port + 3 (the camera takes what is written)
};

struct CxpBoardState {
    uint32_t ports;             // connectors of the board
    uint32_t controlCoreActive; // the camera-control core serves the data queues
    uint64_t portMap;           // low nibble k: board port feeding applet port k
    uint64_t rxReset;           // transceiver receive reset, bit per port
    uint64_t powerEnable;       // register cores: power bit per port
    uint64_t packetSent;        // bit per applet port
    uint32_t outgoing;          // entries of outbox in use
    uint32_t reserved;
    CxpOutgoing outbox[kCxpOutbox];
    CxpBoardPort port[kCxpPorts];
    CxpCamera camera[kCxpPorts];
};

}  // namespace quon::sim
