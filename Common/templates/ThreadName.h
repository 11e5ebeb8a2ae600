#pragma once
// Names the calling thread for debuggers and `ps -L` (Linux keeps at most 15
// characters; longer names are cut, never rejected).
#include <string>

namespace quon::templates::platform {

void setCurrentThreadName(const std::string& name);

// The calling thread's name as the kernel holds it (for tests and traces).
std::string currentThreadName();

}  // namespace quon::templates::platform
