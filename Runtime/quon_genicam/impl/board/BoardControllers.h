#pragma once
// Which controller serves a board: the one place that maps a board type to
// its link type and makes that link type's controller.
#include "ControllerInterface.h"
#include "outside/modrun.h"
#include "outside/quon_hal.h"

#include <cstdint>
#include <memory>

namespace quon::genicam {

enum class BoardLinkType { None, CoaXPress, CameraLinkHS, CameraLink, GigE };

// The link type of a board type ("board/type"); None for a type no controller
// serves, negative answers included.
BoardLinkType LinkTypeOfBoard(int32_t boardType);

// The controller of the board's link type, or null when that link type has
// no controller in this build. clhsFlag is bit 0 of the flags of
// Qgc_initBoardEx. May throw what a controller's constructor throws (a named
// lock that cannot be opened).
std::unique_ptr<IControllerInterface> MakeBoardController(BoardLinkType type, QHalDevice* device, HapDesign* hap,
                                                          uint32_t clhsFlag);

using ControllerMaker = std::unique_ptr<IControllerInterface> (*)(BoardLinkType type, QHalDevice* device,
                                                                 HapDesign* hap, uint32_t clhsFlag);
// Tests only: every board's controller comes from maker (null restores the
// table above).
void OverrideBoardControllers(ControllerMaker maker);

}  // namespace quon::genicam
