#pragma once
// A named block of shared memory under a named lock. The block lives as long
// as some process has it open: the first opener of a new group finds it
// zeroed, even when an earlier group ended by a crash. Thread-safe for the
// lock operations; the memory itself is the caller's to guard.
#include "InterProcessLock.h"
#include "NamedSharedBlock.h"

#include <cstddef>
#include <string>

namespace quon::templates::platform {

class SharedMemory : public InterProcessLock {
public:
    // Throws std::runtime_error "failed to open shared memory" or "failed to map shared memory",
    // std::system_error (EFBIG) past the file-size limit (see NamedSharedBlock).
    SharedMemory(const std::string& mutexName, const std::string& mappingName, size_t size);
    void* data() const { return block_.data(); }
    size_t size() const { return block_.size(); }

private:
    NamedSharedBlock block_;
};

template <typename T>
class SharedMemoryArray : public SharedMemory {
public:
    SharedMemoryArray(const std::string& mutexName, const std::string& mappingName, size_t count)
        : SharedMemory(mutexName, mappingName, count * sizeof(T))
    {
    }
    T* elements() const { return static_cast<T*>(data()); }
    T& operator[](size_t i) const { return elements()[i]; }
    size_t count() const { return size() / sizeof(T); }
};

}  // namespace quon::templates::platform

namespace quon::templates::patterns {
class SharedMemoryGuard : public GenericLockGuard {
public:
    explicit SharedMemoryGuard(platform::SharedMemory* memory) : GenericLockGuard(memory) {}
};
}  // namespace quon::templates::patterns
