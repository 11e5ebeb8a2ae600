#pragma once
// The binding of the register-access library quon_hw. Every Quon... entry of
// outside/quon_hw.h is also a forwarding function of this library (hidden,
// same name and signature) that loads "quon_hw" from the installation's
// "lib" folder on first use, and again on every call while the library is
// not loaded (QuonRegisterRead unresolved). Each returns -6 for a null
// device and -2130 when the library or its entry is missing. The two
// quonHw... entries of the applet library are not bound here. Thread-safe.
#include "outside/quon_hw.h"

// A refusal of the library (a board held by another process, a register
// that cannot be reached) dropped unseen leaves the caller going on as if the
// entry had done its work: every result must be looked at. The libraries are
// compiled with -Werror=unused-result; (void) says a result is not needed.
#ifdef QUON_IN_PROCESS_LIBRARY
extern "C" {
#define QUON_ENTRY(group, result, name, parameters, arguments) [[nodiscard]] result name parameters;
#include "QuonHwEntries.def"
#undef QUON_ENTRY
}
#endif

namespace quon::templates::platform {

// 0 when the library is loaded and its entries resolved, -101 when it could
// not be loaded.
int loadQuonHw();
bool isQuonHwLoaded();
unsigned quonHwResolveCount();

}  // namespace quon::templates::platform
