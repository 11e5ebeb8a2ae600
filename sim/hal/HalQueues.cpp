// quon_hal stand-in: data queues and asynchronous notification.
#include "ClSerial.h"
#include "HalCommon.h"
#include "Queues.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace quon::sim;

// Exports the data queue and asynchronous notification calls of the simulated board as C entry
// points. An entry resolves the device handle, then hands the call to the queues model, or to the
// cl model where it has a branch for Camera Link serial queues. Writes to word queues first pass
// through writeWords, which turns bytes into whole words. Callback registration also accepts a
// null device, which boardOrAll turns into a null board. The bodies are function try blocks, and
// the HAL_STOPPED_HOLDER line after each one supplies the handler it needs.
QUON_EXPORT int QHalDataQueueAcquireLock(QHalDevice* device, int queue)
try {
    HAL_ENTRY_CODE("QHalDataQueueAcquireLock");
    return queues::acquire(d->board(), queue, d->serial());
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalDataQueueReleaseLock(QHalDevice* device, int queue)
try {
    HAL_ENTRY_CODE("QHalDataQueueReleaseLock");
    return queues::release(d->board(), queue, d->serial());
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalDataQueueGetNrOfWords(QHalDevice* device, int queue)
try {
    HAL_ENTRY_CODE("QHalDataQueueGetNrOfWords");
    if (cl::isSerialQueue(queue))
        return cl::waiting(d->board(), queue);  // a byte queue: counts bytes
    return queues::words(d->board(), queue);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalDataQueueGetNrOfLostWords(QHalDevice* device, int queue)
try {
    HAL_ENTRY_CODE("QHalDataQueueGetNrOfLostWords");
    return queues::lostWords(d->board(), queue);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalDataQueueGetNrOfTransfers(QHalDevice* device, int queue)
try {
    HAL_ENTRY_CODE("QHalDataQueueGetNrOfTransfers");
    return queues::transfers(d->board(), queue);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalDataQueueGetStatus(QHalDevice* device, int queue)
try {
    HAL_ENTRY_CODE("QHalDataQueueGetStatus");
    return queues::status(d->board(), queue);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalDataQueueReadBuffer(QHalDevice* device, int queue, void* buffer, uint32_t byteCount,
                                        int timeoutMs)
try {
    HAL_ENTRY_CODE("QHalDataQueueReadBuffer");
    // Serial queues have ids of their own: connectors 0 and 1 get 0x1000 and 0x1002 for receiving,
    // 0x1001 and 0x1003 for transmitting. The test comes first because their data is kept by the
    // cl model.
    if (cl::isSerialQueue(queue))
        return cl::read(d->board(), queue, buffer, byteCount, timeoutMs);
    return queues::read(d->board(), queue, buffer, byteCount, timeoutMs, false);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalDataQueueReadBufferLong(QHalDevice* device, int queue, void* buffer, uint32_t byteCount,
                                            int timeoutMs)
try {
    HAL_ENTRY_CODE("QHalDataQueueReadBufferLong");
    // The final true is what sets this read apart from QHalDataQueueReadBuffer, which passes false
    // for a word queue.
    return queues::read(d->board(), queue, buffer, byteCount, timeoutMs, true);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

namespace {
// Shared by both write entries. It accepts a null buffer only together with byteCount 0, and then
// still calls queues::write, with zero words. A negative result goes back to the caller unchanged.
int writeWords(Device* d, int queue, const void* buffer, uint32_t byteCount, int timeoutMs)
{
    if (!buffer && byteCount)
        return QHAL_ERR_INVALID_ARGUMENT;
    // Rounds up to whole words and zeroes them, so a partial last word has defined contents: 5
    // bytes give (5 + 3) / 4 = 2 words, and the last three bytes stay zero.
    std::vector<uint32_t> words((byteCount + 3) / 4, 0);
    // memcpy lets the caller's buffer have any alignment. The guard is needed because buffer may
    // be null when byteCount is 0, and memcpy does not allow a null pointer even for no bytes.
    if (byteCount)
        std::memcpy(words.data(), buffer, byteCount);
    const int written =
        queues::write(d->board(), queue, words.data(), static_cast<uint32_t>(words.size()), timeoutMs);
    // The cap keeps the padding out of the result: for a 5-byte call, a result of 8 from
    // queues::write is reported as 5.
    return written < 0 ? written : std::min<int>(written, static_cast<int>(byteCount));
}
}  // namespace

QUON_EXPORT int QHalDataQueueWriteBuffer(QHalDevice* device, int queue, const void* buffer, uint32_t byteCount,
                                         int timeoutMs)
try {
    HAL_ENTRY_CODE("QHalDataQueueWriteBuffer");
    // A serial queue takes the bytes as they are, without padding to words, and timeoutMs has no
    // effect on this branch.
    if (cl::isSerialQueue(queue))
        return cl::write(d->board(), queue, buffer, byteCount);
    return writeWords(d, queue, buffer, byteCount, timeoutMs);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalDataQueueWriteBufferLong(QHalDevice* device, int queue, const void* buffer, uint32_t byteCount,
                                             int timeoutMs)
try {
    HAL_ENTRY_CODE("QHalDataQueueWriteBufferLong");
    // Drops an incomplete last word instead of padding it: 10 bytes become 8, and 3 bytes become
    // 0.
    return writeWords(d, queue, buffer, byteCount & ~3u, timeoutMs);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalDataQueueClear(QHalDevice* device, int queue)
try {
    HAL_ENTRY_CODE("QHalDataQueueClear");
    if (cl::isSerialQueue(queue))
        return cl::clear(d->board(), queue);
    return queues::clear(d->board(), queue);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalDataQueueFlush(QHalDevice* device, int queue)
try {
    HAL_ENTRY_CODE("QHalDataQueueFlush");
    // Nothing is discarded for a serial queue. The count from cl::waiting only shows whether the
    // id is valid, so any count of 0 or more becomes QHAL_OK. A word queue is emptied exactly as
    // by QHalDataQueueClear.
    if (cl::isSerialQueue(queue))
        return cl::waiting(d->board(), queue) < 0 ? QHAL_ERR_INVALID_ARGUMENT : QHAL_OK;  // bytes leave at once
    return queues::clear(d->board(), queue);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalDataQueuePoll(QHalDevice* device, uint64_t* mask, int timeoutMs)
try {
    HAL_ENTRY_CODE("QHalDataQueuePoll");
    return queues::poll(d->board(), mask, timeoutMs);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

// ---- Asynchronous notification -------------------------------------------------------

namespace {
// Separates two cases that both return null: with a null device, bad stays false and the null
// board is meant; with a handle that Device::from does not resolve, bad is true and the caller
// must refuse the call.
Board* boardOrAll(QHalDevice* device, Device*& d, bool& bad)
{
    d = Device::from(device);
    bad = device && !d;
    return d ? &d->board() : nullptr;
}
}  // namespace

QUON_EXPORT int QHalRegisterAsyncNotifyCallback(QHalDevice* device, QHalAsyncNotifyCallback callback, void* context)
try {
    Device* d;
    bool bad;
    Board* board = boardOrAll(device, d, bad);
    // Comes before the test of bad, so an injected result wins over QHAL_ERR_INVALID_HANDLE. At
    // this point d is null for a null device as well as for an unresolved one.
    if (auto injected = enterCall("QHalRegisterAsyncNotifyCallback", hal::boardOf(d)))
        return *injected;
    if (bad)
        return QHAL_ERR_INVALID_HANDLE;
    return queues::registerCallback(board, callback, context);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalUnregisterAsyncNotifyCallback(QHalDevice* device, QHalAsyncNotifyCallback callback,
                                                  void* context)
try {
    Device* d;
    bool bad;
    Board* board = boardOrAll(device, d, bad);
    if (auto injected = enterCall("QHalUnregisterAsyncNotifyCallback", hal::boardOf(d)))
        return *injected;
    if (bad)
        return QHAL_ERR_INVALID_HANDLE;
    return queues::unregisterCallback(board, callback, context);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalGetAsyncNotify(QHalDevice* device, uint32_t* notification, uint32_t* param1, uint32_t* param2)
try {
    HAL_ENTRY_CODE("QHalGetAsyncNotify");
    return queues::pending(d->board(), notification, param1, param2);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalSetAsyncNotify(QHalDevice* device, uint32_t notification, uint32_t param1, uint32_t param2)
try {
    HAL_ENTRY_CODE("QHalSetAsyncNotify");
    return queues::raise(d->board(), notification, param1, param2, false);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)

QUON_EXPORT int QHalResetAsyncNotify(QHalDevice* device, uint32_t notification, uint32_t param1, uint32_t param2)
try {
    HAL_ENTRY_CODE("QHalResetAsyncNotify");
    // Setting and resetting share queues::raise; the last argument, true here, selects the reset.
    return queues::raise(d->board(), notification, param1, param2, true);
}
HAL_STOPPED_HOLDER(QHAL_ERR_BOARD_LOCKED)
