/*
 * Turns numeric property ids into fields of one applet record. Each reader answers an unknown id
 * with nullopt, so a caller can tell "no such property" from a property whose value is 0 or null.
 */
#include "discovery/AppletRecord.h"

namespace quon::runtime {

// A path ending in a separator gives an empty name: "a/b.so" gives "b.so", "a/" gives "".
std::string fileNamePart(const std::string& path)
{
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::optional<int64_t> appletIntProperty(const AppletRecord& r, int32_t id)
{
    switch (id) {
    case 0: return static_cast<int64_t>(r.flags);
    case 1: return static_cast<int64_t>(r.capabilities);
    case 2: return r.partition;
    case 3: return r.dmaChannels;
    case 4: return r.portCount;
    case 7: return r.fixedMajor;
    case 8: return r.fixedMinor;
    case 9: return r.iconSize;
    case 10: return r.linkAggregation;
    case 11: return r.designVersion;
    case 12: return r.designRevision;
    case 13: return r.count810;
    case 14: return static_cast<int64_t>(r.needsFixedVersion);
    default: return std::nullopt;
    }
}

// Hands out pointers into the record's own strings, so changing or destroying the record
// invalidates them.
std::optional<const char*> appletStringProperty(const AppletRecord& r, int32_t id)
{
    switch (id) {
    case 0: return r.designId.c_str();
    case 1: return r.bitstreamId.c_str();
    case 3: return r.baseName.c_str();
    case 4: return r.description.c_str();
    case 5: return r.category.c_str();
    case 6: return r.path.c_str();
    // Without an icon the optional still holds a value, a null pointer. The bytes carry no
    // terminating zero.
    case 7: return r.icon ? r.icon->data() : nullptr;
    case 8: return r.platforms.c_str();
    case 9: return r.tags.c_str();
    case 10: return r.version.c_str();
    case 11: {
        // Points into the path: the part after its last separator.
        const std::size_t cut = r.path.find_last_of("/\\");
        return r.path.c_str() + (cut == std::string::npos ? 0 : cut + 1);
    }
    case 12: return r.requiredRuntimeVersion.c_str();
    default: return std::nullopt;
    }
}

}  // namespace quon::runtime
