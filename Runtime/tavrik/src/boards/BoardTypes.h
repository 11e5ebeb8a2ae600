#pragma once
// Names of the board types the runtime knows: product name, model
// designation, applet folder (under "dll" and "Hardware Applets"), names of
// an alternative naming and the FPGA part. Constant data: reentrant, callable
// at any time. Returned texts are constants; never free them.
#include <cstdint>

namespace quon::runtime {

const char* getBoardFullName(int32_t type);            // "unknown board" when unknown
const char* getBoardShortName(int32_t type);           // "unknown" when unknown; null for 2882
const char* getBoardAppletFolder(int32_t type);        // low 16 bits; "unknown" when none
const char* getBoardAlternativeFullName(int32_t type);   // null when none
const char* getBoardAlternativeShortName(int32_t type);  // null when none
const char* getBoardAlternativeFolder(int32_t type);     // low 16 bits; null when none
const char* getBoardFpgaDevice(int32_t type);            // low 16 bits; null when none

constexpr int32_t unknownBoardType = 0xFFFF;
// Exact, case-sensitive matches; unknownBoardType when nothing (or null) matches.
int32_t boardTypeFromFullName(const char* name);
int32_t boardTypeFromShortName(const char* name);
int32_t boardTypeFromAlternativeFullName(const char* name);
int32_t boardTypeFromAlternativeShortName(const char* name);

// A board type's short name that is never null (for messages).
inline const char* boardShortNameForMessage(int32_t type)
{
    const char* name = getBoardShortName(type);
    return name ? name : "unknown";
}

}  // namespace quon::runtime
