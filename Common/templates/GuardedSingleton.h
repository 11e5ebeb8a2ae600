#pragma once
// Lazily created process-wide singleton, registered with the library's use
// count so that the last release destroys it. The creating thread may
// re-enter instance() from the constructor or init() and gets the object
// under construction. Thread-safe.
#include "LibraryInitController.h"
#include "SpinLock.h"

#include <atomic>

namespace quon::templates::patterns {

template <typename T>
class GuardedSingleton : public GuardedSingletonBase {
public:
    virtual void init() {}

    std::atomic<void*>* storage() override { return &published_; }

    static T* instance()
    {
        if (void* p = published_.load(std::memory_order_acquire))
            return static_cast<T*>(p);
        if (T* building = constructing_.load(std::memory_order_acquire);
            building && owner_.load(std::memory_order_acquire) == platform::currentThreadId())
            return building;
        SpinLockVariableGuard guard(&spin_, &owner_);
        if (void* p = published_.load(std::memory_order_acquire))
            return static_cast<T*>(p);
        T* object = new T;
        constructing_.store(object, std::memory_order_release);
        LibraryInitController::registerSingleton(object);
        object->init();
        published_.store(object, std::memory_order_release);
        constructing_.store(nullptr, std::memory_order_release);
        return object;
    }

    // The published instance or null; never creates.
    static T* existing() { return static_cast<T*>(published_.load(std::memory_order_acquire)); }

private:
    static inline std::atomic<void*> published_{nullptr};
    static inline std::atomic<T*> constructing_{nullptr};
    static inline SpinWord spin_{0};
    static inline SpinWord owner_{0};
};

}  // namespace quon::templates::patterns
