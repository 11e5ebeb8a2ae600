/*
 * Expands one entry list three times, into slot numbers, symbol names and forwarding functions, so
 * the three keep the same order. A forwarder asks the binding for its slot's pointer, casts it to
 * the entry's own signature and passes the arguments on. The binding and its slots are static
 * objects that the forwarders share with the load and status functions.
 */
#include "QuonHwBinding.h"

#include "OutsideLibraryBinding.h"

#include <cstddef>

namespace quon::templates::platform {
namespace {

enum HwSlot : std::size_t {
#define QUON_ENTRY(group, ret, name, params, args) name,
#include "QuonHwEntries.def"
#undef QUON_ENTRY
    // Follows the last entry, so it equals the number of slots: three entries would take 0 to 2
    // and make this 3.
    HwSlotCount
};

constexpr int kInvalidHandle = -6;
constexpr int kNotImplemented = -2130;

constexpr const char* kHwEntryNames[] = {
#define QUON_ENTRY(group, ret, name, params, args) #name,
#include "QuonHwEntries.def"
#undef QUON_ENTRY
};
std::atomic<void*> hwSlots[HwSlotCount];
// constinit rejects an initialiser that would have to run at start-up, so a static constructor
// elsewhere can already call an entry.
constinit OutsideLibraryBinding hwBindingData("quon_hw", kHwEntryNames, hwSlots, QuonRegisterRead);

inline OutsideLibraryBinding& hwBinding() { return hwBindingData; }

}  // namespace

// A failed load is -101 here, whereas a forwarder reports it as -2130.
int loadQuonHw() { return hwBinding().load() ? 0 : -101; }
bool isQuonHwLoaded() { return hwBinding().loaded(); }
unsigned quonHwResolveCount() { return hwBinding().resolveCount(); }

}  // namespace quon::templates::platform

using namespace quon::templates::platform;

// Every entry takes the device first: a null device is refused before the
// library is called; a missing entry is "not implemented".
#define QUON_ENTRY(group, ret, name, params, args)                                      \
    extern "C" __attribute__((visibility("hidden"))) ret name params                   \
    {                                                                                   \
        using Entry = ret(*) params;                                                    \
        auto entry = reinterpret_cast<Entry>(hwBinding().entry(HwSlot::name));          \
        if (!device)                                                                    \
            return kInvalidHandle;                                                      \
        if (!entry)                                                                     \
            return kNotImplemented;                                                     \
        return entry args;                                                              \
    }
#include "QuonHwEntries.def"
#undef QUON_ENTRY
