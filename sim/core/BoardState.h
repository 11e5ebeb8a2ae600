// The state of one simulated board, kept in a shared-memory block per board
// so that every process (and every stand-in library of a process) that opens
// the board sees one board. Plain data only: fixed sizes, no pointers valid
// across processes (buffer addresses are meaningful only to their owner).
#pragma once

#include "ClhsState.h"
#include "ClState.h"
#include "CxpState.h"
#include "GigeState.h"
#include "DataQueue.h"
#include "Trigger.h"
#include "quon_sim_design.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

namespace quon::sim {

// Changed whenever the layout changes, so that a block of an older layout is
// never read as this one.
constexpr uint32_t kBoardStateMagic = 0x51534244;  // "QSBD"

// A condition for waiters in several processes: a sequence word they sleep
// on with a futex. Unlike a process-shared condition variable it keeps no
// record of who waits, so a process killed while waiting cannot leave it
// stuck for everyone else. It counts its sleepers only so that a wake-up with
// nobody asleep costs no system call (a sleeper killed meanwhile leaves the
// count high, which costs a needless wake-up call and nothing else).
struct SharedCondition {
    uint32_t sequence;
    uint32_t sleepers;
};
constexpr uint32_t kMaxDma = QUON_SIM_MAX_DMA;
constexpr uint32_t kRegisters = 4096;
constexpr uint32_t kMaxHeads = 256;
constexpr uint32_t kMaxBuffers = 65536;  // buffers of all heads of one board
constexpr uint32_t kQueueGroups = 64;
constexpr uint32_t kNotifyRing = 256;
constexpr uint32_t kUserAreaMax = 65536;
constexpr uint32_t kTextMax = 128;
constexpr uint32_t kDmaParams = 8;

constexpr uint32_t kMaxEvents = 64;

// An event source of the design on the board (QuonSimEvent with its name in
// place): what a tool that puts records in may put into which queue.
struct BoardEvent {
    char name[kTextMax];
    uint8_t group;
    uint8_t member;        // 255: the group's sole member
    uint8_t payloadWords;  // 255: variable
    uint8_t kind;
    uint32_t enableRegister;  // non-zero while a grabber has the event switched on
};

enum class ChannelState : uint32_t { Idle = 0, Running = 1, Stopped = 2 };

// Bits of BufferMeta::status.
constexpr uint32_t kBufferFilled = 1;  // holds a delivered picture
constexpr uint32_t kBufferLocked = 2;  // blocking mode: waits for its unlock

// One cache line each: a consumer that unlocks one buffer must not take the
// line of the next one from the producer filling it.
struct alignas(64) BufferMeta {
    uint64_t address;  // in the owner process
    uint64_t size;
    uint64_t length;       // bytes of the last transfer
    uint64_t timestampNs;  // CLOCK_MONOTONIC: a paced frame's scheduled start, else the end of the transfer
    uint64_t picture;      // picture number it holds (1-based), 0 none
    uint32_t tag;          // generator frame number (low 32 bits)
    uint32_t status;
};

// Every ...Pid below names a process by its id and start time; "0" in the
// comments is the all-zero identity, nobody.
struct HeadSlot {
    uint32_t inUse;
    ProcessIdentity ownerPid;
    uint64_t ownerRef;      // head address in the owner process
    uint64_t bufferSize;    // size given when the head was made
    uint32_t count;         // buffers
    uint32_t first;         // index of its first BufferMeta
    int32_t channel;        // channel transferring into it, -1 none
    uint32_t generation;    // bumped when the slot is reused
    // Frames the owner's producers are writing into its buffers now, of
    // whichever run: its free waits until none is (they are its own threads).
    uint32_t writing;
};

struct Channel {
    ChannelState state;
    int32_t head;            // head slot, -1 none
    uint64_t run;            // bumped on every start; a producer ends when it changes
    int64_t framesRequested; // <= 0: until stopped
    uint64_t triggersPending;
    uint64_t startNs;
    uint32_t blocking;
    uint32_t stopMode;       // from the stop-mode call: 1 synchronous
    uint32_t stopTimeout;
    ProcessIdentity producerPid;  // process whose thread transfers (the head's owner)
    // The device handle the run was started for (process and the device's
    // serial there); 0 none. While it runs, no other handle may take the
    // channel over, unless its process has ended.
    ProcessIdentity ownerPid;
    uint32_t ownerDevice;
    // Started on its memory's owner's device and not stopped since: a start
    // of the same run by a master that associated the memory joins it.
    uint32_t awaitsMaster;
    QuonSimFrameSettings settings;
    uint64_t params[kDmaParams];
    // Pictures delivered in this run: the word waiters poll, on a line of
    // its own. The producer only stores it (it counts in its own copy):
    // reading it back, or anything beside it, after a waiter has read it
    // would wait for the line to come back from the waiter's core.
    alignas(64) uint64_t picture;
    // Written by the producer only: how long after the one before the last
    // picture was delivered, so that a waiter can judge whether the next one
    // is worth a short spin instead of a sleep. Rewritten only when it
    // halves or doubles, so that frame-to-frame jitter costs waiters nothing.
    uint64_t deliveryIntervalNs;
    // Frame waiters sleep here; the producer wakes them only when the
    // picture the lowest of them wants has arrived (or the run ends).
    alignas(64) SharedCondition frameReady;
    uint64_t lowestWanted;
    // The producer's own, written every frame (and read under the lock by
    // stops and status queries).
    alignas(64) uint64_t lastDeliveryNs;
    uint64_t generatorFrame; // frames the generator made in this run (lost ones too)
    uint64_t overflows;      // frames lost in blocking mode
    // The process whose producer is writing a frame of run `writingRun`
    // into the channel's buffers right now (the buffers' owner), 0 none.
    // Only that producer clears it, and only for its own run: a stop waits
    // for it (another process's for the stop's time-out at most), and a
    // start of a new run forgets it. A writer that runs again after its run
    // ended drops its frame.
    ProcessIdentity writingPid;
    uint64_t writingRun;
    uint64_t writerGivenUp;  // the run whose writer a synchronous stop gave up waiting for
    // Test interface: each frame's writing takes this much longer.
    uint32_t writeDelayMs;
};


struct Notification {
    uint64_t sequence;
    uint32_t notification;
    uint32_t param1;
    uint32_t param2;
    uint32_t reset;  // 1: a reset of the notification
};

struct BoardState {
    static constexpr bool safeBetweenProcesses = true;
    uint32_t magic;
    uint32_t boardIndex;
    pthread_mutex_t mutex;     // robust, process-shared: guards everything below
    // The creator's PID namespace (inode of /proc/self/ns/pid; 0 unknown):
    // the mutex records kernel thread ids, which mean other threads elsewhere.
    uint64_t pidNamespace;
    uint64_t acquisitions;  // of the mutex, for its waiters' look at the holder (LockWait.h)
    // Each condition on a cache line of its own: an unlock bumps `changed`
    // without the lock, and must not take the lock's line from the producer.
    alignas(64) SharedCondition changed;  // stops, unlocks, triggers, queue words, notifications
    alignas(64) SharedCondition control;  // starts and stops the producers look for
    uint64_t controlGeneration;

