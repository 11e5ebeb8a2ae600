#pragma once
// The board-type classes and the bitstream-id comparison that the design-file
// road and reconfiguration need. Constant data; reentrant.
#include <cstdint>
#include <string>

namespace quon::runtime::hap {

// Variant ids compared shifted (a variant id with a bit of 0xF000 stands for
// its base type with the last hexadecimal digit dropped).
bool isShiftedBoardType(int32_t type);
// Reconfigurable families: several designs in the flash, bitstream ids count.
bool normaliseBoardType(int32_t type);
// Boards whose running design reports its own applet id ("applet/uuid").
bool boardHasAppletUuid(int32_t type);
// The base type of a shifted variant id; other types unchanged.
int32_t shiftedBaseType(int32_t type);

// True when the two ids name the same design (braces added where missing,
// letter case ignored); false with the reason in message otherwise. Ids that
// do not fit a 64-character buffer with their braces never match.
bool compareBitstreamIds(const char* boardId, const char* appletId, std::string& message);

}  // namespace quon::runtime::hap
