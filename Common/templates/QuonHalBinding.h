#pragma once
// The binding of the hardware-abstraction library quon_hal. Every QHal...
// entry of outside/quon_hal.h is also a forwarding function of this library
// (hidden, same name and signature): it loads "quon_hal" from the
// installation's "lib" folder on first use (and again on every call while
// the library is not loaded) and passes arguments and result through.
//
// When the library or an entry is missing, a forwarder returns -2130, 0 (or
// null) or -1 as the entry's group says; entries without such a result return
// -2130, null or 0 by their result type instead of calling through nothing.
// QHalReadFirmware falls back to QHalTs4ReadSPI. Thread-safe.
#include "outside/quon_hal.h"

// A refusal of the library (a board held by another process, a register
// that cannot be reached) dropped unseen leaves the caller going on as if the
// entry had done its work: every result must be looked at. The libraries are
// compiled with -Werror=unused-result; (void) says a result is not needed.
#ifdef QUON_IN_PROCESS_LIBRARY
extern "C" {
#define QUON_ENTRY(group, result, name, parameters, arguments) [[nodiscard]] result name parameters;
#include "QuonHalEntries.def"
#undef QUON_ENTRY
}
#endif

// The entries whose answer mixes a value with a refusal (a count or number
// that may be a negative code, a pointer or value that may be 0 for a
// refusal or for "none"): the libraries read them only through HalCalls.h,
// whose results keep the two apart; a raw call there is a compiler error
// (-Werror=deprecated-declarations). HalCalls.cpp and the binding itself
// define QUON_HAL_RAW_ENTRIES.
#if defined(QUON_IN_PROCESS_LIBRARY) && !defined(QUON_HAL_RAW_ENTRIES)
#define QUON_MIXED_ANSWER \
    [[deprecated("its answer mixes a value with a refusal: call its form in quon::templates::hal (HalCalls.h)")]]
extern "C" {
QUON_MIXED_ANSWER QHalDevice* QHalInitDeviceEx(int boardIndex, int flags);
QUON_MIXED_ANSWER QHalDevice* QHalGetDevice(int boardIndex);
QUON_MIXED_ANSWER uint32_t* QHalDevMgmGetDeviceIdListForService(int* count);
QUON_MIXED_ANSWER dma_mem* QHalGetAssociatedBuffer(QHalDevice* device, uint64_t ref, int32_t processId);
QUON_MIXED_ANSWER QHalDevice* QHalInitDevice(int boardIndex);
QUON_MIXED_ANSWER dma_mem* QHalGetVirtualUserBuffer(QHalDevice* device, size_t size, int bufferCount);
QUON_MIXED_ANSWER uint32_t QHalGetDmaTag(QHalDevice* device, dma_mem* memory, int index);
QUON_MIXED_ANSWER uint32_t QHalGetDmaTimeStamp(QHalDevice* device, dma_mem* memory, int index);
QUON_MIXED_ANSWER uint64_t QHalGetDmaTimeStampLong(QHalDevice* device, dma_mem* memory, int index);
QUON_MIXED_ANSWER uint32_t QHalGetDmaLength(QHalDevice* device, dma_mem* memory, int index);
QUON_MIXED_ANSWER void* QHalGetBufferByNumber(QHalDevice* device, dma_mem* memory, int index);
QUON_MIXED_ANSWER size_t QHalGetBufferSize(QHalDevice* device, dma_mem* memory, int index);
QUON_MIXED_ANSWER int32_t QHalGetBoardInfoInt(QHalDevice* device, const char* key);
QUON_MIXED_ANSWER const char* QHalGetBoardInfoString(QHalDevice* device, const char* key);
QUON_MIXED_ANSWER uint64_t QHalTs3GetRombase(QHalDevice* device);
QUON_MIXED_ANSWER uint64_t QHalTs4GetRuntimeBase(QHalDevice* device);
QUON_MIXED_ANSWER void* QHalTs4MapFpgaBase(QHalDevice* device);
QUON_MIXED_ANSWER int QHalDataQueuePoll(QHalDevice* device, uint64_t* mask, int timeoutMs);
QUON_MIXED_ANSWER int QHalDataQueueGetNrOfWords(QHalDevice* device, int queue);
QUON_MIXED_ANSWER int QHalDataQueueReadBufferLong(QHalDevice* device, int queue, void* buffer, uint32_t byteCount, int timeoutMs);
QUON_MIXED_ANSWER int QHalGetDeviceCount(void);
QUON_MIXED_ANSWER int QHalGetMaxDevices(void);
QUON_MIXED_ANSWER int QHalUiqPortGetNrOfWords(QHalDevice* device, uint32_t port);
QUON_MIXED_ANSWER int QHalGetNrOfSubbuffer(QHalDevice* device, dma_mem* memory);
QUON_MIXED_ANSWER int QHalDmaTestBuffer(QHalDevice* device, unsigned int dmaIndex, dma_mem* memory);
QUON_MIXED_ANSWER int QHalDmaWaitForBuffer(QHalDevice* device, unsigned int dmaIndex, int picture, dma_mem* memory, int timeoutSeconds);
QUON_MIXED_ANSWER int QHalDmaWaitForBufferExtended(QHalDevice* device, int picture, int selector, dma_mem* memory, int timeoutSeconds);
QUON_MIXED_ANSWER int QHalGetDeviceSpecificIndex(QHalDevice* device);
QUON_MIXED_ANSWER int QHalGetBoardIndex(QHalDevice* device, int reserved);
QUON_MIXED_ANSWER int QHalGetCameraStatusExtended(QHalDevice* device, int port);
QUON_MIXED_ANSWER int QHalDataQueueGetNrOfLostWords(QHalDevice* device, int queue);
QUON_MIXED_ANSWER int QHalDataQueueGetStatus(QHalDevice* device, int queue);
QUON_MIXED_ANSWER int QHalDataQueueGetNrOfTransfers(QHalDevice* device, int queue);
}
#undef QUON_MIXED_ANSWER
#endif

namespace quon::templates::platform {

// 0 when the library is loaded and its entries resolved, -2130 when it could
// not be loaded. Nothing is reloaded once QHalInitDevice has been resolved.
int loadQuonHal();
bool isQuonHalLoaded();
// How often the library was opened and resolved (for diagnostics and tests).
unsigned quonHalResolveCount();

}  // namespace quon::templates::platform
