#pragma once
// Win32 error codes that travel through the system's interfaces, mapped to errno values.
#include <cstdint>

namespace quon::templates::platform {

int errnoFromWin32(uint32_t win32Error);

}  // namespace quon::templates::platform
