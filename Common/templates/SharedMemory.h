#pragma once
// A named block of shared memory holding one T, under a named lock. The
// block lives as long as some process has it open: the first opener of a new
// group finds it zeroed, even when an earlier group ended by a crash.
// Thread-safe for the lock operations; the object itself is the caller's to
// guard. T is safe between processes (ProcessShared.h), or this does not
// compile.
#include "InterProcessLock.h"
#include "NamedSharedBlock.h"

#include <string>

namespace quon::templates::platform {

template <typename T>
class SharedMemory : public InterProcessLock {
public:
    // Throws std::runtime_error "failed to open shared memory" or "failed to map shared memory",
    // std::system_error (EFBIG) past the file-size limit (see NamedSharedBlock).
    SharedMemory(const std::string& mutexName, const std::string& mappingName)
        : InterProcessLock(mutexName, true), block_(mappingName)
    {
    }
    T& object() const { return block_.object(); }

private:
    SharedBlock<T> block_;
};

}  // namespace quon::templates::platform

namespace quon::templates::patterns {
class SharedMemoryGuard : public GenericLockGuard {
public:
    explicit SharedMemoryGuard(platform::InterProcessLock* memory) : GenericLockGuard(memory) {}
};
}  // namespace quon::templates::patterns
