#pragma once
// Conversions between a caller's typed parameter value and the 64-bit
// integer the runtime works with for the parameters it answers itself.
// Types 1, 2 and 7 are 32 bits (read zero-extended, written as the low 32
// bits), types 3 and 4 are 64 bits; any other type throws std::runtime_error.
#include <cstdint>

namespace quon::runtime {

int64_t paramValueToInt64(const void* value, int32_t type);
void int64ToParamValue(int64_t number, void* value, int32_t type);

}  // namespace quon::runtime
