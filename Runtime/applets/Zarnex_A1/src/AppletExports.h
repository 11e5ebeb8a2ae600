#pragma once
// The exported boundary of the applet library (only the names of
// Zarnex_A1.map leave the library).
#include <cstdint>

#define APPLET_EXPORT __attribute__((visibility("default")))

namespace zarnex {

int32_t appletInfo(int32_t type, uint32_t index, int32_t flag, int32_t* value, const char** text);

}  // namespace zarnex
