/* The CoaXPress side of the simulated board: where the registers of its
 * CoaXPress core lie in the board's register file (a design names them; see
 * sim/designs/hardware-applets/TB12-QL-1A/Acq_CxpRegisterCore.hap), and the
 * record of a command packet as a simulated camera received it. */
#ifndef QUON_SIM_CXP_H
#define QUON_SIM_CXP_H

#include <stdint.h>

#define QUON_SIM_CXP_PORTS 4
#define QUON_SIM_CXP_PACKET_WORDS 1024

/* Registers of the whole core. */
#define QUON_SIM_CXP_REG_RX_RESET 0xC00            /* CxpTransceiverGtxRxReset: bit per port */
#define QUON_SIM_CXP_REG_RX_PLL_DETECT 0xC01       /* CxpTransceiverRxPlllDet */
#define QUON_SIM_CXP_REG_RX_RESET_DONE 0xC02       /* CxpTransceiverRxResetDone */
#define QUON_SIM_CXP_REG_DRP_READY 0xC03           /* CxpTransceiverGtxDrpReady */
#define QUON_SIM_CXP_REG_SET_BIT_RATE_DONE 0xC04   /* CxpTransceiverGtxSetBitRateDone */
#define QUON_SIM_CXP_REG_RX_STATUS 0xC05           /* CxpTransceiverRxStatus: 2 bits per port */
#define QUON_SIM_CXP_REG_PACKET_SENT 0xC06         /* CxpTxCmdPacketSent: bit per applet port */
#define QUON_SIM_CXP_REG_STREAM_PACKET_SIZE 0xC07  /* StreamPacketSize (plain) */
#define QUON_SIM_CXP_REG_DISCOVERY_SELECT_W 0xC08  /* wDiscoverySelect: port-map word */
#define QUON_SIM_CXP_REG_DISCOVERY_SELECT_R 0xC09  /* rDiscoverySelect */
#define QUON_SIM_CXP_REG_POWER_ENABLE_W 0xC0A      /* wCxpPowerEnablePower: bit per port */
#define QUON_SIM_CXP_REG_POWER_ENABLE_R 0xC0B      /* rCxpPowerEnablePower */
#define QUON_SIM_CXP_REG_LAST_GLOBAL 0xC0B

/* Registers of port p (board port, or applet port where the name says so):
 * QUON_SIM_CXP_PORT_REG(p, offset). */
#define QUON_SIM_CXP_PORT_BASE 0xC40
#define QUON_SIM_CXP_PORT_STRIDE 0x20
#define QUON_SIM_CXP_PORT_REG(p, offset) (QUON_SIM_CXP_PORT_BASE + QUON_SIM_CXP_PORT_STRIDE * (p) + (offset))
#define QUON_SIM_CXP_CONTROL_CORE_RESET 0    /* CxpControlCoreReset_p */
#define QUON_SIM_CXP_TX_COMMAND 1            /* CxpTxCmdWriteData_p (applet port) */
#define QUON_SIM_CXP_RX_ACK 2                /* CxpRxCmdAckPacketData_p (applet port) */
#define QUON_SIM_CXP_LED_WRITE 3             /* CxpLedModeSelectWrite_p */
#define QUON_SIM_CXP_LED_READ 4              /* CxpLedModeSelectRead_p */
#define QUON_SIM_CXP_NOT_IN_TABLE 5          /* CxpTransceiverNotInTable_p */
#define QUON_SIM_CXP_DRP_ADDRESS 6           /* CxpTransceiverGtxDrpAddress_p */
#define QUON_SIM_CXP_DRP_WRITE_DATA 7        /* CxpTransceiverGtxDrpWriteData_p */
#define QUON_SIM_CXP_SET_BIT_RATE 8          /* CxpTransceiverGtxSetBitRate_p */
#define QUON_SIM_CXP_STATUS 9                /* CxpTransceiverStatus_p */
#define QUON_SIM_CXP_DOWNLINK_BIT_RATE 10    /* CxpTransceiverDownLinkBitRate_p */
#define QUON_SIM_CXP_UPLINK_BIT_RATE 11      /* CxpTransceiverUpLinkBitRate_p */
#define QUON_SIM_CXP_POWER_STATUS 12         /* CxpPowerStatus_p */
#define QUON_SIM_CXP_DISPARITY_ERROR 13      /* CxpTransceiverDisparityError_p */
#define QUON_SIM_CXP_PORT_REGS 14

/* One command packet as the camera received it. */
typedef struct QuonSimCxpPacket {
    uint64_t sequence; /* counts the camera's packets from 1 */
    uint8_t write;     /* 1 write, 0 read */
    uint8_t tagged;
    uint8_t tag;
    uint8_t crcOk;     /* 0: the packet arrived damaged */
    uint32_t address;
    uint32_t size;     /* bytes named by the packet */
    uint32_t answer;   /* acknowledge code the camera gave; 0xFFFFFFFF none */
    uint32_t wordCount;
    uint32_t words[64]; /* the packet's first words after its packet type */
    uint32_t timeoutMs; /* time-out the host handed the packet over with (the
                           camera-control core's send); QUON_SIM_CXP_NO_TIMEOUT
                           through the register core, which takes none */
} QuonSimCxpPacket;

#define QUON_SIM_CXP_NO_TIMEOUT 0xFFFFFFFFu

/* State of a connector and its camera as the simulator sees it. */
typedef struct QuonSimCxpLink {
    uint32_t cameraPlaced;
    uint32_t cameraPresent;
    uint32_t power;          /* board side */
    uint32_t cameraPowered;
    uint32_t cameraRate;     /* Mbit/s, 0 not sending */
    uint32_t cameraLinks;
    uint32_t boardRate;      /* the board's receiver, Mbit/s */
    uint32_t uplinkHigh;
    uint32_t locked;
    uint32_t dataPathState;
    uint32_t standardVersion;
    uint32_t ledState;
    uint64_t controlCoreReset;
    uint64_t ledMode;
} QuonSimCxpLink;

#endif /* QUON_SIM_CXP_H */
