/*
 * Maps a Win32 error code to an errno number through one switch, with no state and no failure
 * path.
 */
#include "Win32Compat.h"

namespace quon::templates::platform {

int errnoFromWin32(uint32_t e)
{
    // Results are literal numbers rather than <cerrno> macros, so they don't vary with the
    // platform's headers.
    switch (e) {
    case 0: return 0;
    case 1: return 25;
    case 2: case 3: case 126: case 433: return 2;
    case 4: case 113: return 24;
    case 5: return 13;
    case 6: return 9;
    case 8: case 84: case 1450: case 1451: case 1452: case 1453: case 1454: case 1455: return 12;
    case 31: case 1100: return 19;
    case 39: case 112: return 28;
    case 54: case 170: case 231: return 16;
    case 80: case 142: return 17;
    case 87: case 114: case 123: case 124: case 160: return 22;
    case 109: case 230: case 232: case 233: return 32;
    case 119: case 120: return 40;
    case 121: case 1460: return 138;
    case 127: return 3;
    case 128: return 10;
    case 995: return 4;
    case 1117: return 5;
    // No listed code yields 14, so 14 always means a code without a row.
    default: return 14;
    }
}

}  // namespace quon::templates::platform
