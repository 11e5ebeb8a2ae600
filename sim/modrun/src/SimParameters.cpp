// The parameter store of a loaded design, for the other stand-ins and tests.
#include "Control.h"
#include "ModrunCommon.h"
#include "TriggerLink.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace quon::sim::modrun;

namespace {

// A null name and an unknown one both give kInvalidParameter. That code is negative (-2070), so
// the ByName functions can pass on a result below 0 as the error itself.
int32_t indexOf(LoadedDesign& d, const char* fullName)
{
    if (!fullName)
        return kInvalidParameter;
    auto i = d.doc().findParameter(fullName);
    return i ? int32_t(*i) : kInvalidParameter;
}

// Valid are 0 up to one less than the number of parameters, so a design without parameters accepts
// none. The functions below cast the index to uint32_t only after this check.
bool validIndex(LoadedDesign& d, int32_t index)
{
    return index >= 0 && size_t(index) < d.doc().parameters.size();
}

// A test makes the reads of one parameter fail through the fault table:
// entry "QuonSimDesignGetParam#<index>", in a process started with
// QUON_SIM_DESIGN_READ_FAULTS=1. Only there: the table's block, opened by
// this library's first look, stays open to the process's end.
std::optional<int32_t> injectedReadFailure(int32_t index)
{
    // Read once, at the first call in the process: setting the variable later has no effect, and a
    // value other than exactly "1" leaves the switch off.
    static const bool asked = [] {
        const char* value = std::getenv("QUON_SIM_DESIGN_READ_FAULTS");
        return value && std::strcmp(value, "1") == 0;
    }();
    if (!asked)
        return std::nullopt;
    // The prefix has 22 characters and an int32_t at most 11 with its sign; with the closing zero
    // that makes 34, so 48 bytes hold every index uncut.
    char entry[48];
    std::snprintf(entry, sizeof entry, "QuonSimDesignGetParam#%d", index);
    return quon::sim::injectedFailure(entry, -1);
}

// A read or write of a design parameter reaches the board's registers: it
// is a call of the log and of the fault table like a HAL entry's.
std::optional<int32_t> enterParameterCall(const char* entry) { return quon::sim::enterCall(entry, -1); }

}  // namespace

