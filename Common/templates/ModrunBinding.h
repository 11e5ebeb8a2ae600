#pragma once
// The binding of the hardware-applet runtime modrun. Every Hap... entry of
// outside/modrun.h (and RBTstring2FPGAtype, FPGAtype2RBTstring,
// FPGA2dirname) is also a forwarding function of this library (hidden, same
// name and signature) that loads "modrun" from the installation's "lib"
// folder on first use, and again on every call while the library is not
// loaded (HapLoadHapFileWithType unresolved).
//
// When the library or an entry is missing, a forwarder returns -114 or 0
// (null) as the entry's group says; entries without such a result return
// -114, null or 0 by their result type. The modrun... entries of the applet
// library are not bound here. Thread-safe.
#include "outside/modrun.h"

namespace quon::templates::platform {

// 0 when the library is loaded and its entries resolved, -1 when it could
// not be loaded.
int loadModrun();
bool isModrunLoaded();
unsigned modrunResolveCount();

}  // namespace quon::templates::platform
