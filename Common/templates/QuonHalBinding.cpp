// Calls the entries themselves (QuonHalBinding.h).
#define QUON_HAL_RAW_ENTRIES
#include "QuonHalBinding.h"

#include "OutsideLibraryBinding.h"

#include <cstddef>

namespace quon::templates::platform {
namespace {

enum HalSlot : std::size_t {
#define QUON_ENTRY(group, ret, name, params, args) name,
#include "QuonHalEntries.def"
#undef QUON_ENTRY
    HalSlotCount
};

constexpr int kNotImplemented = -2130;

// Missing-entry results by group. Entries the callers rely on (UNCHECKED)
// get "not implemented" rather than a call through a null slot.
enum HalMissing : int {
    NOT_IMPLEMENTED = kNotImplemented,
    ZERO = 0,
    MINUS_ONE = -1,
    UNCHECKED = kNotImplemented,
};

// QHalReadFirmware and QHalTs4ReadSPI share one slot.
constexpr std::size_t slotOf(HalSlot slot) { return slot == QHalTs4ReadSPI ? QHalReadFirmware : slot; }

constexpr const char* kHalEntryNames[] = {
#define QUON_ENTRY(group, ret, name, params, args) #name,
#include "QuonHalEntries.def"
#undef QUON_ENTRY
};
constexpr OutsideLibraryBinding::Fallback kHalFallbacks[] = {{QHalReadFirmware, "QHalTs4ReadSPI"}};
std::atomic<void*> halSlots[HalSlotCount];

// Constant-initialised: ready before any static initialiser calls an entry.
constinit OutsideLibraryBinding halBindingData("quon_hal", kHalEntryNames, halSlots, QHalInitDevice, kHalFallbacks);

// Every forwarded call asks here, frame by frame in an acquisition loop.
inline OutsideLibraryBinding& halBinding() { return halBindingData; }

}  // namespace

int loadQuonHal() { return halBinding().load() ? 0 : kNotImplemented; }
bool isQuonHalLoaded() { return halBinding().loaded(); }
unsigned quonHalResolveCount() { return halBinding().resolveCount(); }

}  // namespace quon::templates::platform

using namespace quon::templates::platform;

#define QUON_ENTRY(group, ret, name, params, args) \
    QUON_DEFINE_FORWARDER(halBinding(), slotOf(HalSlot::name), HalMissing::group, ret, name, params, args)
#include "QuonHalEntries.def"
#undef QUON_ENTRY
