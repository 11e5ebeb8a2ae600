#pragma once
// The installation directory: the parent of the nearest folder named "bin",
// "dll", "Hardware Applets", "lib" or "lib64" (any case) above this library's
// own file, else $QUONDIR5_32, else $QUONDIR5. Thread-safe.
#include <optional>
#include <string>

namespace quon::templates::platform {

// Cached once found; null while none can be found (a later call tries again).
const char* getInstallDir();

// The lookup on a given module path and environment, without the cache.
std::optional<std::string> installDirFromModulePath(const std::string& modulePath);
std::optional<std::string> installDirFromEnvironment();

}  // namespace quon::templates::platform
