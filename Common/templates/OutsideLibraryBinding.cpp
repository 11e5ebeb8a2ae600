#include "OutsideLibraryBinding.h"

#include "SharedLibrary.h"

#include <mutex>
#include <utility>
#include <vector>

namespace quon::templates::platform {
namespace {

// The bindings of this library copy, freed at its end. Plain pointers and a
// mutex without a destructor: nothing here goes with the static destructors.
std::mutex keptMutex;
std::vector<OutsideLibraryBinding*>* kept = nullptr;

__attribute__((destructor(101))) void freeKeptBindings()
{
    std::lock_guard<std::mutex> guard(keptMutex);
    if (!kept)
        return;
    for (OutsideLibraryBinding* binding : *kept)
        delete binding;
    delete kept;
    kept = nullptr;
}

}  // namespace

OutsideLibraryBinding& keepUntilLibraryEnd(OutsideLibraryBinding* binding)
{
    std::lock_guard<std::mutex> guard(keptMutex);
    if (!kept)
        kept = new std::vector<OutsideLibraryBinding*>;
    kept->push_back(binding);
    return *binding;
}

OutsideLibraryBinding::OutsideLibraryBinding(const char* library, std::vector<const char*> entryNames,
                                             std::size_t sentinelSlot, std::vector<Fallback> fallbacks)
    : library_(library),
      names_(std::move(entryNames)),
      sentinel_(sentinelSlot),
      fallbacks_(std::move(fallbacks)),
      slots_(std::make_unique<std::atomic<void*>[]>(names_.size()))
{
    for (std::size_t i = 0; i < names_.size(); ++i)
        slots_[i].store(nullptr, std::memory_order_relaxed);
}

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
