#pragma once
// The grabber handles and DMA memories this library made, alive or freed.
// Every export asks here before it touches a handle or a memory, so that a
// freed one is refused instead of being used.
//
// Thread guarantees: lookups take no lock (they run on every call, frame
// waits included); adding and removing serialise on a mutex of the set. A
// lookup that races the removal of the same object may still find it: the
// application must not free what another of its threads is using.
#include <tavrik5.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace quon::runtime {

class LivePointerSet {
public:
    // capacity: the most pointers live at once (a power of two).
    explicit LivePointerSet(size_t capacity);
    ~LivePointerSet();
    LivePointerSet(const LivePointerSet&) = delete;
    LivePointerSet& operator=(const LivePointerSet&) = delete;

    // False when the set is full. Adding a pointer that is there already
    // gives it the new owner.
    bool add(const void* p, const void* owner = nullptr);
    // True when the pointer was there.
    bool remove(const void* p);
    // Removes every pointer added with this owner and returns them.
    std::vector<const void*> removeOwnedBy(const void* owner);
    bool contains(const void* p) const noexcept
    {
        const uintptr_t key = reinterpret_cast<uintptr_t>(p);
        if (key <= tombstone)
            return false;
        for (size_t i = slotOf(key), n = 0; n <= mask_; i = (i + 1) & mask_, ++n) {
            const uintptr_t v = slots_[i].load(std::memory_order_acquire);
            if (v == key)
                return true;
            if (v == empty)
                return false;
        }
        return false;
    }

private:
    bool removeLocked(uintptr_t key);

    static constexpr uintptr_t empty = 0;
    static constexpr uintptr_t tombstone = 1;  // a freed slot; no object lives at address 1
    size_t slotOf(uintptr_t key) const noexcept
    {
        return size_t((uint64_t(key) * UINT64_C(0x9E3779B97F4A7C15)) >> shift_);
    }

    const size_t mask_;
    const unsigned shift_;  // 64 less the bits of the slot index
    std::unique_ptr<std::atomic<uintptr_t>[]> slots_;
    std::mutex mutex_;
    std::unordered_map<uintptr_t, uintptr_t> owners_;  // under mutex_
};

// The objects of one kind this library made: those alive, and those it
// freed (the most recent ones, up to the set's capacity). A freed object is
// refused; one the library does not know at all (a record made elsewhere,
// as tests and stand-ins do) is passed on as before.
class ObjectRegistry {
public:
    explicit ObjectRegistry(size_t capacity) : capacity_(capacity), live_(capacity), freed_(capacity) {}

    // False when no more objects fit.
    bool add(const void* p, const void* owner = nullptr)
    {
        freed_.remove(p);
        return live_.add(p, owner);
    }
    // The object is gone: from now on it is refused.
    void retire(const void* p);
    void retireOwnedBy(const void* owner);
    // True for an object this library made and has not freed.
    bool isLive(const void* p) const noexcept { return live_.contains(p); }
    // True for an object this library freed and has not made again.
    [[gnu::always_inline]] bool isFreed(const void* p) const noexcept
    {
        return p && !live_.contains(p) && freed_.contains(p);
    }

private:
    void remember(const void* p);

    const size_t capacity_;
    LivePointerSet live_;
    LivePointerSet freed_;
    std::mutex mutex_;
    std::deque<const void*> freedOrder_;  // under mutex_: the oldest is forgotten first
};

namespace detail {
extern ObjectRegistry* grabbers;
extern ObjectRegistry* memories;
ObjectRegistry& makeGrabberRegistry();
ObjectRegistry& makeMemoryRegistry();
}  // namespace detail

// Grabber handles: a ZuControl adds its handle record when it is made and
// retires it when it is gone. Never destroyed: threads of the application
// may still ask at exit. Inline: every export asks.
[[gnu::always_inline]] inline ObjectRegistry& grabberRegistry()
{
    ObjectRegistry* registry = detail::grabbers;
    return registry ? *registry : detail::makeGrabberRegistry();
}
// Memory heads made through Zu_AllocMemHead (owner: the handle they were
// made with) and the slaves' memories a master serves (owner: its device).
[[gnu::always_inline]] inline ObjectRegistry& memoryRegistry()
{
    ObjectRegistry* registry = detail::memories;
    return registry ? *registry : detail::makeMemoryRegistry();
}

inline bool isFreedGrabber(const Zu_Struct_s* handle) noexcept { return grabberRegistry().isFreed(handle); }
inline bool isFreedMemory(const dma_mem* memory) noexcept { return memoryRegistry().isFreed(memory); }
// A memory an export may pass on: given, and not freed.
inline bool isUsableMemory(const dma_mem* memory) noexcept { return memory && !isFreedMemory(memory); }

}  // namespace quon::runtime
