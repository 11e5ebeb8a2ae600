#pragma once
// Signatures of the applet's parameter entry points (the handle record's
// slots of the same names).
#include <quon_parameter_info.h>
#include <tavrik5_handle.h>

#include <cstdint>

namespace quon::runtime {

using GetParameterWithTypeEntry = int32_t (*)(Zu_Struct_s*, int32_t id, void* value, uint32_t dma, int32_t type);
using SetParameterWithTypeEntry = int32_t (*)(Zu_Struct_s*, int32_t id, const void* value, uint32_t dma,
                                              int32_t type);
using GetParameterEntry = int32_t (*)(Zu_Struct_s*, int32_t id, void* value, uint32_t dma);
using SetParameterEntry = int32_t (*)(Zu_Struct_s*, int32_t id, const void* value, uint32_t dma);
using FreeParameterStringEntry = int32_t (*)(Zu_Struct_s*, int32_t id, char* text, uint32_t dma, int32_t type);
using GetNrOfParameterEntry = int32_t (*)(Zu_Struct_s*);
using GetParameterIdEntry = int32_t (*)(Zu_Struct_s*, int32_t index);
using GetParameterNameEntry = const char* (*)(Zu_Struct_s*, int32_t index);
using GetParameterIdByNameEntry = int32_t (*)(Zu_Struct_s*, const char* name);
using GetParameterInfoEntry = const ParameterInfoNode* (*)(Zu_Struct_s*, uint32_t dma);
using GetParameterInfoXmlEntry = int32_t (*)(Zu_Struct_s*, int32_t dma, char* buffer, uint32_t* length);

}  // namespace quon::runtime
