/*
 * Loads tavrik5 and fills one atomic slot for each name in TavrikEntries.def, the slots the
 * header's forwarders call through. Names, slots and the Index_ enumerators expand from that one
 * list, so an index means the same function in each.
 */
#include "TavrikBinding.h"

#include "InstallDir.h"
#include "SharedLibrary.h"

#include <cstring>

namespace quon::genicam {

namespace tavrik_binding {

namespace {

const char* const kNames[] = {
#define QUON_TAVRIK_ENTRY(name, missing) #name,
#include "TavrikEntries.def"
#undef QUON_TAVRIK_ENTRY
};
static_assert(sizeof kNames / sizeof kNames[0] == EntryCount);

std::atomic<void*> slots[EntryCount];

}  // namespace

std::atomic<void*>& Slot(size_t index)
{
    return slots[index];
}

}  // namespace tavrik_binding

int LoadTavrikLibraryFrom(const char* directory)
{
    using namespace templates::platform;
    if (!directory)
        return -5;
    // The holder does not own the module: tavrik5 stays loaded.
    SharedLibrary* library = loadRuntimeLibrary("tavrik5", directory);
    if (!library)
        return -2130;
    // Each store pairs with the acquire loads in Forwarder::Call and IsTavrikEntryBound. A
    // repeated load overwrites the slots in place.
    for (size_t i = 0; i < tavrik_binding::EntryCount; ++i)
        tavrik_binding::slots[i].store(library->symbol(tavrik_binding::kNames[i]), std::memory_order_release);
    releaseRuntimeLibrary(library);
    return 0;
}

int LoadTavrikLibrary(const char* directory)
{
    if (!directory)
        directory = templates::platform::getInstallDir();
    if (!directory)
        return -2130;
    return LoadTavrikLibraryFrom(directory);
}

// Only looks at the slots and never triggers a load; a null or unlisted name gives false.
bool IsTavrikEntryBound(const char* name)
{
    for (size_t i = 0; i < tavrik_binding::EntryCount; ++i)
        if (name && std::strcmp(name, tavrik_binding::kNames[i]) == 0)
            return tavrik_binding::slots[i].load(std::memory_order_acquire) != nullptr;
    return false;
}

}  // namespace quon::genicam
