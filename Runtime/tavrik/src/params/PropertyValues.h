#pragma once
// The numeric property query behind the two parameter reads: an id with any
// of its top three bits set asks the access (0x80000000), the minimum
// (0xC0000000), the maximum (0x40000000) or the step (0xE0000000) of the
// parameter its low 29 bits name.
#include <tavrik5_handle.h>

#include <cstdint>
#include <string>

namespace quon::runtime {

// Writes the property into value and returns 0, or returns a negative code
// with "Failed to get value for requested property: <reason>" in message.
// The result is recorded as the handle's last error. Type -1 means the
// parameter's own type (the access: type 1). The access is written in the
// caller's type (1, 2: 32 bits; 3, 4: 64 bits); a limit in the width of the
// parameter's kind, which the caller's type must be able to hold.
int32_t queryParameterProperty(Zu_Struct_s* handle, int32_t id, void* value, uint32_t dmaIndex, int32_t type,
                               std::string& message);

}  // namespace quon::runtime
