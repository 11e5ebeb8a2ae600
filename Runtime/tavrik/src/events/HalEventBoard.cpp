#include "HalEventBoard.h"

#include "ModrunBinding.h"
#include "QuonHalBinding.h"

#include <climits>

namespace quon::runtime {

bool HalEventBoard::eventDescriptor(int index, Descriptor& out)
{
    const HapEventRecord* record = design_ ? HapGetEvent(design_, index) : nullptr;
    if (!record)
        return false;
    out = Descriptor{record->groupId, record->memberIndex, record->payloadWords, record->name, record->enableRegister};
    return true;
}

int HalEventBoard::poll(uint64_t* queueMask, uint32_t timeoutMs)
{
    return QHalDataQueuePoll(device_, queueMask, static_cast<int>(timeoutMs > INT_MAX ? INT_MAX : timeoutMs));
}

int HalEventBoard::acquireQueue(uint32_t group) { return QHalDataQueueAcquireLock(device_, static_cast<int>(group)); }

// A release refused leaves nothing to do: the claim ends with the device.
void HalEventBoard::releaseQueue(uint32_t group) { (void)QHalDataQueueReleaseLock(device_, static_cast<int>(group)); }

int HalEventBoard::wordsWaiting(uint32_t group) { return QHalDataQueueGetNrOfWords(device_, static_cast<int>(group)); }

int HalEventBoard::readWords(uint32_t group, uint32_t* buffer, uint32_t byteCount)
{
    return QHalDataQueueReadBufferLong(device_, static_cast<int>(group), buffer, byteCount, 0);
}

void HalEventBoard::writeRegister(uint32_t address, uint32_t value)
{
    // The event sources' enables have no answer to carry a refusal (yet).
    (void)QHalRegisterWrite(device_, static_cast<int>(address), value);
}

}  // namespace quon::runtime
