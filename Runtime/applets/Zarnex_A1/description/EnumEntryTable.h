#pragma once
// The applet's constant table of enumeration entries. Every enumeration
// parameter owns a contiguous run of rows; its description copies the run and
// its set handler accepts exactly the run's values.
#include <cstdint>
#include <span>

namespace quon::applet::zarnex {

struct EnumEntryRow {
    const char* displayName;  // never null
    int32_t value;
    const char* symbol;       // never null
    const char* description;  // null on the two debug write-flag rows
    const char* toolTip;      // "" on every row but those two
    const char* featureName;  // GenICam naming style
};

// A parameter's rows: entry i is row first + i.
struct EnumEntryRun {
    uint16_t first = 0;
    uint16_t count = 0;
};

std::span<const EnumEntryRow> enumEntryRows();
std::span<const EnumEntryRow> enumEntryRows(EnumEntryRun run);
bool enumRunHolds(EnumEntryRun run, int32_t value);

}  // namespace quon::applet::zarnex
