#include "init/PresentBoards.h"

#include "HalCalls.h"
#include "boards/BoardTypes.h"

#include <outside/quon_hal.h>

#include <algorithm>

namespace quon::runtime::init {

namespace hal = templates::hal;
using templates::platform::HalResult;

std::string describePresentBoards()
{
    // Board indexes need not be contiguous: look at every index the library
    // allows until as many boards as it counts have been seen.
    // A count refused: every index is looked at; a board refused is named
    // with its refusal, not left out.
    const HalResult<int> count = hal::checked::QHalGetDeviceCount();
    const HalResult<int> limit = hal::checked::QHalGetMaxDevices();
    const int counted = count.ok() ? count.value() : -1;
    const int indexes = limit.ok() && limit.value() > 0 ? std::min(limit.value(), 64) : 64;
    std::string list;
    int seen = 0;
    for (int index = 0; index < indexes && (counted < 0 || seen < counted); ++index) {
        const HalResult<QHalDevice*> device = hal::getDevice(index);
        if (device.ok() && !device.value())
            continue;
        std::string name;
        if (!device.ok()) {
            name = "(" + device.refusal().text() + ")";
        } else {
            const HalResult<int32_t> type = hal::boardInfoInt(device.value(), "board/type");
            // A put-back refused: nothing to retry, the reference ends with the process.
            (void)QHalPutDevice(device.value());
            name = type.ok() ? boardShortNameForMessage(type.value()) : "(" + type.refusal().text() + ")";
        }
        list += (seen++ ? ", " : "") + std::to_string(index) + " " + name;
    }
    return list.empty() ? "none" : list;
}

}  // namespace quon::runtime::init
