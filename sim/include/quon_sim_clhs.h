/* The Camera Link HS side of the simulated board: where the registers of its
 * Camera Link HS core lie in the board's register file (the designs of
 * sim/designs/hardware-applets/CLHS-2 name them), and the test interface of
 * the cameras on its connectors (GenCP over the command channel).
 *
 * Channel registers QUON_SIM_CLHS_CHANNEL_REG(n, offset): the command, packet
 * counter, control-core and revision registers of channel n belong to applet
 * port n and reach the board port that the discovery selector pairs with it;
 * the GTX set-up and status registers and the LED register belong to board
 * port n. */
#ifndef QUON_SIM_CLHS_H
#define QUON_SIM_CLHS_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#define QUON_SIM_CLHS_PORTS 2

/* Registers of the whole core. */
#define QUON_SIM_CLHS_REG_GTX_STATUS 0xE00        /* GtxStatus: one status for both board ports */
#define QUON_SIM_CLHS_REG_DISCOVERY_SELECT 0xE01  /* DiscoverySelectRead / DiscoverySelectWrite */
#define QUON_SIM_CLHS_REG_GRABBER_STATUS 0xE02    /* GrabberStatusRead / GrabberStatusWrite (plain) */
#define QUON_SIM_CLHS_REG_APPLET_MASTER_ID 0xE03  /* DiscoveryAppletMasterID (plain, set by the design) */
#define QUON_SIM_CLHS_REG_APPLET_EXT_ID 0xE04     /* DiscoveryAppletExtensionID (plain) */

#define QUON_SIM_CLHS_CHANNEL_BASE 0xE10
#define QUON_SIM_CLHS_CHANNEL_STRIDE 0x10
#define QUON_SIM_CLHS_CHANNEL_REG(n, offset) \
    (QUON_SIM_CLHS_CHANNEL_BASE + QUON_SIM_CLHS_CHANNEL_STRIDE * (n) + (offset))
#define QUON_SIM_CLHS_GTX_SETUP 0          /* GtxSetup_n (board port) */
#define QUON_SIM_CLHS_GTX_STATUS 1         /* GtxStatus_n (board port) */
#define QUON_SIM_CLHS_PCS_SETUP 2          /* PcsSetup_n */
#define QUON_SIM_CLHS_PCS_PACKET_COUNTER 3 /* PcsPacketCounter_n: bits 16-23 count link changes */
#define QUON_SIM_CLHS_CONTROL_CORE_RESET 4 /* ClhsControlCoreReset_n: bit 2 empties the command port */
#define QUON_SIM_CLHS_TX_DATA 5            /* ClhsTxCmdData_n: one request word */
#define QUON_SIM_CLHS_TX_COMMAND 6         /* ClhsTxCmdCommand_n: low nibble 1 send, 2 clear */
#define QUON_SIM_CLHS_TX_STATUS 7          /* ClhsTxCmdStatus_n: bit 0 busy, 1 send error, 2 full */
#define QUON_SIM_CLHS_TX_REVISION 8        /* ClhsTxRevision_n: bit 19 master link */
#define QUON_SIM_CLHS_RX_DATA 9            /* ClhsRxCmdData_n: bit 32 valid, low 32 bits a word */
#define QUON_SIM_CLHS_RX_STATUS 10         /* ClhsRxCmdStatus_n: bit 0 ack, 7 words left, 24 error */
#define QUON_SIM_CLHS_LINK_RX_STATUS 11    /* ClhsLinkRxStatus_n */
#define QUON_SIM_CLHS_LED_MODE 12          /* LEDModeWrite_n (board port) */
#define QUON_SIM_CLHS_CHANNEL_REGS 13

/* One GenCP request as the camera received it on a link. */
typedef struct QuonSimClhsRequest {
    uint64_t sequence;   /* counts the requests of the camera's link from 1 */
    uint16_t flags;      /* 0x4000 acknowledge requested, 0x8000 resend */
    uint16_t command;    /* 0x0800 READMEM, 0x0802 WRITEMEM, others as sent */
    uint16_t length;     /* length of the command-specific part */
    uint16_t requestId;
    uint64_t address;
    uint32_t size;       /* bytes to read, or bytes of data of a write */
    uint32_t wordCount;  /* words of the request */
    uint32_t status;     /* GenCP status of the final acknowledge; 0xFFFFFFFF none */
    uint32_t pending;    /* PENDING_ACKs sent before it */
} QuonSimClhsRequest;

/* State of a board port and the camera link on it. */
typedef struct QuonSimClhsLink {
    uint32_t cameraPlaced;   /* a camera link ends on this connector */
    uint32_t linkIndex;      /* of that camera link (0 master) */
    uint32_t linkUp;         /* the board receives it */
    uint32_t deviceId;       /* the camera's device id as last written */
    uint64_t ledMode;
    uint64_t txRevision;     /* of the channel of the same number */
    uint64_t controlCoreReset;
    uint32_t commandPortResets; /* writes with bit 2 set to that channel's control core */
    uint32_t transmitClears;    /* clear commands on that channel */
} QuonSimClhsLink;

#ifdef __cplusplus
extern "C" {
#endif

/* Faults of the camera link on a board port, each for a number of coming
 * requests (UINT32_MAX: until cleared). 0, or -2070 for a board or connector
 * without a Camera Link HS camera. */
/* No acknowledge at all. */
int quonSimClhsSilent(uint32_t board, uint32_t port, uint32_t requests);
/* `pendingAcks` PENDING_ACKs before the final acknowledge. */
int quonSimClhsPendingAck(uint32_t board, uint32_t port, uint32_t pendingAcks, uint32_t requests);
/* The acknowledge carries this GenCP status and the request does nothing. */
int quonSimClhsStatus(uint32_t board, uint32_t port, uint16_t status, uint32_t requests);
/* The acknowledge names another request id. */
int quonSimClhsWrongId(uint32_t board, uint32_t port, uint32_t requests);
/* The receiver reports an error instead of the acknowledge. */
int quonSimClhsReceiveError(uint32_t board, uint32_t port, uint32_t requests);
/* The transmit status of the channel of that number reads these bits
 * (bit 0 busy, bit 1 send error, bit 2 full) whatever happens; 0 ends it. */
int quonSimClhsTransmitStuck(uint32_t board, uint32_t port, uint32_t statusBits);
/* Ends every fault and forgets what the link received. */
int quonSimClhsClearFaults(uint32_t board, uint32_t port);

/* Up to max of the link's most recent requests, oldest first (the last 16);
 * the number copied. */
size_t quonSimClhsReceived(uint32_t board, uint32_t port, QuonSimClhsRequest* out, size_t max);
/* The camera's memory (GenCP bootstrap, link registers and the rest), without
 * the command channel. */
int quonSimClhsReadCamera(uint32_t board, uint32_t port, uint64_t address, void* buffer, size_t size);
int quonSimClhsLinkState(uint32_t board, uint32_t port, QuonSimClhsLink* out);

#ifdef __cplusplus
}
#endif

#endif /* QUON_SIM_CLHS_H */
