#pragma once
// The binding of the hardware-abstraction library quon_hal. Every QHal...
// entry of outside/quon_hal.h is also a forwarding function of this library
// (hidden, same name and signature): it loads "quon_hal" from the
// installation's "lib" folder on first use (and again on every call while
// the library is not loaded) and passes arguments and result through.
//
// When the library or an entry is missing, a forwarder returns -2130, 0 (or
// null) or -1 as the entry's group says; entries without such a result return
// -2130, null or 0 by their result type instead of calling through nothing.
// QHalReadFirmware falls back to QHalTs4ReadSPI. Thread-safe.
#include "outside/quon_hal.h"

// A refusal of the library (a board held by another process, a register
// that cannot be reached) dropped unseen leaves the caller going on as if the
// entry had done its work: every result must be looked at. The libraries are
// compiled with -Werror=unused-result; (void) says a result is not needed.
#ifdef QUON_IN_PROCESS_LIBRARY
extern "C" {
#define QUON_ENTRY(group, result, name, parameters, arguments) [[nodiscard]] result name parameters;
#include "QuonHalEntries.def"
#undef QUON_ENTRY
}
#endif

namespace quon::templates::platform {

// 0 when the library is loaded and its entries resolved, -2130 when it could
// not be loaded. Nothing is reloaded once QHalInitDevice has been resolved.
int loadQuonHal();
bool isQuonHalLoaded();
// How often the library was opened and resolved (for diagnostics and tests).
unsigned quonHalResolveCount();

}  // namespace quon::templates::platform
