#pragma once
// Binds the 40 optional applet entry points of a loaded module (an applet
// library or a design-tool runtime) by name into the handle record's slots.
// Every one of the 40 slots is overwritten (null where the module lacks the
// name); the mandatory slots and the never-bound slots are left alone.
#include "SharedLibrary.h"

#include <tavrik5_handle.h>

namespace quon::runtime::hap {

void bindOptionalEntries(Zu_Struct_s& record, const templates::platform::SharedLibrary& module);

}  // namespace quon::runtime::hap
