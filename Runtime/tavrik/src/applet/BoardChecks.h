#pragma once
// Whether an applet or a design fits the board it is about to drive: board-type
// classes, the family rule for applet board types, bitstream identifiers, and
// the small board helpers around them (board information parameter, PCI
// Express payload size, GigE port reset). Everything runs on the calling
// thread; nothing here locks. Bitstream identifiers are compared in full, so
// no identifier, however long, is cut or overruns a buffer.
#include "HalResult.h"

#include <outside/modrun.h>
#include <outside/quon_hal.h>
#include <tavrik5_handle.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quon::runtime {

using templates::platform::HalResult;

// Variant ids compared in their shifted (base-type) form.
bool isShiftedBoardType(int32_t type);
// Reconfigurable families: several designs in the flash, bitstream ids count.
bool normaliseBoardType(int32_t type);
// Boards whose running design reports its own applet id.
bool boardHasAppletUuid(int32_t type);

// The applet's board type against the board's, after the family rule. The
// types are the ones compared (variant ids shifted to their base type).
struct BoardTypeMatch {
    bool fits;
    int32_t appletType;
    int32_t boardType;
};
BoardTypeMatch matchAppletBoardType(int32_t appletType, int32_t boardType);
// The board type a design is asked for: a variant id becomes its base type.
int32_t comparedBoardType(int32_t type);
// "Applet was built for <short name> but board is a <short name>".
std::string boardTypeMismatchMessage(const BoardTypeMatch& match);

// The board's type belongs to a reconfigurable family.
HalResult<bool> isBitstreamCheckedBoard(QHalDevice* device);
// The board's "applet/uuid", whole (empty for a null device or a board
// without one).
HalResult<std::string> readBoardAppletId(QHalDevice* device);

// True when both name the same design (braces added where missing, letter
// case ignored); false with the reason in message otherwise.
bool compareBitstreamIds(const char* boardId, const char* appletId, std::string& message);
// The bitstream checks of an applet library and of a design file.
// true when they fit (false with the reason in message); a refusal of the
// board when its id or type could not be read.
HalResult<bool> checkAppletBitstream(QHalDevice* device, const char* appletId, std::string& message);
HalResult<bool> checkHapBitstream(QHalDevice* device, HapDesign* design, std::string& message);

// The runtime parameter "board information": value holds the requested item
// on entry and the answer on return. 0 or -2070 (message set); the result is
// also the handle's last error.
int32_t getBoardInfoParameter(Zu_Struct_s* handle, void* value, int32_t valueType, std::string& message);
// Bytes of the design's configured PCI Express payload, or 0.
int32_t getPciePayloadSize(HapDesign* design, QHalDevice* device);
// Pulses the GigE port reset of boards 3650/3652 when no generic service runs.
void resetGigEPortsWithoutService(QHalDevice* device, HapDesign* design);

}  // namespace quon::runtime
