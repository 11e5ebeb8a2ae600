#pragma once
// The parameter ids the runtime answers or carries out itself, before a
// slave forwards anything and before any applet entry: the channels' stop
// time-outs and state, per-picture values, the LEDs, the board information,
// the picture counter, the logging switches and the crash dump.
//
// Values are converted with paramValueToInt64/int64ToParamValue; a type they
// do not take throws std::runtime_error (the callers turn it into -2070).
// Thread guarantees: as the exports; no lock of their own.
#include <tavrik5_handle.h>

#include <cstdint>
#include <string>

namespace quon::runtime {

bool isRuntimeHandledRead(int32_t id);
bool isRuntimeHandledWrite(int32_t id);

// The fixed type with which the untyped read/write re-enters the typed one;
// 0 when the runtime does not handle that direction of the id.
int32_t runtimeReadType(int32_t id);
int32_t runtimeWriteType(int32_t id);

// A typed read of a runtime-handled id. errorText receives the reason of a
// failure when it has one of its own (it then follows the caller's prefix).
int32_t getRuntimeHandledParameter(Zu_Struct_s* handle, int32_t id, void* value, uint32_t dmaIndex, int32_t type,
                                   std::string& errorText);
int32_t setRuntimeHandledParameter(Zu_Struct_s* handle, int32_t id, const void* value, uint32_t dmaIndex,
                                   int32_t type);

// The PCI Express payload size in bytes that the loaded design reports.
int32_t pciePayloadSize(const Zu_Struct_s* handle);

}  // namespace quon::runtime
