#pragma once
// The text property query behind Zu_getParameterPropertyEx: properties 0 to
// 15 of a parameter description as text (14: an enumeration's binary list).
//
// Size protocol: *size is the buffer's size on entry. With a null buffer or
// a size of 0 only the needed size comes back. Otherwise the text is copied
// when it fits (terminator included) and *size becomes its length + 1
// whether it fitted or not; a buffer that is too small receives nothing.
#include "params/ParameterLookup.h"

#include <quon_parameter_info.h>
#include <tavrik5_handle.h>

#include <cstdint>

namespace quon::runtime {

int32_t getParameterPropertyCore(Zu_Struct_s* handle, const ParameterInfoNode* node, int32_t property, void* buffer,
                                 int32_t* size, const CallRecords& records);

}  // namespace quon::runtime
