#pragma once
// The parameter pieces of the argument texts: the parameter id with its name,
// and a parameter value written in the parameter's type. The lookups behind
// them run with the library logger off for the calling thread and leave the
// handle's last error as it was, so building a record changes nothing a
// caller can see.
#include <tavrik5_handle.h>

#include <cstdint>
#include <string>

namespace quon::runtime {

// ",parameter-id=<id>" and, for a handle and an id above 0 whose name is
// known, ",parameter-name=<name>".
std::string traceParameter(Zu_Struct_s* handle, int32_t id, uint32_t dmaIndex);

// ",value=<value>" in the parameter's type; empty without handle or value,
// for an id of 0 or less, a negative DMA index or an unknown parameter.
// callerType: the type the caller declared for the value, which tells how
// much storage the caller gave: the value is read as that type, and a type
// other than 1 to 6 writes the pointer. ZU_PARAM_TYPE_NATIVE (a value in the
// parameter's own type) reads it in the parameter's type.
std::string traceParameterWithValue(Zu_Struct_s* handle, int32_t id, uint32_t dmaIndex, const void* value,
                                    int32_t callerType = -1);

// ",value=<value>" read through the pointer as the type: 1 int32, 2 uint32,
// 3 int64, 4 uint64, 5 double, 6 the text itself; any other type writes the
// pointer. Empty for a null pointer.
std::string traceParameterValue(const void* value, int32_t type);

}  // namespace quon::runtime