    // Design on the board.
    uint32_t designLoaded;     // 1 configured, 0 none
    uint32_t slaves;           // slave attachments
    uint32_t currentPartition;
    uint32_t reconfigurations;
    char appletUuid[kTextMax];
    char designId[kTextMax];
    char designName[kTextMax];
    BoardEvent events[kMaxEvents];  // of the design on the board
    uint32_t eventCount;

    uint64_t registers[kRegisters];
    uint16_t leds[2];
    uint32_t cameraPresent;  // bit per port
    uint32_t fpgaClockHz;
    uint32_t interfaceClockHz;
    uint32_t userAreaSize;
    uint8_t userArea[kUserAreaMax];

    Channel channels[kMaxDma];
    uint32_t dmaChannels;

    // Asynchronous notifications: a ring the notifier threads follow.
    uint64_t notifySequence;
    Notification notifications[kNotifyRing];
    uint32_t notifyState[32];  // set (1) / reset (0) per notification value below 32

    DataQueue queues[kQueueGroups];
    HeadSlot heads[kMaxHeads];
    BufferMeta buffers[kMaxBuffers];

    CxpBoardState cxp;  // CoaXPress core and the cameras on the connectors
    ClhsBoardState clhs;  // Camera Link HS core and the cameras on the connectors
    GigeBoardState gige;  // GigE ports, their PHYs and the cameras on them
    ClBoardState cl;    // Camera Link serial channels and their cameras
    TriggerState trigger;  // the design's trigger system, when it has one
};

}  // namespace quon::sim
