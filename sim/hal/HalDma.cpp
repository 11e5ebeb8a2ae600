// quon_hal stand-in: DMA memory heads, buffers and transfers.
#include "HalCommon.h"

using namespace quon::sim;
using quon::sim::hal::headOf;

namespace {

// A head must belong to the device's board.
bool onBoard(Device* d, dma_mem* memory)
{
    // The checks run in this order because each relies on the one before: null first, then the
    // magic, and only then the board. Boards are compared by address. The entries below call this
    // before they use a head.
    Head* h = headOf(memory);
    return h && h->magic == kHeadMagic && h->board == &d->board();
}

}  // namespace

QUON_EXPORT dma_mem* QHalGetVirtualUserBuffer(QHalDevice* device, size_t size, int bufferCount)
try {
    HAL_ENTRY_VALUE("QHalGetVirtualUserBuffer", nullptr);
    // The opaque dma_mem pointer given to callers is a Head underneath; headOf leads back to it in
    // the other entries.
    return reinterpret_cast<dma_mem*>(dma::createHead(d->board(), size, bufferCount));
}
HAL_STOPPED_HOLDER(nullptr)

QUON_EXPORT int QHalFreeVirtualUserBuffer(QHalDevice* device, dma_mem* memory)
try {
    HAL_ENTRY_CODE("QHalFreeVirtualUserBuffer");
    // Freeing null succeeds, as with free(), and is tested first because onBoard would reject it
    // as an invalid handle.
    if (!memory)
        return QHAL_OK;
    // The proxy flag may be read only after onBoard has accepted the head. A proxy is not released
    // through this entry even when it belongs to the right board.
    if (!onBoard(d, memory) || headOf(memory)->proxy)
        return QHAL_ERR_INVALID_HANDLE;
    return dma::freeHead(headOf(memory));
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalAddUserBuffer(QHalDevice* device, dma_mem* memory, void* address, size_t size, int index)
try {
    HAL_ENTRY_CODE("QHalAddUserBuffer");
    // The pattern of most entries here: a head that fails onBoard gives QHAL_ERR_INVALID_HANDLE,
    // and the remaining arguments go unchanged to the dma function.
    return onBoard(d, memory) ? dma::addBuffer(headOf(memory), address, size, index) : QHAL_ERR_INVALID_HANDLE;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalDelUserBuffer(QHalDevice* device, dma_mem* memory, int index)
try {
    HAL_ENTRY_CODE("QHalDelUserBuffer");
    return onBoard(d, memory) ? dma::deleteBuffer(headOf(memory), index) : QHAL_ERR_INVALID_HANDLE;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT void* QHalGetBufferByNumber(QHalDevice* device, dma_mem* memory, int index)
try {
    HAL_ENTRY_VALUE("QHalGetBufferByNumber", nullptr);
    return onBoard(d, memory) ? dma::bufferAddress(headOf(memory), index) : nullptr;
}
HAL_STOPPED_HOLDER(nullptr)

QUON_EXPORT size_t QHalGetBufferSize(QHalDevice* device, dma_mem* memory, int index)
try {
    HAL_ENTRY_VALUE("QHalGetBufferSize", 0);
    // A refused head gives 0, as there is no room for an error code in a size.
    return onBoard(d, memory) ? dma::bufferSize(headOf(memory), index) : 0;
}
HAL_STOPPED_HOLDER(0)

QUON_EXPORT int QHalGetNrOfSubbuffer(QHalDevice* device, dma_mem* memory)
try {
    HAL_ENTRY_CODE("QHalGetNrOfSubbuffer");
    return onBoard(d, memory) ? dma::bufferCount(headOf(memory)) : QHAL_ERR_INVALID_HANDLE;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalUnlockBuffer(QHalDevice* device, dma_mem* memory, int index)
try {
    HAL_ENTRY_CODE("QHalUnlockBuffer");
    // The index -1 is let through to dma::unlock, while anything lower is refused here. This test
    // comes before the head is looked at, so -2 with a bad head reports the argument and not the
    // handle.
    if (index < -1)
        return QHAL_ERR_INVALID_ARGUMENT;
    return onBoard(d, memory) ? dma::unlock(headOf(memory), index) : QHAL_ERR_INVALID_HANDLE;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalGetBufferStatus(QHalDevice* device, dma_mem* memory, int, int index, uint32_t* record)
try {
    HAL_ENTRY_CODE("QHalGetBufferStatus");
    // The unnamed int parameter is ignored; the head and index alone select the buffer.
    return onBoard(d, memory) ? dma::status(headOf(memory), index, record) : QHAL_ERR_INVALID_HANDLE;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalSetBufferStatus(QHalDevice* device, dma_mem* memory, int index, int status)
try {
    HAL_ENTRY_CODE("QHalSetBufferStatus");
    return onBoard(d, memory) ? dma::setStatus(headOf(memory), index, status) : QHAL_ERR_INVALID_HANDLE;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalSetAssociatedBuffer(QHalDevice* device, uint64_t ref, int32_t processId, size_t, int bufferCount)
try {
    HAL_ENTRY_CODE("QHalSetAssociatedBuffer");
    // The association is kept by the device under the reference and process id, so
    // QHalResetAssociatedBuffer and QHalGetAssociatedBuffer must be given the same pair. The size
    // parameter is not used.
    return d->associate(ref, processId, bufferCount);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalResetAssociatedBuffer(QHalDevice* device, uint64_t ref, int32_t processId)
try {
    HAL_ENTRY_CODE("QHalResetAssociatedBuffer");
    return d->dissociate(ref, processId);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT dma_mem* QHalGetAssociatedBuffer(QHalDevice* device, uint64_t ref, int32_t processId)
try {
    HAL_ENTRY_VALUE("QHalGetAssociatedBuffer", nullptr);
    return reinterpret_cast<dma_mem*>(d->associated(ref, processId));
}
HAL_STOPPED_HOLDER(nullptr)

// ---- Transfers ---------------------------------------------------------------------

QUON_EXPORT int QHalDmaStart(QHalDevice* device, unsigned int dmaIndex, dma_mem* memory, int frames, int flags)
try {
    HAL_ENTRY_CODE("QHalDmaStart");
    // The device's owner goes along with the request, so dma::start knows on whose behalf the
    // channel runs. The channel index is not checked here but passed on as given.
    return onBoard(d, memory) ? dma::start(d->board(), dmaIndex, headOf(memory), frames, flags, d->owner())
                              : QHAL_ERR_INVALID_HANDLE;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalDmaStop(QHalDevice* device, unsigned int dmaIndex, dma_mem*, int)
try {
    HAL_ENTRY_CODE("QHalDmaStop");
    // The channel is found from the board and index alone. The head and the last parameter are
    // ignored, so a null or foreign head does not make the stop fail.
    return dma::stop(d->board(), dmaIndex);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalDmaStopMode(QHalDevice* device, unsigned int dmaIndex, int mode, int timeoutSeconds)
try {
    HAL_ENTRY_CODE("QHalDmaStopMode");
    return dma::stopMode(d->board(), dmaIndex, mode, timeoutSeconds);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalDmaWaitForBuffer(QHalDevice* device, unsigned int dmaIndex, int picture, dma_mem*,
                                     int timeoutSeconds)
try {
    HAL_ENTRY_CODE("QHalDmaWaitForBuffer");
    // Waits on a channel and ignores the head, whereas QHalDmaWaitForBufferExtended takes no
    // channel index and searches through the head, which it therefore has to check.
    return dma::waitForPicture(d->board(), dmaIndex, picture, timeoutSeconds);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalDmaWaitForBufferExtended(QHalDevice* device, int picture, int selector, dma_mem* memory,
                                             int timeoutSeconds)
try {
    HAL_ENTRY_CODE("QHalDmaWaitForBufferExtended");
    return onBoard(d, memory) ? dma::findPicture(headOf(memory), picture, selector, timeoutSeconds)
                              : QHAL_ERR_INVALID_HANDLE;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalDmaTestBuffer(QHalDevice* device, unsigned int dmaIndex, dma_mem*)
try {
    HAL_ENTRY_CODE("QHalDmaTestBuffer");
    // Also works on the channel; the head passed by the caller is not examined.
    return dma::newestPicture(d->board(), dmaIndex);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT uint32_t QHalGetDmaTag(QHalDevice* device, dma_mem* memory, int index)
try {
    HAL_ENTRY_VALUE("QHalGetDmaTag", 0u);
    // Zero is also the answer for a refused head, so it does not by itself prove that a picture
    // carried tag 0. The length and time stamp entries below share this.
    return onBoard(d, memory) ? dma::tag(headOf(memory), index) : 0;
}
HAL_STOPPED_HOLDER(0)

QUON_EXPORT uint32_t QHalGetDmaLength(QHalDevice* device, dma_mem* memory, int index)
try {
    HAL_ENTRY_VALUE("QHalGetDmaLength", 0u);
    return onBoard(d, memory) ? dma::length(headOf(memory), index) : 0;
}
HAL_STOPPED_HOLDER(0)

// The short time stamp counts microseconds (wrapping at 32 bits); the long
// one nanoseconds of the monotonic clock.
QUON_EXPORT uint32_t QHalGetDmaTimeStamp(QHalDevice* device, dma_mem* memory, int index)
try {
    HAL_ENTRY_VALUE("QHalGetDmaTimeStamp", 0u);
    // Divided before it is narrowed, so the wrap happens in microseconds, about every 71.6
    // minutes. For 5000000000000 ns the quotient is 5000000000, which is stored as 705032704.
    // Unsigned subtraction of two stamps still gives the right distance if less than one wrap lies
    // between them.
    return onBoard(d, memory) ? static_cast<uint32_t>(dma::timestampNs(headOf(memory), index) / 1000) : 0;
}
HAL_STOPPED_HOLDER(0)

QUON_EXPORT uint64_t QHalGetDmaTimeStampLong(QHalDevice* device, dma_mem* memory, int index)
try {
    HAL_ENTRY_VALUE("QHalGetDmaTimeStampLong", 0u);
    // The same stamp without division or narrowing, so it can be compared over spans where the
    // short one has wrapped.
    return onBoard(d, memory) ? dma::timestampNs(headOf(memory), index) : 0;
}
HAL_STOPPED_HOLDER(0)

QUON_EXPORT int QHalGetDmaTimeStampLongFrequency(QHalDevice* device, uint64_t* frequency)
try {
    HAL_ENTRY_CODE("QHalGetDmaTimeStampLongFrequency");
    // The frequency written below is the number of ticks per second of QHalGetDmaTimeStampLong:
    // 1000000000, because that entry counts nanoseconds. The two must stay in step, or callers
    // will convert stamps to the wrong time.
    if (!frequency)
        return QHAL_ERR_INVALID_ARGUMENT;
    *frequency = 1000000000ull;
    return QHAL_OK;
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalGetDmaParam(QHalDevice* device, unsigned int dmaIndex, int code, uint64_t* value)
try {
    HAL_ENTRY_CODE("QHalGetDmaParam");
    // The parameter code is interpreted by the dma layer, for reading here and for writing in
    // QHalSetDmaParam, so a new code needs no change in these entries.
    return dma::getParam(d->board(), dmaIndex, code, value);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalSetDmaParam(QHalDevice* device, unsigned int dmaIndex, int code, uint64_t value)
try {
    HAL_ENTRY_CODE("QHalSetDmaParam");
    return dma::setParam(d->board(), dmaIndex, code, value);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)
