#pragma once
// The calling process's id without a system call per simulated library call
// (the C library no longer caches it). A child made by fork gets its own id.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace quon::sim {

inline int32_t currentProcessId()
{
    static std::atomic<int32_t> cached{0};
    int32_t id = cached.load(std::memory_order_relaxed);
    if (id == 0) {
        static const int registered = pthread_atfork(nullptr, nullptr, [] { cached.store(0); });
        (void)registered;
        id = static_cast<int32_t>(::getpid());
        cached.store(id, std::memory_order_relaxed);
    }
    return id;
}

}  // namespace quon::sim
