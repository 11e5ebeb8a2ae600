#pragma once
// Memory of this process alone, mapped anonymously: the one way an in-process
// library maps memory besides the shared blocks (NamedSharedBlock), so that
// no other source can map memory that another process sees without the
// checks of SharedBlock<T> (LimitedWritersOnly.h refuses mmap elsewhere).
// Safe in a signal handler. Give it back with munmap.
#include <cstddef>

namespace quon::templates::platform {

// Readable and writable zeroed pages of this process; null when refused.
void* mapPrivateMemory(size_t bytes) noexcept;

}  // namespace quon::templates::platform
