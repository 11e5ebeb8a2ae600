/*
 * Sorts a board type number into its link type by searching fixed tables, then builds the
 * controller for that link type. The two steps are separate calls: a number that no table lists
 * becomes None in the first and a null controller in the second. A process-wide override, when
 * set, replaces the second step for every link type.
 */
#include "BoardControllers.h"

#include "ClController.h"

#include <algorithm>
#include <atomic>
#include <iterator>

namespace quon::genicam {
namespace {

struct BoardTypes {
    BoardLinkType link;
    const int32_t* first;
    const int32_t* last;
};

constexpr int32_t kClhsTypes[] = {1874, 1880, 2642, 2645, 2649, 2657, 2658};
constexpr int32_t kCxpTypes[] = {1875, 1877, 1878, 1879, 2641, 2643, 2644, 2646, 2647, 2660, 2661, 2915, 2920};
constexpr int32_t kClTypes[] = {1872, 1873, 1876, 1881, 2624,  2625,  2626,  2627,  2628,
                                2629, 2648, 2650, 29968, 29969, 30016, 30017, 30097};
constexpr int32_t kGigeTypes[] = {2662, 2663, 2897, 2898, 2899, 2913, 3650, 3652};

constexpr BoardTypes kBoardTypes[] = {
    {BoardLinkType::CameraLinkHS, std::begin(kClhsTypes), std::end(kClhsTypes)},
    {BoardLinkType::CoaXPress, std::begin(kCxpTypes), std::end(kCxpTypes)},
    {BoardLinkType::CameraLink, std::begin(kClTypes), std::end(kClTypes)},
    {BoardLinkType::GigE, std::begin(kGigeTypes), std::end(kGigeTypes)},
};

std::atomic<ControllerMaker> controllerOverride{nullptr};

}  // namespace

void OverrideBoardControllers(ControllerMaker maker) { controllerOverride.store(maker); }

BoardLinkType LinkTypeOfBoard(int32_t boardType)
{
    // The numbers of the link types interleave, so they are looked up one by one and not taken as
    // ranges: 2645 is found in the first set and gives CameraLinkHS, while 2644 falls through to
    // the second and gives CoaXPress.
    for (const BoardTypes& set : kBoardTypes)
        if (std::find(set.first, set.last, boardType) != set.last)
            return set.link;
    return BoardLinkType::None;
}

std::unique_ptr<IControllerInterface> MakeBoardController(BoardLinkType type, QHalDevice* device, HapDesign* hap,
                                                          uint32_t clhsFlag)
{
    // One load serves both the test and the call, so a reset to null on another thread cannot slip
    // in between.
    if (ControllerMaker maker = controllerOverride.load())
        return maker(type, device, hap, clhsFlag);
    (void)clhsFlag;
    switch (type) {
    case BoardLinkType::CameraLink:
        return std::make_unique<CClController>(device, hap);
    case BoardLinkType::CoaXPress:     // CxpController(device, hap)
    case BoardLinkType::CameraLinkHS:  // ClhsController(device, hap, clhsFlag)
    case BoardLinkType::GigE:          // CGbeController(device, hap)
    case BoardLinkType::None:
        break;
    }
    return nullptr;
}

}  // namespace quon::genicam
