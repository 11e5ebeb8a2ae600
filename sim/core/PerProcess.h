#pragma once
// A process-wide registry of the simulated board (boards opened, devices,
// agent and notifier threads) as this process sees it. A child of fork
// without exec starts with an empty one, as the runtime's own registries do:
// what the parent's holds was opened, locked and served by the parent, and
// its threads and lock holders do not exist in the child. The parent's copy
// is left as it is, never destroyed (threads use it to the process's end).
#include "ForkSafety.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace quon::sim {

template <typename T>
class PerProcess {
public:
    constexpr PerProcess() = default;
    PerProcess(const PerProcess&) = delete;
    PerProcess& operator=(const PerProcess&) = delete;

    T& get()
    {
        Entry* e = current_.load(std::memory_order_acquire);
        if (e && e->generation == templates::platform::forkGeneration()) [[likely]]
            return e->value;
        // fork waits for this lock, so no child inherits a half-made entry;
        // taking it also starts the count of forks before the first entry.
        std::lock_guard<std::recursive_mutex> guard(templates::platform::namedObjectsMutex());
        const uint64_t generation = templates::platform::forkGeneration();
        e = current_.load(std::memory_order_acquire);
        if (!e || e->generation != generation) {
            e = new Entry(generation);
            current_.store(e, std::memory_order_release);
        }
        return e->value;
    }

private:
    struct Entry {
        explicit Entry(uint64_t g) : generation(g) {}
        const uint64_t generation;
        T value{};
    };
    std::atomic<Entry*> current_{nullptr};
};

}  // namespace quon::sim
