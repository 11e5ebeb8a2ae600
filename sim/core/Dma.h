// DMA memory heads and the DMA engine of the simulated board.
//
// A head's buffers belong to the process that made it. The board's shared
// state holds every head's buffer records, so any process that opened the
// board can start, stop and wait on a transfer into any head; the frames
// themselves are written by a producer thread in the process that owns the
// buffers (a real board writes host memory wherever it lies).
#pragma once

#include "Board.h"

#include <cstddef>
#include <cstdint>

namespace quon::sim {

constexpr uint32_t kHeadMagic = 0x51534844;  // "QSHD"
constexpr uint32_t kBufferInTransfer = 4;    // BufferMeta::status: being written now

struct Head {
    uint32_t magic = kHeadMagic;
    Board* board = nullptr;
    uint32_t slot = 0;
    uint32_t generation = 0;
    bool proxy = false;  // a head of another process, associated on this one
};

namespace dma {

// Error results of the engine (the values of quon_hal.h).
constexpr int kOk = 0;
constexpr int kTimeout = -2120;
constexpr int kNotActive = -3010;  // the run has ended: a picture not there yet will not come
constexpr int kNotImplemented = -2130;
constexpr int kInvalidArgument = -2070;
constexpr int kInvalidHandle = -6;
constexpr int kNoMemory = -2020;
constexpr int kInUse = -28;        // a channel that runs for another device handle
constexpr int kBoardLocked = -27;  // a design change while another handle's channel runs

// The device handle a start or a design change comes from: its process and
// the device's serial there.
struct Owner {
    ProcessIdentity pid{};
    uint32_t device = 0;
};

// Mode bits of a start (low 16 bits of its flags).
constexpr int kModeStandard = 1;
constexpr int kModeBlocking = 2;
constexpr int kModePulse = 4;

Head* createHead(Board& board, uint64_t size, int count);
// A head still valid (made here and not freed; the slot not reused).
bool valid(const Head* head);
int freeHead(Head* head);
int addBuffer(Head* head, void* address, size_t size, int index);
int deleteBuffer(Head* head, int index);
void* bufferAddress(Head* head, int index);  // index taken modulo the buffer count
size_t bufferSize(Head* head, int index);
int bufferCount(Head* head);
int unlock(Head* head, int index);           // -1: every buffer
int setStatus(Head* head, int index, int status);
int status(Head* head, int index, uint32_t* record);
uint32_t tag(Head* head, int index);
uint32_t length(Head* head, int index);
uint64_t timestampNs(Head* head, int index);

// kInUse when the channel runs for another device handle that is still
// there; board sharing excepted: the master may take over the run its slave
// started into the slave's own memory (and the slave may restart it).
int start(Board& board, uint32_t channel, Head* head, int frames, int flags, Owner owner);
// Ends the run at once. A frame that this process is writing is let end; one
// that another process writes is waited for only by a synchronous stop, up
// to its time-out: kTimeout then (the run ended all the same, the writer
// drops the frame).
int stop(Board& board, uint32_t channel);
int stopMode(Board& board, uint32_t channel, int mode, int timeoutSeconds);
int waitForPicture(Board& board, uint32_t channel, int picture, int timeoutSeconds);
int findPicture(Head* head, int picture, int selector, int timeoutSeconds);
int newestPicture(Board& board, uint32_t channel);
int getParam(Board& board, uint32_t channel, int code, uint64_t* value);
int setParam(Board& board, uint32_t channel, int code, uint64_t value);
int trigger(Board& board, uint32_t channel, uint32_t pulses);
// 1 when a running channel owes no frame: it makes frames only for pulses,
// none waits for it or is being written, and the trigger system has none
// to come; 0 otherwise; 1 for a channel that does not run.
int settled(Board& board, uint32_t channel);

// Multi-process sharing: a head of this process that stands for the head
// that process `processId` made at address `ref`.
Head* associate(Board& board, uint64_t ref, int32_t processId, int count);

// Stops every channel of the board (board reset).
void stopAll(Board& board);
// The same for a design change by `owner`: refused with `refusal`, nothing
// stopped, while a channel runs for another device handle still there.
int stopAllFor(Board& board, Owner owner, int refusal);
// A device handle closes: the runs started for it keep no owner.
void releaseOwner(Board& board, Owner owner);
// The process a run belongs to (channel -1: the first running channel's), 0
// when none runs, -1 for no such channel: what a refused design change or
// start can name.
int32_t runningFor(Board& board, int channel);

}  // namespace dma
}  // namespace quon::sim
