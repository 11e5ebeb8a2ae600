#pragma once
// Camera control's binding of the runtime library tavrik5: loading it from
// the installation and looking up its functions by name, each behind a
// forwarder that loads the library on first use. Camera control calls none of
// them; the lasting effect is that tavrik5 is loaded into the process.
#include "tavrik5.h"

#include <atomic>
#include <cstddef>
#include <type_traits>

namespace quon::genicam {

// 0, or -2130 when there is no installation directory (directory null) or
// the library does not load. Every call loads again and rebinds every entry.
int LoadTavrikLibrary(const char* directory);
// The same with a required directory: -5 for null.
int LoadTavrikLibraryFrom(const char* directory);
// True when the runtime's function of that name is bound.
bool IsTavrikEntryBound(const char* name);

namespace tavrik_binding {

enum EntryIndex : size_t {
#define QUON_TAVRIK_ENTRY(name, missing) Index_##name,
#include "TavrikEntries.def"
#undef QUON_TAVRIK_ENTRY
    EntryCount
};

enum class Missing { ZERO, MISSING };

std::atomic<void*>& Slot(size_t index);

template <class R, Missing Answer>
R MissingResult()
{
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_pointer_v<R> || Answer == Missing::ZERO)
        return R{};
    else
        return static_cast<R>(-2130);
}

template <size_t Index, Missing Answer, class Fn>
struct Forwarder;

template <size_t Index, Missing Answer, class R, class... Args>
struct Forwarder<Index, Answer, R(Args...)> {
    static R Call(Args... args)
    {
        if (!Slot(Index_Zu_InitEx).load(std::memory_order_acquire))
            LoadTavrikLibrary(nullptr);
        auto entry = reinterpret_cast<R (*)(Args...)>(Slot(Index).load(std::memory_order_acquire));
        if (!entry)
            return MissingResult<R, Answer>();
        return entry(args...);
    }
};

}  // namespace tavrik_binding

// The forwarders, named as the runtime's functions.
namespace tavrik {
#define QUON_TAVRIK_ENTRY(name, missing)                                                                       \
    inline constexpr auto name = &tavrik_binding::Forwarder<tavrik_binding::Index_##name,                      \
                                                            tavrik_binding::Missing::missing, decltype(::name)>::Call;
#include "TavrikEntries.def"
#undef QUON_TAVRIK_ENTRY
}  // namespace tavrik

}  // namespace quon::genicam
