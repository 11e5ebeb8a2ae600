// Calls the entries themselves (QuonHalBinding.h).
#define QUON_HAL_RAW_ENTRIES
#include "HalCalls.h"

#include "QuonHalBinding.h"

namespace quon::templates::hal {
namespace {

constexpr int kTimeout = -2120;

// Every refusal of an entry on a device goes through here: a board held by
// a stopped process is named with its holder, as the board tells it, while
// the device is still at hand (the caller may put it back before its record).
HalRefusal refusedOn(QHalDevice* device, HalRefusal refusal)
{
    // A holder the refusal already carries is kept. This asks the raw entry, not boardInfoInt,
    // whose own refusal would come back here and could go round without end.
    if (device && refusal.boardHeld() && refusal.holder <= 0) {
        // The question may change errno, so the caller gets back the value that the refused entry
        // left.
        const int saved = errno;
        const int32_t pid = QHalGetBoardInfoInt(device, QHAL_INFO_DMA_HOLDER);
        errno = saved;
        // Zero or a negative answer names no process, so the refusal goes on without a holder.
        if (pid > 0)
            refusal.holder = pid;
    }
    return refusal;
}

// Makes a status of an entry that answers 0 for done. A positive code becomes -1, so a refusal's
// code stays negative: 5 is kept as -1, while -27 stays -27 and has its holder looked up.
HalStatus codeResult(QHalDevice* device, const char* entry, int code)
{
    if (code == 0)
        return {};
    return refusedOn(device, HalRefusal{entry, code < 0 ? code : -1, 0});
}

}  // namespace

HalResult<int32_t> boardInfoInt(QHalDevice* device, const char* key)
{
    const int32_t n = QHalGetBoardInfoInt(device, key);
    // -1 passes as a value, so the refusals begin at -2.
    if (n < -1)
        return refusedOn(device, HalRefusal{"QHalGetBoardInfoInt", n, 0});
    return n;
}

HalResult<const char*> boardInfoString(QHalDevice* device, const char* key)
{
    // Null alone means the board has no such text. An errno left by an earlier call would turn
    // that into a refusal, so it is cleared first.
    errno = 0;
    const char* text = QHalGetBoardInfoString(device, key);
    if (!text && errno != 0)
        return refusedOn(device, HalRefusal{"QHalGetBoardInfoString", 0, errno});
    return text;
}

HalResult<QHalDevice*> getDevice(int boardIndex)
{
    // Cleared for the same reason as in boardInfoString. A refusal here has no device to ask for
    // the holder, so it skips refusedOn.
    errno = 0;
    QHalDevice* device = QHalGetDevice(boardIndex);
    if (!device && errno != 0)
        return HalRefusal{"QHalGetDevice", 0, errno};
    return device;
}

// Passes no device to codeResult: once given back, it must not be asked for a holder.
HalStatus putDevice(QHalDevice* device) { return codeResult(nullptr, "QHalPutDevice", QHalPutDevice(device)); }

HalResult<bool> dataQueuePoll(QHalDevice* device, uint64_t* mask, int timeoutMs)
{
    const int r = QHalDataQueuePoll(device, mask, timeoutMs);
    if (r == 0)
        return true;
    // The time-out is tested before the refusals, because it is a negative code too but an
    // ordinary answer here.
    if (r == kTimeout)
        return false;
    return refusedOn(device, HalRefusal{"QHalDataQueuePoll", r < 0 ? r : -1, 0});
}

HalResult<int> dataQueueWords(QHalDevice* device, int queue)
{
    const int n = QHalDataQueueGetNrOfWords(device, queue);
    if (n < 0)
        return refusedOn(device, HalRefusal{"QHalDataQueueGetNrOfWords", n, 0});
    return n;
}

HalResult<int> dataQueueReadLong(QHalDevice* device, int queue, void* buffer, uint32_t byteCount, int timeoutMs)
{
    const int n = QHalDataQueueReadBufferLong(device, queue, buffer, byteCount, timeoutMs);
    if (n < 0)
        return refusedOn(device, HalRefusal{"QHalDataQueueReadBufferLong", n, 0});
    return n;
}

HalStatus dataQueueAcquire(QHalDevice* device, int queue)
{
    return codeResult(device, "QHalDataQueueAcquireLock", QHalDataQueueAcquireLock(device, queue));
}

HalStatus dataQueueRelease(QHalDevice* device, int queue)
{
    return codeResult(device, "QHalDataQueueReleaseLock", QHalDataQueueReleaseLock(device, queue));
}

HalStatus registerWrite(QHalDevice* device, int address, uint64_t value)
{
    return codeResult(device, "QHalRegisterWrite", QHalRegisterWrite(device, address, value));
}

int32_t BoardInfoReads::integer(const char* key)
{
    const HalResult<int32_t> read = boardInfoInt(device_, key);
    if (read.ok())
        return read.value();
    keep(read.refusal());
    return 0;
}

std::string BoardInfoReads::text(const char* key)
{
    const HalResult<const char*> read = boardInfoString(device_, key);
    // A std::string must not be built from a null pointer, so a board without the text gives "".
    if (read.ok())
        return read.value() ? read.value() : "";
    keep(read.refusal());
    return {};
}

void BoardInfoReads::keep(const HalRefusal& refusal)
{
    // The first refusal wins: after -27 and then -5, refusal() still tells -27.
    if (refused_)
        return;
    refusal_ = refusal;
    refused_ = true;
}

}  // namespace quon::templates::hal
