/*
 * Connects the event engine to a device by passing its queue and register requests on to the
 * hardware-abstraction library and looking up event descriptors in the loaded design. Refusals go
 * back to the caller in the result, except for a release.
 */
#include "HalEventBoard.h"

#include "HalCalls.h"
#include "ModrunBinding.h"

#include <climits>

namespace quon::runtime {

namespace hal = templates::hal;

bool HalEventBoard::eventDescriptor(int index, Descriptor& out)
{
    // A null design answers false for every index, as does an index without a record; out then
    // stays as it was.
    const HapEventRecord* record = design_ ? HapGetEvent(design_, index) : nullptr;
    if (!record)
        return false;
    out = Descriptor{record->groupId, record->memberIndex, record->payloadWords, record->name, record->enableRegister};
    return true;
}

HalResult<bool> HalEventBoard::poll(uint64_t* queueMask, uint32_t timeoutMs)
{
    // Capped because the library takes a signed int: uncapped, 0xFFFFFFFF would arrive as -1.
    return hal::dataQueuePoll(device_, queueMask, static_cast<int>(timeoutMs > INT_MAX ? INT_MAX : timeoutMs));
}

HalStatus HalEventBoard::acquireQueue(uint32_t group) { return hal::dataQueueAcquire(device_, static_cast<int>(group)); }

// A release refused leaves nothing to do: the claim ends with the device.
void HalEventBoard::releaseQueue(uint32_t group) { (void)hal::dataQueueRelease(device_, static_cast<int>(group)); }

HalResult<int> HalEventBoard::wordsWaiting(uint32_t group)
{
    return hal::dataQueueWords(device_, static_cast<int>(group));
}

HalResult<int> HalEventBoard::readWords(uint32_t group, uint32_t* buffer, uint32_t byteCount)
{
    return hal::dataQueueReadLong(device_, static_cast<int>(group), buffer, byteCount, 0);
}

HalStatus HalEventBoard::writeRegister(uint32_t address, uint32_t value)
{
    return hal::registerWrite(device_, static_cast<int>(address), value);
}

}  // namespace quon::runtime
