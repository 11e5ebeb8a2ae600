// Reads the design's list of debug entries.
#include "DebugEntries.h"

namespace zarnex {

// Accepts digits only, so a sign, a space or an empty string yields nothing. "12" goes 0, 1, 12.
std::optional<int32_t> parseCount(const std::string& text)
{
    // Nine digits at most keep the multiplication below from overflowing: 999999999 fits in
    // int32_t, while ten digits could reach 9999999999.
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    int32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool readDebugEntries(const DesignTextSource& text, std::vector<DebugEntry>& entries)
{
    entries.clear();
    const std::string prefix = "Device1_Process0_Debug_";
    const auto countText = text(prefix + "Entries");
    // The whole number counts (ten entries and more have two digits).
    const auto count = countText ? parseCount(*countText) : std::nullopt;
    // parseCount never returns a negative number, so the cast keeps the value. A count of 16
    // passes and 17 is refused; 0 succeeds with an empty list.
    if (!count || static_cast<std::size_t>(*count) > debugEntryCapacity)
        return false;
    // Collected apart from the caller's vector, so a bad entry midway leaves entries empty instead
    // of half filled.
    std::vector<DebugEntry> read;
    for (int32_t i = 0; i < *count; ++i) {
        const std::string n = std::to_string(i);
        const auto name = text(prefix + "Name" + n);
        const auto type = text(prefix + "Type" + n);
        const auto path = text(prefix + "Path" + n);
        if (!name || !type || !path || path->empty())
            return false;
        DebugEntry entry;
        if (*type == "Inject")
            entry.kind = 0;
        else if (*type == "InjectMonitor")
            entry.kind = 1;
        else
            return false;
        entry.name = *name;
        entry.path = *path;
        read.push_back(std::move(entry));
    }
    entries = std::move(read);
    return true;
}

}  // namespace zarnex
