// Shared state of the GigE side of a simulated board: per port the frame
// being written to the transceiver, the frames sent, the PHY and link, and
// the GigE Vision camera on the port (GVCP front end over the camera model
// of the CoaXPress cameras: its registers, features and description).
#pragma once

#include "CxpState.h"
#include "quon_sim_gige.h"

#include <cstdint>

namespace quon::sim {

constexpr uint32_t kGigePorts = QUON_SIM_GIGE_PORTS;
constexpr uint32_t kGigeSentRing = 64;
constexpr uint32_t kGvcpLog = 64;
constexpr uint32_t kGigeBootstrapBytes = 0x1000;

struct GigeCamera {
    uint32_t placed;
    uint32_t ip;            // host order
    uint8_t mac[6];
    uint16_t reserved;
    uint32_t controlOwnerIp;    // host holding the control channel, 0 none
    uint16_t controlOwnerPort;
    uint16_t reserved2;
    uint64_t lastOwnerRequestNs;
    uint32_t silent;
    uint32_t errorRequests;
    uint32_t errorStatus;
    uint32_t wrongRequests;
    uint32_t wrongAnswer;
    uint32_t reserved3;
    uint64_t received;
    QuonSimGvcpRequest log[kGvcpLog];
    uint8_t bootstrap[kGigeBootstrapBytes];  // big-endian registers
    CxpCamera model;                          // registers from 0x1000 on, description file
};

struct GigePort {
    uint32_t link;
    uint32_t external;
    uint32_t txCount;   // bytes written for the frame being built
    uint32_t reserved;
    uint8_t tx[QUON_SIM_GIGE_MAX_FRAME];
    uint64_t sent;      // frames sent
    QuonSimGigeFrame ring[kGigeSentRing];
    uint64_t recvErrors;
    uint64_t recvPackets;
    uint64_t regs[QUON_SIM_GIGE_PORT_REGS];
    uint16_t phy[32];
    uint16_t phyExt[256];
};

struct GigeBoardState {
    uint32_t ports;
    uint32_t hasPhy;
    uint64_t mdioPhyAddr, mdioRegAddr, mdioData, mdioRead;
    uint64_t globalRegs[8];
    GigePort port[kGigePorts];
    GigeCamera camera[kGigePorts];
};

}  // namespace quon::sim