extern "C" {

int32_t QuonSimDesignParamIndex(HapDesign* design, const char* fullName)
{
    return withDesign<int32_t>(design, kInvalidHandle, [&](LoadedDesign& d) { return indexOf(d, fullName); });
}

int32_t QuonSimDesignParamInfo(HapDesign* design, int32_t index, QuonSimParamInfo* info)
{
    return withDesign<int32_t>(design, kInvalidHandle, [&](LoadedDesign& d) -> int32_t {
        if (!validIndex(d, index) || !info)
            return kInvalidParameter;
        const ParameterDef& p = d.doc().parameters[size_t(index)];
        QuonSimParamInfo out{};
        // The pointer leads into the design's own document, not to a copy for the caller, so it
        // must not be freed or used after the design is gone.
        out.fullName = p.fullName.c_str();
        out.type = ParameterStore::typeCode(p.type);
        // Each flag excludes just the opposite access, so a parameter that is neither Read nor
        // Write gets both.
        out.flags = (p.access != Access::Write ? QUON_SIM_PARAM_READABLE : 0) |
                    (p.access != Access::Read ? QUON_SIM_PARAM_WRITABLE : 0) |
                    (p.min ? QUON_SIM_PARAM_HAS_MIN : 0) | (p.max ? QUON_SIM_PARAM_HAS_MAX : 0);
        // A missing limit gives 0 here. Only the HAS_MIN and HAS_MAX flags tell it from a real
        // limit of 0.
        out.minimum = p.min ? toDouble(*p.min) : 0;
        out.maximum = p.max ? toDouble(*p.max) : 0;
        *info = out;
        return kOk;
    });
}

int32_t QuonSimDesignSetParam(HapDesign* design, int32_t index, int32_t type, const void* value)
{
    return withDesign<int32_t>(design, kInvalidHandle, [&](LoadedDesign& d) -> int32_t {
        // The fault table comes before the index check, so an injected failure wins even for an
        // index that does not exist.
        if (const auto injected = enterParameterCall("QuonSimDesignSetParam"))
            return *injected;
        return validIndex(d, index) ? d.setParameter(uint32_t(index), type, value) : kInvalidParameter;
    });
}

// Unlike QuonSimDesignSetParam this skips enterParameterCall, so a status update by a test is not
// entered as a parameter call and cannot meet a fault meant for one.
int32_t QuonSimDesignUpdateParam(HapDesign* design, int32_t index, int32_t type, const void* value)
{
    return withDesign<int32_t>(design, kInvalidHandle, [&](LoadedDesign& d) -> int32_t {
        return validIndex(d, index) ? d.setParameter(uint32_t(index), type, value, true) : kInvalidParameter;
    });
}

int32_t QuonSimDesignGetParam(HapDesign* design, int32_t index, int32_t type, void* value, size_t size)
{
    return withDesign<int32_t>(design, kInvalidHandle, [&](LoadedDesign& d) -> int32_t {
        if (const auto injected = enterParameterCall("QuonSimDesignGetParam"))
            return *injected;
        if (!validIndex(d, index))
            return kInvalidParameter;
        if (const auto injected = injectedReadFailure(index))
            return *injected;
        // Must precede get(), which reads only the store: the other way round, a trigger status
        // would come back as it was before the refresh. Parameters outside the trigger module pass
        // through unchanged.
        refreshTrigger(d, uint32_t(index));
        return d.params().get(uint32_t(index), type, value, size);
    });
}

int32_t QuonSimDesignSetParamByName(HapDesign* design, const char* fullName, int32_t type, const void* value)
{
    return withDesign<int32_t>(design, kInvalidHandle, [&](LoadedDesign& d) -> int32_t {
        // The entry name is the one the index variant uses, so one fault entry covers both ways of
        // writing.
        if (const auto injected = enterParameterCall("QuonSimDesignSetParam"))
            return *injected;
        const int32_t i = indexOf(d, fullName);
        return i < 0 ? i : d.setParameter(uint32_t(i), type, value);
    });
}

int32_t QuonSimDesignGetParamByName(HapDesign* design, const char* fullName, int32_t type, void* value, size_t size)
{
    return withDesign<int32_t>(design, kInvalidHandle, [&](LoadedDesign& d) -> int32_t {
        if (const auto injected = enterParameterCall("QuonSimDesignGetParam"))
            return *injected;
        const int32_t i = indexOf(d, fullName);
        if (i < 0)
            return i;
        // The fault entry is keyed by index, so the name is resolved first. A fault set for one
        // parameter then hits reads by name and by index alike.
        if (const auto injected = injectedReadFailure(i))
            return *injected;
        refreshTrigger(d, uint32_t(i));
        return d.params().get(uint32_t(i), type, value, size);
    });
}

int32_t QuonSimDesignWrites(HapDesign* design, QuonSimParamWrite* out, size_t max)
{
    return withDesign<int32_t>(design, kInvalidHandle, [&](LoadedDesign& d) -> int32_t {
        const std::vector<QuonSimParamWrite> writes = d.writes();
        // Takes the last n entries and keeps their order: with 5 writes and max 2, entries 3 and 4
        // are copied and 2 is returned. A null `out` is accepted only when n is 0.
        const size_t n = std::min(max, writes.size());
        if (n && !out)
            return kInvalidParameter;
        std::copy_n(writes.end() - std::ptrdiff_t(n), n, out);
        return int32_t(n);
    });
}

int32_t QuonSimDesignClearWrites(HapDesign* design)
{
    return withDesign<int32_t>(design, kInvalidHandle, [&](LoadedDesign& d) -> int32_t {
        d.clearWrites();
        return kOk;
    });
}

int32_t QuonSimDesignHasItem(HapDesign* design, uint32_t itemId)
{
    return withDesign<int32_t>(design, kInvalidHandle, [&](LoadedDesign& d) { return d.item(itemId) ? 1 : 0; });
}

}  // extern "C"
