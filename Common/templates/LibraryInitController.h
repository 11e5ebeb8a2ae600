#pragma once
// The use count of one library. The first use creates the registry of
// singletons and tear-down callbacks; the last release runs the callbacks
// (newest first) and then destroys the singletons (newest first).
// Every library compiles in its own copy, so each has its own count.
// Thread-safe.
#include <atomic>
#include <cstdint>

namespace quon::templates::patterns {

class GuardedSingletonBase {
public:
    virtual void deinit() {}
    // Where the class publishes its instance; cleared after deletion.
    virtual std::atomic<void*>* storage() = 0;
    virtual ~GuardedSingletonBase() = default;
};

class LibraryInitController {
public:
    using TearDown = void (*)();

    LibraryInitController();  // counts one use up
    ~LibraryInitController();  // counts it down again unless dismissed
    LibraryInitController(const LibraryInitController&) = delete;
    LibraryInitController& operator=(const LibraryInitController&) = delete;

    // The use is to outlast this scope; it ends with an explicit deinit().
    void dismiss() { dismissed_ = true; }

    // Ends one use. A release without a use is ignored (the count never goes
    // below zero). At zero tears the library's singletons down.
    static void deinit();
    static int32_t useCount();
    // Kept only while the library is in use.
    static void addTearDown(TearDown callback);
    // Called by GuardedSingleton; false when no registry exists (count 0).
    static bool registerSingleton(GuardedSingletonBase* singleton);

private:
    bool dismissed_ = false;
};

}  // namespace quon::templates::patterns
