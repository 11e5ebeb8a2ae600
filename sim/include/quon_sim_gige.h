/* The GigE side of the simulated board: where the registers of its GigE
 * ports and of its Ethernet PHYs' MDIO access lie in the board's register
 * file (the GigE designs name them; see
 * sim/designs/hardware-applets/MX-CXP-4/Acq_GigeVision.hap), and the test
 * interface of the ports' wire and of the GigE Vision cameras on them. */
#ifndef QUON_SIM_GIGE_H
#define QUON_SIM_GIGE_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#define QUON_SIM_GIGE_PORTS 4
#define QUON_SIM_GIGE_MAX_FRAME 1536

/* Board-wide registers. */
#define QUON_SIM_GIGE_REG_MDIO_PHY_ADDR 0xE00 /* GigE_MdioPhyAddr */
#define QUON_SIM_GIGE_REG_MDIO_REG_ADDR 0xE01 /* GigE_MdioRegAddr */
#define QUON_SIM_GIGE_REG_MDIO_RD 0xE02       /* GigE_MdioRD: write data, 0 starts a read */
#define QUON_SIM_GIGE_REG_MDIO_WR 0xE03       /* GigE_MdioWR: 0 starts a write */
#define QUON_SIM_GIGE_REG_MDIO_READ 0xE04     /* MdioReadReg */
#define QUON_SIM_GIGE_REG_TX_START 0xE05      /* GigE_TxStart */
#define QUON_SIM_GIGE_REG_RX_ENABLE 0xE06     /* GigE_RxEnable */
#define QUON_SIM_GIGE_REG_RESET 0xE07         /* GigE_Reset: port reset, bit per port, low active */

/* Registers of port p: QUON_SIM_GIGE_PORT_REG(p, offset). */
#define QUON_SIM_GIGE_PORT_BASE 0xE40
#define QUON_SIM_GIGE_PORT_STRIDE 0x20
#define QUON_SIM_GIGE_PORT_REG(p, offset) (QUON_SIM_GIGE_PORT_BASE + QUON_SIM_GIGE_PORT_STRIDE * (p) + (offset))
#define QUON_SIM_GIGE_BUFFER_RESET 0    /* GigeBufferReset */
#define QUON_SIM_GIGE_WRITE_DATA 1      /* GigeWriteData: 16 frame bits per write */
#define QUON_SIM_GIGE_WRITE_COMPLETE 2  /* GigeWriteComplete: the frame goes out */
#define QUON_SIM_GIGE_TX_ACTIVE 3       /* GigeTxTransferActive */
#define QUON_SIM_GIGE_TX_NO_CRC 4       /* GigeTxDisableCrcGeneration */
#define QUON_SIM_GIGE_RECV_ERRORS 5     /* GigeRecvErrCnt */
#define QUON_SIM_GIGE_RECV_PACKETS 6    /* GigeRecvPktCnt */
#define QUON_SIM_GIGE_CTRL_PACKETS 7    /* CtrlPktReceivedCnt */
#define QUON_SIM_GIGE_GVSP_OVERFLOW 8   /* GvspFiFoOverflow_GigeTransceiver */
#define QUON_SIM_GIGE_GVCP_NOT_EMPTY 9  /* GvcpFiFoNotEmpty_GigeTransceiver */
#define QUON_SIM_GIGE_IMAGE_PORT 10     /* ImagePort */
#define QUON_SIM_GIGE_CL_SYNC_LEN 11    /* CLSyncLen */
#define QUON_SIM_GIGE_CLOSE_TIMEOUT 12  /* CloseImageTimeout */
#define QUON_SIM_GIGE_ACTION_CMD 13     /* ActionCmdEnable */
#define QUON_SIM_GIGE_TX_START_PORT 14  /* GigeTxStart */
#define QUON_SIM_GIGE_PORT_REGS 15

#ifdef __cplusplus
extern "C" {
#endif

/* One Ethernet frame as the port sent it (padded as the transceiver got it). */
typedef struct QuonSimGigeFrame {
    uint64_t sequence; /* counts the port's frames from 1 */
    uint64_t timeNs;   /* CLOCK_MONOTONIC */
    uint32_t length;
    uint8_t bytes[QUON_SIM_GIGE_MAX_FRAME];
} QuonSimGigeFrame;

/* One GVCP request as the camera received it. */
typedef struct QuonSimGvcpRequest {
    uint64_t sequence;
    uint64_t timeNs;
    uint16_t command;
    uint16_t requestId;
    uint8_t flags;
    uint8_t reserved[3];
    uint32_t address;  /* first address (READMEM, READREG, WRITEREG) */
    uint32_t length;   /* bytes asked for or written */
    uint16_t status;   /* status the camera answered with; 0xFFFF none */
    uint16_t answer;
} QuonSimGvcpRequest;

/* Link of a port (the PHY reports it; the camera answers only with a link). */
int quonSimGigeSetLink(uint32_t board, uint32_t port, bool up);
/* external true: the port's frames go to no simulated camera, only to the
 * record of sent frames, which a bridge to a real network reads. */
int quonSimGigeSetExternal(uint32_t board, uint32_t port, bool external);
/* Frames the port sent with a sequence above `after`, oldest first (the port
 * keeps its last 64); the number copied. */
size_t quonSimGigeSentFrames(uint32_t board, uint32_t port, uint64_t after, QuonSimGigeFrame* out, size_t max);
/* A frame into the port's receive queue, as the wire would bring it (the
 * frame check sequence is appended). 0, or -2070. */
int quonSimGigeInjectFrame(uint32_t board, uint32_t port, const void* frame, uint32_t length);
/* Receive CRC errors the port's counter shows. */
int quonSimGigeAddCrcErrors(uint32_t board, uint32_t port, uint32_t errors);

/* GVCP camera faults, each for a number of coming requests (UINT32_MAX:
 * until cleared). Each returns 0, or -2070 without a camera there. */
int quonSimGvcpSilent(uint32_t board, uint32_t port, uint32_t requests);
int quonSimGvcpErrorStatus(uint32_t board, uint32_t port, uint16_t status, uint32_t requests);
/* The camera answers with this answer code instead of the right one. */
int quonSimGvcpWrongAnswer(uint32_t board, uint32_t port, uint16_t answer, uint32_t requests);
int quonSimGvcpClearFaults(uint32_t board, uint32_t port);
/* The camera's last 64 requests, oldest first; the number copied. */
size_t quonSimGvcpReceived(uint32_t board, uint32_t port, QuonSimGvcpRequest* out, size_t max);
uint64_t quonSimGvcpReceivedCount(uint32_t board, uint32_t port);
/* The camera's address (host order) and MAC. */
int quonSimGvcpCameraAddress(uint32_t board, uint32_t port, uint32_t* ip, uint8_t mac[6]);
/* Camera memory without the protocol (bootstrap registers below 0x1000). */
int quonSimGvcpReadCamera(uint32_t board, uint32_t port, uint64_t address, void* buffer, size_t size);
int quonSimGvcpWriteCamera(uint32_t board, uint32_t port, uint64_t address, const void* data, size_t size);
/* A PHY register of the port (extended registers: 0x100 + the page number). */
int quonSimGigePhyRegister(uint32_t board, uint32_t port, uint32_t reg, uint16_t* value);

#ifdef __cplusplus
}
#endif

#endif /* QUON_SIM_GIGE_H */
