#pragma once
// Opens the applet of a hardware-applet design: checks the design against
// the board type, loads the design-tool runtime (liboms.so) from the design's
// operator folder by absolute path into the grabber's appletLibrary, and
// enters it through OM_entryIf, OM_entrySlave or OM_entry (the first that it
// exports). On success the record's appletObject holds the applet handle,
// dmaCount is 1 and the Zu_FreeGrabber slot is bound; the caller then binds
// the optional entries from the same module.
//
// The process's PATH and current directory are left alone: libraries are
// loaded by absolute path here, and changing either would only redirect the
// relative paths of other threads.
//
// Every failure is the calling thread's last error (never the handle's) and
// is written as a failure record; the module and any interface object stay
// with the control object, which the caller destroys on failure.
// Runs on the opening thread; takes no lock of its own.
#include "hap/HapRecords.h"

#include <tavrik5_handle.h>

#include <cstdint>

namespace quon::runtime {
class ServiceBoardGuard;
}

namespace quon::runtime::hap {

// Longest override folder taken from "OMSRUNTIMEPLATTFORMDIR" (longer: refused).
inline constexpr size_t MaxOverrideFolderLength = 1023;

int32_t loadHapApplet(Zu_Struct_s* record, const char* hapFile, int32_t slaveFlag, ServiceBoardGuard* boardGuard,
                      TraceContext traceContext);

}  // namespace quon::runtime::hap
