#include "core/LiveObjects.h"

#include <bit>

namespace quon::runtime {

LivePointerSet::LivePointerSet(size_t capacity)
    : mask_(std::bit_ceil(capacity) - 1), shift_(64 - unsigned(std::countr_zero(std::bit_ceil(capacity)))),
      slots_(new std::atomic<uintptr_t>[mask_ + 1])
{
    for (size_t i = 0; i <= mask_; ++i)
        slots_[i].store(empty, std::memory_order_relaxed);
}

LivePointerSet::~LivePointerSet() = default;

bool LivePointerSet::add(const void* p, const void* owner)
{
    const uintptr_t key = reinterpret_cast<uintptr_t>(p);
    if (key <= tombstone)
        return false;
    std::lock_guard lock(mutex_);
    if (auto it = owners_.find(key); it != owners_.end()) {
        it->second = reinterpret_cast<uintptr_t>(owner);
        return true;
    }
    if (owners_.size() > mask_)
        return false;
    // The first freed or empty slot on the key's path: a lookup of the key
    // stops there, and lookups of other keys pass over it as before.
    size_t i = slotOf(key);
    while (slots_[i].load(std::memory_order_relaxed) > tombstone)
        i = (i + 1) & mask_;
    owners_.emplace(key, reinterpret_cast<uintptr_t>(owner));
    slots_[i].store(key, std::memory_order_release);
    return true;
}

bool LivePointerSet::remove(const void* p)
{
    std::lock_guard lock(mutex_);
    return removeLocked(reinterpret_cast<uintptr_t>(p));
}

bool LivePointerSet::removeLocked(uintptr_t key)
{
    if (owners_.erase(key) == 0)
        return false;
    for (size_t i = slotOf(key);; i = (i + 1) & mask_)
        if (slots_[i].load(std::memory_order_relaxed) == key) {
            // A freed slot, not an empty one: lookups of keys further on the
            // same path must not stop here.
            slots_[i].store(tombstone, std::memory_order_release);
            return true;
        }
}

std::vector<const void*> LivePointerSet::removeOwnedBy(const void* owner)
{
    std::lock_guard lock(mutex_);
    std::vector<const void*> owned;
    for (const auto& [key, by] : owners_)
        if (by == reinterpret_cast<uintptr_t>(owner))
            owned.push_back(reinterpret_cast<const void*>(key));
    for (const void* p : owned)
        removeLocked(reinterpret_cast<uintptr_t>(p));
    return owned;
}

void ObjectRegistry::retire(const void* p)
{
    if (p && live_.remove(p))
        remember(p);
}

void ObjectRegistry::retireOwnedBy(const void* owner)
{
    for (const void* p : live_.removeOwnedBy(owner))
        remember(p);
}

void ObjectRegistry::remember(const void* p)
{
    std::lock_guard lock(mutex_);
    if (freedOrder_.size() + 1 >= capacity_) {
        freed_.remove(freedOrder_.front());
        freedOrder_.pop_front();
    }
    if (freed_.add(p))
        freedOrder_.push_back(p);
}

namespace detail {

// Made when the library is loaded, before any export can run; the make
// functions cover a static initialiser that asks earlier.
ObjectRegistry* grabbers = &makeGrabberRegistry();
ObjectRegistry* memories = &makeMemoryRegistry();

ObjectRegistry& makeGrabberRegistry()
{
    static ObjectRegistry* registry = new ObjectRegistry(4096);
    return *registry;
}

ObjectRegistry& makeMemoryRegistry()
{
    static ObjectRegistry* registry = new ObjectRegistry(65536);
    return *registry;
}

}  // namespace detail

}  // namespace quon::runtime
