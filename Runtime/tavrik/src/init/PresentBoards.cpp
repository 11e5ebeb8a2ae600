#include "init/PresentBoards.h"

#include "boards/BoardTypes.h"

#include <outside/quon_hal.h>

#include <algorithm>

namespace quon::runtime::init {

std::string describePresentBoards()
{
    // Board indexes need not be contiguous: look at every index the library
    // allows until as many boards as it counts have been seen.
    const int count = QHalGetDeviceCount();
    const int limit = QHalGetMaxDevices();
    const int indexes = limit > 0 ? std::min(limit, 64) : 64;
    std::string list;
    int seen = 0;
    for (int index = 0; index < indexes && (count < 0 || seen < count); ++index) {
        QHalDevice* device = QHalGetDevice(index);
        if (!device)
            continue;
        const int32_t type = QHalGetBoardInfoInt(device, "board/type");
        (void)QHalPutDevice(device);  // a put-back refused: nothing to retry, the reference ends with the process
        list += (seen++ ? ", " : "") + std::to_string(index) + " " + boardShortNameForMessage(type);
    }
    return list.empty() ? "none" : list;
}

}  // namespace quon::runtime::init
