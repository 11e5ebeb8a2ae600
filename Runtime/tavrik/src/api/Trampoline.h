#pragma once
// Opening a board without a user applet: Zu_InitTrampoline, and the form that
// queries use to reach a board they have no handle for.
#include <tavrik5_handle.h>

#include <cstdint>

namespace quon::runtime {

enum class TrampolineForms {
    AttachOrFirmware,  // attach to the running design, else load the board's firmware design
    AttachOnly,        // never loads the FPGA: a query must not change what a board runs
};

// A handle on the board (freed with Zu_FreeGrabber), or null with the
// calling thread's last error set. Runs the whole opening export.
Zu_Struct_s* openTrampoline(int32_t boardIndex, TrampolineForms forms);

}  // namespace quon::runtime
