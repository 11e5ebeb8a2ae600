#pragma once
// The runtime's one mapping from a refusal of the hardware-abstraction
// library to the code of its error table. The refusal's cause (the entry,
// its code, the board's holder) is kept for the calling thread, and the
// export's failure record names it (ExportFrame).
#include "HalResult.h"

#include <outside/quon_hal.h>
#include <tavrik5_handle.h>

#include <cstdint>

namespace quon::runtime {

using templates::platform::HalRefusal;
using templates::platform::HalResult;
using templates::platform::HalStatus;

// A board held by a stopped process: -27; a code of the library: that code
// (the library answers the table's codes); a pointer or count refused with
// errno ENOMEM: -2020; any other errno: -1 "Error".
int32_t halRefusalCode(const HalRefusal& refusal) noexcept;
// The same for a refusal of a device the caller holds: a board held by a
// stopped process is named with its holder, as the board names it.
int32_t halRefusalCode(const HalRefusal& refusal, QHalDevice* device) noexcept;

// An entry's answer as the call's: its value, or its refusal's code.
inline int32_t halAnswer(const HalResult<int>& answer) noexcept
{
    return answer.ok() ? answer.value() : halRefusalCode(answer.refusal());
}

// The same, stored as the handle's last error.
inline int32_t recordHalRefusal(const Zu_Struct_s* handle, const HalRefusal& refusal) noexcept;

}  // namespace quon::runtime

#include "core/ApiThreadState.h"

namespace quon::runtime {

inline int32_t recordHalRefusal(const Zu_Struct_s* handle, const HalRefusal& refusal) noexcept
{
    return recordLastError(handle, halRefusalCode(refusal));
}

}  // namespace quon::runtime
