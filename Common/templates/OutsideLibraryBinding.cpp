#include "OutsideLibraryBinding.h"

#include "SharedLibrary.h"

#include <memory>
#include <vector>

namespace quon::templates::platform {

bool OutsideLibraryBinding::load()
{
    std::lock_guard<std::mutex> guard(loadMutex_);
    if (loaded())
        return true;
    std::unique_ptr<SharedLibrary> holder(loadRuntimeLibrary(library_));
    if (!holder)
        return false;

    std::vector<void*> resolved(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i)
        resolved[i] = holder->symbol(names_[i]);
    for (const Fallback& fallback : fallbacks_)
        if (!resolved[fallback.slot])
            resolved[fallback.slot] = holder->symbol(fallback.name);

    // Every other slot first, the sentinel last: readers test the sentinel
    // with acquire ordering before they trust the table.
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (i != sentinel_)
            slots_[i].store(resolved[i], std::memory_order_release);
    slots_[sentinel_].store(resolved[sentinel_], std::memory_order_release);
    resolveCount_.fetch_add(1, std::memory_order_relaxed);
    // The holder does not own the module: the library stays loaded.
    return true;
}

}  // namespace quon::templates::platform
