#pragma once
// The entries of the hardware-abstraction library whose answer mixes a value
// with a refusal (a count or a number that may be a negative code, a pointer
// that may be null for a refusal or for "none"), as results that keep the
// two apart. Code that needs such an answer calls these, never the entry.
#include "HalResult.h"
#include "outside/quon_hal.h"

#include <cstdint>

namespace quon::templates::hal {

using platform::HalRefusal;
using platform::HalResult;
using platform::HalStatus;

// The board's number for a key: -1 when the board has none (a value), any
// other negative answer a refusal.
HalResult<int32_t> boardInfoInt(QHalDevice* device, const char* key);
// The board's text for a key: null when the board has none; null with errno
// set a refusal.
HalResult<const char*> boardInfoString(QHalDevice* device, const char* key);
// The board's device: null when there is no such board; null with errno set
// a refusal (EBUSY: a process stopped while it holds the board).
HalResult<QHalDevice*> getDevice(int boardIndex);
HalStatus putDevice(QHalDevice* device);

// true when a queue of *mask holds data, false after the time-out.
HalResult<bool> dataQueuePoll(QHalDevice* device, uint64_t* mask, int timeoutMs);
HalResult<int> dataQueueWords(QHalDevice* device, int queue);
// Bytes read (0: nothing came).
HalResult<int> dataQueueReadLong(QHalDevice* device, int queue, void* buffer, uint32_t byteCount, int timeoutMs);
HalStatus dataQueueAcquire(QHalDevice* device, int queue);
HalStatus dataQueueRelease(QHalDevice* device, int queue);
HalStatus registerWrite(QHalDevice* device, int address, uint64_t value);

}  // namespace quon::templates::hal
