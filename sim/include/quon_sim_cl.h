/* The Camera Link side of the simulated board: the serial channel of each
 * Camera Link connector (its data queues, the board's baud rate) and the
 * GenCP front end of the camera behind it. Tests use these entries to put
 * noise on the line, damage or hold back acknowledges and see what the
 * camera received. `port` is the board's Camera Link connector; each entry
 * returns 0, or -2070 for a board or connector without a camera. */
#ifndef QUON_SIM_CL_H
#define QUON_SIM_CL_H

#include <stddef.h>
#include <stdint.h>

#define QUON_SIM_CL_PORTS 2
/* Data-queue ids that QHalClSerInit hands out for connector p. */
#define QUON_SIM_CL_RECEIVE_QUEUE(p) (0x1000 + 2 * (p))
#define QUON_SIM_CL_TRANSMIT_QUEUE(p) (0x1001 + 2 * (p))

/* Where the simulated Camera Link camera keeps its GenCP registers. */
#define QUON_SIM_CL_SBRM_ADDRESS 0x1000     /* serial bootstrap registers: supported, current rate */
#define QUON_SIM_CL_MANIFEST_ADDRESS 0x1100 /* entry count, then 64-byte entries */

#ifdef __cplusplus
extern "C" {
#endif

/* One GenCP request frame as the camera decoded it. */
typedef struct QuonSimClRequest {
    uint64_t sequence;   /* counts the camera's requests from 1 */
    uint16_t command;    /* 0x0800 READMEM, 0x0802 WRITEMEM, ... */
    uint16_t requestId;
    uint16_t scdLength;
    uint16_t flags;
    uint64_t address;
    uint32_t length;     /* bytes to read, or bytes carried by a write */
    uint32_t rate;       /* bit/s of the line when it arrived */
    uint32_t frameBytes; /* size of the whole frame */
    uint16_t status;     /* GenCP status the camera answered; 0xFFFF none */
    uint16_t reserved;
    uint8_t bytes[64];   /* the frame's first bytes */
} QuonSimClRequest;

/* State of a connector's serial channel and its camera. */
typedef struct QuonSimClLink {
    uint32_t cameraPlaced;
    uint32_t cameraPresent;
    uint32_t serialOpen;     /* QHalClSerInit was called */
    uint32_t boardRate;      /* bit/s the board side runs at */
    uint32_t cameraRate;     /* bit/s the camera runs at; 0 while it is off */
    uint32_t supportedRates; /* bit n: rate n of 9600 ... 921600 */
    uint64_t garbledBytes;   /* bytes lost to a rate mismatch */
} QuonSimClLink;

/* The camera ignores the next requests (UINT32_MAX: until set to 0). */
int quonSimClSilent(uint32_t board, uint32_t port, uint32_t requests);
/* Sends these bytes on the line in front of each of the next acknowledges
 * (at most 256 bytes). */
int quonSimClNoise(uint32_t board, uint32_t port, const uint8_t* bytes, size_t count, uint32_t acks);
/* Damages the SCD checksum of the next acknowledges. */
int quonSimClCorrupt(uint32_t board, uint32_t port, uint32_t acks);
/* Answers the next requests with this GenCP status and no data. */
int quonSimClErrorStatus(uint32_t board, uint32_t port, uint16_t status, uint32_t requests);
/* Ends every fault and forgets what the camera received. */
int quonSimClClearFaults(uint32_t board, uint32_t port);
/* Up to max of the camera's most recent requests, oldest first (it keeps
 * the last 16); the number copied. */
size_t quonSimClReceived(uint32_t board, uint32_t port, QuonSimClRequest* out, size_t max);
uint64_t quonSimClReceivedCount(uint32_t board, uint32_t port);
int quonSimClLinkState(uint32_t board, uint32_t port, QuonSimClLink* out);
/* The camera's memory, without the serial channel (registers big-endian). */
int quonSimClReadCamera(uint32_t board, uint32_t port, uint64_t address, void* buffer, size_t size);
int quonSimClWriteCamera(uint32_t board, uint32_t port, uint64_t address, const void* data, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* QUON_SIM_CL_H */
