#pragma once
// The binding of the register-access library quon_hw. Every Quon... entry of
// outside/quon_hw.h is also a forwarding function of this library (hidden,
// same name and signature) that loads "quon_hw" from the installation's
// "lib" folder on first use, and again on every call while the library is
// not loaded (QuonRegisterRead unresolved). Each returns -6 for a null
// device and -2130 when the library or its entry is missing. The two
// quonHw... entries of the applet library are not bound here. Thread-safe.
#include "outside/quon_hw.h"

namespace quon::templates::platform {

// 0 when the library is loaded and its entries resolved, -101 when it could
// not be loaded.
int loadQuonHw();
bool isQuonHwLoaded();
unsigned quonHwResolveCount();

}  // namespace quon::templates::platform
