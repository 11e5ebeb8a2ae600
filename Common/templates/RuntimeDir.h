#pragma once
// Where named kernel objects (locks, pipes, shared memory) live on Linux.
#include <string>

namespace quon::templates::platform {

// $QUON_RUNTIME_DIR, else $XDG_RUNTIME_DIR/quon, else /tmp/quon-<uid>;
// created with mode 0700 when missing. Read afresh on every call.
std::string runtimeDir();

// Makes a name from outside text safe as one file-name component: no '/', no
// "..", no control characters; long names are shortened with a hash.
std::string sanitizeObjectName(const std::string& name);

// POSIX shared-memory name for a named block: unique per user and runtime
// folder, so that separate installations and test runs never meet.
std::string sharedMemoryName(const std::string& name);

}  // namespace quon::templates::platform
