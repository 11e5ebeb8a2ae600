#pragma once
// Load-on-first-use binding of one outside library (quon_hal, quon_hw,
// modrun): the library is loaded by name from the installation's "lib"
// folder and every entry is resolved by its exact name into a table of
// slots. One slot is the sentinel: while it is null the library counts as not
// loaded and every use of the table tries the load again; once it is set the
// table never changes.
//
// Thread-safe: loads run under a lock, and the sentinel is stored last with
// release ordering, so a thread that sees it set sees every slot filled.
//
// A binding is constant-initialised static data and has no destructor: it
// lives as long as the code that calls through it. Any thread may still call
// an outside entry while the process ends (a library's own monitor threads,
// or the application's, after exit() on another thread), so nothing of a
// binding is ever freed.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <span>
#include <type_traits>

namespace quon::templates::platform {

class OutsideLibraryBinding {
public:
    // A second name to resolve into a slot when its own name is missing.
    struct Fallback {
        std::size_t slot;
        const char* name;
    };

    // Every argument is static data of the caller: the names of the
    // entries, one slot per name (null), the sentinel's index and the
    // fallbacks.
    constexpr OutsideLibraryBinding(const char* library, std::span<const char* const> entryNames,
                                    std::span<std::atomic<void*>> slots, std::size_t sentinelSlot,
                                    std::span<const Fallback> fallbacks = {})
        : library_(library), names_(entryNames), slots_(slots), sentinel_(sentinelSlot), fallbacks_(fallbacks)
    {
    }
    OutsideLibraryBinding(const OutsideLibraryBinding&) = delete;
    OutsideLibraryBinding& operator=(const OutsideLibraryBinding&) = delete;

    // Loads the library and resolves every slot, unless the sentinel is
    // already set (then nothing is reloaded). False when the library could
    // not be loaded; a library without the sentinel entry loads (true) but
    // stays "not loaded", so the next use tries again.
    bool load();

    // The address of a slot's entry, after a load attempt while the sentinel
    // is unset; null when the library or the entry is missing.
    void* entry(std::size_t slot)
    {
        if (!loaded())
            load();
        return slots_[slot].load(std::memory_order_acquire);
    }

    bool loaded() const { return slots_[sentinel_].load(std::memory_order_acquire) != nullptr; }

    // How often the library was opened and its entries resolved.
    unsigned resolveCount() const { return resolveCount_.load(std::memory_order_relaxed); }

private:
    const char* library_;
    std::span<const char* const> names_;
    std::span<std::atomic<void*>> slots_;
    std::size_t sentinel_;
    std::span<const Fallback> fallbacks_;
    std::mutex loadMutex_;
    std::atomic<unsigned> resolveCount_{0};
};

static_assert(std::is_trivially_destructible_v<OutsideLibraryBinding>,
              "a binding must outlive every thread that may call an outside entry");

// What a forwarding function returns when its entry is missing: the group's
// code for signed integers, null for pointers, 0 for unsigned and floating
// values (which have no error range).
template <typename R>
R missingEntryResult(int code)
{
    if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else if constexpr (std::is_integral_v<R> && std::is_signed_v<R>)
        return static_cast<R>(code);
    else
        return R{};
}

}  // namespace quon::templates::platform

// Defines the forwarding function `name` of an outside entry: same name and
// signature as the entry (C linkage, hidden, so it never clashes with the
// library's own export), calling through `slot` of `binding`, and returning
// missingEntryResult<ret>(missingCode) when that slot is empty.
#define QUON_DEFINE_FORWARDER(binding, slot, missingCode, ret, name, params, args)                \
    extern "C" __attribute__((visibility("hidden"))) ret name params                             \
    {                                                                                             \
        using Entry = ret(*) params;                                                              \
        auto entry = reinterpret_cast<Entry>((binding).entry(slot));                              \
        if (!entry)                                                                               \
            return ::quon::templates::platform::missingEntryResult<ret>(missingCode);             \
        return entry args;                                                                        \
    }
