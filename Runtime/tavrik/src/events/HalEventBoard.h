#pragma once
// The event engine's board side on a real (or simulated) board: the design's
// event sources from the hardware-applet runtime, the event queues and
// registers through the hardware-abstraction library.
#include "EventEngine.h"
#include "outside/modrun.h"
#include "outside/quon_hal.h"

namespace quon::runtime {

class HalEventBoard : public EventBoard {
public:
    HalEventBoard(QHalDevice* device, HapDesign* design) : device_(device), design_(design) {}

    bool eventDescriptor(int index, Descriptor& out) override;
    HalResult<bool> poll(uint64_t* queueMask, uint32_t timeoutMs) override;
    HalStatus acquireQueue(uint32_t group) override;
    void releaseQueue(uint32_t group) override;
    HalResult<int> wordsWaiting(uint32_t group) override;
    HalResult<int> readWords(uint32_t group, uint32_t* buffer, uint32_t byteCount) override;
    HalStatus writeRegister(uint32_t address, uint32_t value) override;

private:
    QHalDevice* device_;
    HapDesign* design_;
};

}  // namespace quon::runtime
