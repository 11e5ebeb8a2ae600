#pragma once
// The design's debug entries: points of its image pipeline where images can
// be injected or watched, listed by the design itself.
#include "DesignTexts.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarnex {

struct DebugEntry {
    int32_t kind = 0;  // 0 "Inject", 1 "InjectMonitor"
    std::string name;  // display name
    std::string path;  // stem of the entry's design parameters
};

inline constexpr std::size_t debugEntryCapacity = 16;

// The entries the design lists; false when a text is missing or breaks its
// form (entries is then left empty).
bool readDebugEntries(const DesignTextSource& text, std::vector<DebugEntry>& entries);

}  // namespace zarnex
