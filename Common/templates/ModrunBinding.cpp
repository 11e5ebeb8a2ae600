/*
 * Expands the one list ModrunEntries.def three times, into slot numbers, entry names and
 * forwarding functions, all tied to a single static binding object. A forwarder finds its slot by
 * the entry's own name and its missing-entry result by the entry's group, so each group used in
 * the list must exist in ModrunMissing.
 */
#include "ModrunBinding.h"

#include "OutsideLibraryBinding.h"

#include <cstddef>

namespace quon::templates::platform {
namespace {

enum ModrunSlot : std::size_t {
#define QUON_ENTRY(group, ret, name, params, args) name,
#include "ModrunEntries.def"
#undef QUON_ENTRY
    ModrunSlotCount
};

constexpr int kNotAvailable = -114;

// Missing-entry results by group; UNCHECKED entries get -114 (or null)
// rather than a call through a null slot.
enum ModrunMissing : int {
    NOT_AVAILABLE = kNotAvailable,
    ZERO = 0,
    UNCHECKED = kNotAvailable,
};

// Same list and order as ModrunSlot, so index i names slot i; a new list entry lands in both.
constexpr const char* kModrunEntryNames[] = {
#define QUON_ENTRY(group, ret, name, params, args) #name,
#include "ModrunEntries.def"
#undef QUON_ENTRY
};
std::atomic<void*> modrunSlots[ModrunSlotCount];
constinit OutsideLibraryBinding modrunBindingData("modrun", kModrunEntryNames, modrunSlots, HapLoadHapFileWithType);

inline OutsideLibraryBinding& modrunBinding() { return modrunBindingData; }

}  // namespace

int loadModrun() { return modrunBinding().load() ? 0 : -1; }
bool isModrunLoaded() { return modrunBinding().loaded(); }
unsigned modrunResolveCount() { return modrunBinding().resolveCount(); }

}  // namespace quon::templates::platform

using namespace quon::templates::platform;

#define QUON_ENTRY(group, ret, name, params, args) \
    QUON_DEFINE_FORWARDER(modrunBinding(), ModrunSlot::name, ModrunMissing::group, ret, name, params, args)
#include "ModrunEntries.def"
#undef QUON_ENTRY
