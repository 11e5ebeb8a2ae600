/* Test interface of the simulated board. Tests (never the deliverables) use
 * it to drive failure paths and to inject what a real board would produce.
 * Everything here acts on the simulator's shared state, so it reaches the
 * stand-in libraries of this process and of every other process that uses
 * the same runtime folder. */
#ifndef QUON_SIM_CONTROL_H
#define QUON_SIM_CONTROL_H

#include "quon_sim_cxp.h"

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Failure injection and call log ----------------------------------- */

/* The next `calls` calls of the entry (its exported name, e.g.
 * "QHalDmaStart" or "QuonRegisterRead") on board `board` (-1: any board)
 * return `code` without doing anything. Entries whose result is a pointer
 * return null instead; those with an unsigned result return 0. 0 on success,
 * -1 when the table (64 entries) is full. */
int quonSimInjectFailure(const char* entry, int32_t code, uint32_t calls, int32_t board);
/* The same after `skip` calls of the entry (on the board) have passed: the
 * (skip+1)-th call is the first refused. */
int quonSimInjectFailureAfter(const char* entry, int32_t code, uint32_t skip, uint32_t calls, int32_t board);
void quonSimClearFailures(void);

typedef struct QuonSimCall {
    uint64_t sequence; /* rises by one with every call, across processes */
    int32_t processId;
    int32_t board;     /* -1 when the call named no board */
    char entry[48];
} QuonSimCall;

/* Copies up to max of the most recent calls, oldest first; returns how many.
 * The log keeps the last 4096 calls. */
size_t quonSimCallLog(QuonSimCall* out, size_t max);
/* Calls of the entry among the logged ones. */
uint64_t quonSimCallCount(const char* entry);
void quonSimClearCallLog(void);

/* ---- Injection of what the board produces -------------------------------- */

/* Trigger pulses for a channel running in triggered or pulse mode: each
 * releases one frame. */
int quonSimInjectTrigger(uint32_t board, uint32_t dma, uint32_t pulses);

/* The front inputs (0..3) of a design's trigger system: the level of one
 * input (a change is an edge), or `pulses` high pulses on it (each a rising
 * and a falling edge, the line low before and after). The design's polarity
 * settings decide which edge counts. 0, or -2070 for an unknown board or input. */
int quonSimSetTriggerInput(uint32_t board, uint32_t input, bool high);
int quonSimPulseTriggerInput(uint32_t board, uint32_t input, uint32_t pulses);

/* Raw 32-bit words into a data queue (group 0..63); words that do not fit
 * are counted as lost words. Returns the words accepted. */
int quonSimInjectQueueWords(uint32_t board, uint32_t queue, const uint32_t* words, uint32_t count);

/* One event record into a data queue: the header word with memberBits
 * (memberBits 0: a sole member, no header), the payload words and, when
 * timestamp is set, a timestamp mark with the four timestamp words; the end
 * bit on the last word, the lost bit on the first when lost is set. */
int quonSimInjectEvent(uint32_t board, uint32_t queue, uint16_t memberBits, const uint16_t* payload,
                       uint32_t payloadWords, bool timestamp, uint64_t timestampValue, bool lost);

/* The process that holds a data queue (group 0..63), as a grabber of it
 * does while its events are switched on; 0 when no living process holds it,
 * -2070 for an unknown board or queue. */
int quonSimQueueHolder(uint32_t board, uint32_t queue);

/* The process that has switched on an event of the queue (group 0..63)
 * that a record with these member bits (0: the group's sole member) goes
 * to: it holds the queue and the event's enable register is set. A grabber
 * sets the enable only after it has emptied the queue, so a record put in
 * from then on reaches its wait. 0 when none has, -2070 for an unknown board
 * or queue. */
int quonSimEventsSwitchedOn(uint32_t board, uint32_t queue, uint16_t memberBits);

/* An asynchronous notification, as if the board raised it. */
int quonSimInjectNotification(uint32_t board, uint32_t notification, uint32_t param1, uint32_t param2);

/* Plugs (present true) or unplugs a camera on a port (0..31), of any link
 * type: a GigE camera's link goes up or down with it, as with
 * quonSimGigeSetLink. */
int quonSimSetCameraPresent(uint32_t board, uint32_t port, bool present);

