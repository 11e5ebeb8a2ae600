// Registers and event sources of a loaded design, in the forms of the Hap
// entries (by index from 0) and of the applet library's modrun entries.
#include "ModrunCommon.h"

using namespace quon::sim::modrun;

namespace {

// Index is the position in the document's list, not the register's number. The result points into
// that list and is null when out of range.
const RegisterDef* registerAt(const LoadedDesign& d, int index)
{
    const auto& regs = d.doc().registers;
    return index >= 0 && size_t(index) < regs.size() ? &regs[size_t(index)] : nullptr;
}

// Shared by HapGetEvent and modrunEventByIndex, so both forms count events from 0. The record
// stays the design's own and is not copied for the caller. As the function is noexcept, an
// exception leaving it would end the program.
const HapEventRecord* eventAt(HapDesign* design, int index) noexcept
{
    return withDesign<const HapEventRecord*>(design, nullptr, [&](LoadedDesign& d) -> const HapEventRecord* {
        const auto& events = d.events();
        return index >= 0 && size_t(index) < events.size() ? &events[size_t(index)] : nullptr;
    });
}

}  // namespace

extern "C" {

int HapGetNrOfRegister(HapDesign* design)
{
    return withDesign<int>(design, kInvalidHandle, [](LoadedDesign& d) { return int(d.doc().registers.size()); });
}

int HapGetRegisterByName(HapDesign* design, const char* name)
{
    // Gives the register's number, not its position in the list. An unknown or null name gives 0
    // rather than kNotFound, so callers must test for 0.
    return withDesign<int>(design, 0, [&](LoadedDesign& d) {
        const RegisterDef* r = name ? d.doc().findRegister(name) : nullptr;
        return r ? int(r->number) : 0;
    });
}

int HapGetRegisterAddress(HapDesign* design, int index)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        const RegisterDef* r = registerAt(d, index);
        // The same number that HapGetRegisterByName finds by name, but a failed lookup gives
        // kNotFound here.
        return r ? int(r->number) : kNotFound;
    });
}

const char* HapGetRegisterName(HapDesign* design, int index)
{
    return withDesign<const char*>(design, nullptr, [&](LoadedDesign& d) -> const char* {
        const RegisterDef* r = registerAt(d, index);
        return r ? r->name.c_str() : nullptr;
    });
}

int HapGetRegisterDirection(HapDesign* design, int index)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        const RegisterDef* r = registerAt(d, index);
        return r ? int(r->direction) : kNotFound;
    });
}

int HapGetRegisterBitRange(HapDesign* design, int index)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        const RegisterDef* r = registerAt(d, index);
        // One bit count, not a pair of bounds.
        return r ? int(r->width) : kNotFound;
    });
}

int HapGetRegisterBitPos(HapDesign* design, int index)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        const RegisterDef* r = registerAt(d, index);
        return r ? int(r->bitPos) : kNotFound;
    });
}

int64_t HapGetRegisterInitValue(HapDesign* design, int index)
{
    return withDesign<int64_t>(design, kInvalidHandle, [&](LoadedDesign& d) -> int64_t {
        const RegisterDef* r = registerAt(d, index);
        return r ? int64_t(r->initialValue) : kNotFound;
    });
}

const HapEventRecord* HapGetEvent(HapDesign* design, int index)
{
    return eventAt(design, index);
}

int modrunRegisterCount(HapDesign* design)
{
    return HapGetNrOfRegister(design);
}

// n = 1 names the register at index 0. Values below 1 are refused before the subtraction, which
// also keeps the smallest int from overflowing.
const char* modrunRegisterName(HapDesign* design, int n)
{
    // Counted from 1 in this form.
    return n >= 1 ? HapGetRegisterName(design, n - 1) : nullptr;
}

int modrunRegisterIndexByName(HapDesign* design, const char* name)
{
    // The result is a register number, to be passed to modrunRegisterWidth. It is not a position
    // that modrunRegisterName would take.
    return HapGetRegisterByName(design, name);
}

int modrunRegisterWidth(HapDesign* design, int address)
{
    return withDesign<int>(design, kInvalidHandle, [&](LoadedDesign& d) {
        // Looks up by number, unlike the Hap entry, which takes a position. The sign is tested
        // before the cast because -1 would otherwise search for register 4294967295.
        const RegisterDef* r = address > 0 ? d.doc().findRegisterByNumber(uint32_t(address)) : nullptr;
        return r ? int(r->width) : kNotFound;
    });
}

const HapEventRecord* modrunEventByIndex(HapDesign* design, int index)
{
    return eventAt(design, index);
}

}  // extern "C"
