#pragma once
// Named lock shared by every process that uses the same name (a named mutex).
// Re-entrant per thread, also through separate objects of the same name; a
// lock whose holding thread has ended is taken by the next one that wants it
// (an abandoned mutex). Thread-safe.
#include "GenericLock.h"

#include <memory>
#include <string>

namespace quon::templates::platform {

struct InterProcessLockEntry;

class InterProcessLock : public patterns::GenericLock {
public:
    // Only recursive locks exist; recursive false throws std::runtime_error.
    InterProcessLock(const std::string& name, bool recursive);
    ~InterProcessLock() override;  // neither releases the lock nor touches the flag
    void lock() override;
    bool tryLock(unsigned timeoutMs) override;
    // Releases once; from another thread of the holder's process too (no
    // owner check). A hold of another process is left alone.
    void unlock() override;
    const std::string& name() const { return name_; }

private:
    std::string name_;
    bool recursive_;
    std::shared_ptr<InterProcessLockEntry> entry_;
};

}  // namespace quon::templates::platform

namespace quon::templates::patterns {
class InterProcessLockGuard : public GenericLockGuard {
public:
    explicit InterProcessLockGuard(platform::InterProcessLock* lock) : GenericLockGuard(lock) {}
};
}  // namespace quon::templates::patterns
