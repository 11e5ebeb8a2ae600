#pragma once
// The event engine of the grabber behind a handle record (null when the
// grabber has no events, e.g. opened on an existing device and design).
#include "EventEngine.h"

#include <tavrik5_handle.h>

namespace quon::runtime {

EventEngine* eventEngineOf(const Zu_Struct_s* handle);

}  // namespace quon::runtime