/* ---- CoaXPress cameras ------------------------------------------------------
 * `port` is the board's connector. Faults act on the coming command packets
 * that reach the camera; `packets` UINT32_MAX keeps a fault until it is set
 * again with 0. Each returns 0, or -2070 for a board or connector that has
 * no camera. */

/* The camera ignores the packets: no acknowledge at all. */
int quonSimCxpSilent(uint32_t board, uint32_t port, uint32_t packets);
/* The link damages packets: toCamera true, the commands (the camera finds
 * their CRC wrong and answers 0x47); false, the acknowledges (the register
 * core delivers a wrong CRC word; the camera-control core drops them). */
int quonSimCxpCorrupt(uint32_t board, uint32_t port, bool toCamera, uint32_t packets);
/* The camera answers with this acknowledge code and does nothing else. */
int quonSimCxpErrorAck(uint32_t board, uint32_t port, uint8_t code, uint32_t packets);
/* The camera first answers with a pending acknowledge, code 2 (tentative) or
 * 4 (wait, naming waitMs), and sends the final one finalDelayMs later. */
int quonSimCxpPendingAck(uint32_t board, uint32_t port, uint8_t code, uint32_t waitMs, uint32_t finalDelayMs,
                         uint32_t packets);
/* Every final acknowledge leaves this late (0: at once). */
int quonSimCxpAckDelay(uint32_t board, uint32_t port, uint32_t ms);
/* Not-in-table errors that arrive while the link is up: the receiver's
 * error count starts at `count` and grows by perRead at every read of it
 * (0: a clean link). Cleared when the link goes down. */
int quonSimCxpLinkErrors(uint32_t board, uint32_t port, uint32_t count, uint32_t perRead);
/* Ends every fault of the camera and forgets what it received. */
int quonSimCxpClearFaults(uint32_t board, uint32_t port);

/* What the camera received: up to max of its most recent command packets,
 * oldest first (it keeps the last 16); the number copied. */
size_t quonSimCxpReceived(uint32_t board, uint32_t port, QuonSimCxpPacket* out, size_t max);
/* Command packets it received since it was placed or its faults cleared. */
uint64_t quonSimCxpReceivedCount(uint32_t board, uint32_t port);

/* The camera's memory as it holds it (register values big-endian), without
 * the control channel. */
int quonSimCxpReadCamera(uint32_t board, uint32_t port, uint64_t address, void* buffer, size_t size);
int quonSimCxpWriteCamera(uint32_t board, uint32_t port, uint64_t address, const void* data, size_t size);

/* A register write that reaches the camera as a write command of the host
 * would (big-endian register values, as the camera holds them): the camera
 * checks and acts on it (AcquisitionStart starts its frames). Returns the
 * acknowledge code it gives (1: done), or -2070 when no powered camera
 * stands on the connector. */
int quonSimCxpCommandWrite(uint32_t board, uint32_t port, uint32_t address, const void* data, uint32_t size);

/* Power, rates and lock of a connector and its camera. */
int quonSimCxpLinkState(uint32_t board, uint32_t port, QuonSimCxpLink* out);

/* Frames lost by a channel in its current or last run (blocking mode). */
uint64_t quonSimOverflowCount(uint32_t board, uint32_t dma);
/* Pictures a channel delivered in its current or last run. */
uint64_t quonSimChannelPictures(uint32_t board, uint32_t dma);

/* Every frame the channel writes from now on takes `ms` longer to write (0:
 * as fast as it can), so that a test can find a process in the middle of
 * writing one. Until set again or the board is reset. */
int quonSimWriteDelay(uint32_t board, uint32_t dma, uint32_t ms);
/* The process writing a frame of the channel's run right now, 0 none;
 * negative for an unknown board or channel. */
int32_t quonSimChannelWriter(uint32_t board, uint32_t dma);

/* Whether a running channel owes no frame, so that its picture count is
 * final until something new happens: it makes frames only for pulses, none
 * waits on its camera line or is being written, and the design's trigger
 * system has none on its way (no delayed, queued or multiplied pulse; a
 * free-running generator never ends). 1 settled (also for a channel that
 * does not run), 0 not yet, negative for an unknown board or channel. */
int quonSimChannelSettled(uint32_t board, uint32_t dma);

/* Puts a board back into its initial state (no design, registers and user
 * area as configured, every channel stopped, queues empty). Only for tests
 * that run alone on the board. */
int quonSimResetBoard(uint32_t board);

#ifdef __cplusplus
}
#endif

#endif /* QUON_SIM_CONTROL_H */
