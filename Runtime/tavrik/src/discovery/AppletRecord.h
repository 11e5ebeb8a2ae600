#pragma once
// The description of one applet (an applet library, a hardware-applet file or
// a flash partition of the board) as applet discovery finds it, and the
// property tables through which applications read it.
//
// A record is a plain value: copying it copies every field (the icon too).
// Texts handed out by the property readers point into the record and stay
// valid as long as the record is not changed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quon::runtime {

// Bits of AppletRecord::flags.
namespace appletflags {
inline constexpr uint64_t Read = 0x1;               // the file's information was read
inline constexpr uint64_t RunsOnPlatform = 0x2;     // the design runs on this platform
inline constexpr uint64_t Installed = 0x4;          // an installed file, found by a scan
inline constexpr uint64_t Active = 0x8;             // the design running on the board now
inline constexpr uint64_t Usable = 0x10;            // can be used on the board now
inline constexpr uint64_t ColdBoot = 0x20;          // belongs to the cold-boot partition
inline constexpr uint64_t LoadFromFile = 0x40;      // has to be loaded from its file
inline constexpr uint64_t InPartition = 0x80;       // stored in a partition of the board
inline constexpr uint64_t RuntimeFits = 0x100;      // the runtime satisfies the required version
inline constexpr uint64_t FixedVersionFits = 0x200; // the board's fixed version satisfies the design
// What a cached record forgets: everything that depends on the board scanned.
inline constexpr uint64_t BoardDependent =
    Installed | Active | Usable | ColdBoot | LoadFromFile | InPartition | FixedVersionFits;
}  // namespace appletflags

// Bits of AppletRecord::capabilities.
namespace appletcaps {
inline constexpr uint64_t Colour = 0x1;
inline constexpr uint64_t AreaScan = 0x2;
inline constexpr uint64_t Plain = 0x10;
inline constexpr uint64_t Info0C00 = 0x20;
inline constexpr uint64_t Info0D00 = 0x40;
inline constexpr uint64_t HardwareAppletFile = 0x100;
inline constexpr uint64_t Info0A00 = 0x200;
inline constexpr uint64_t Info0410 = 0x400;
inline constexpr uint64_t Blob = 0x800;
inline constexpr uint64_t Acquisition = 0x1000;
inline constexpr uint64_t Generic = 0x10000;
// Set on every record read from a file.
inline constexpr uint64_t ReadFromFile = 0xFFFFFFFF80000000ull;
}  // namespace appletcaps

struct AppletRecord {
    std::string designId;
    std::string bitstreamId;
    std::string displayName;
    std::string baseName;
    std::string path;
    std::string description;
    std::string category = "Other";
    std::string requiredRuntimeVersion;
    uint64_t capabilities = 0;
    std::string version = "n/a";
    int32_t designVersion = 0;
    int32_t designRevision = 0;
    int32_t count810 = 0;
    int32_t dmaChannels = 1;
    int32_t portCount = 1;
    uint8_t needsFixedVersion = 0;
    int32_t fixedMajor = 0;
    int32_t fixedMinor = 0;
    std::string platforms;
    std::string tags;
    std::optional<std::vector<char>> icon;  // the applet's icon, when it has one
    int32_t iconSize = 0;
    int32_t linkAggregation = 1;
    uint64_t flags = 0;
    int32_t partition = -1;
    int64_t fileTime = 0;   // modification time in nanoseconds since the epoch
    uint32_t fileSize = 0;  // size in bytes (low 32 bits)

    bool isHardwareAppletFile() const { return (capabilities & appletcaps::HardwareAppletFile) != 0; }
};

// The file name part of a path: after its last '/' or '\' (all of it when it
// has neither).
std::string fileNamePart(const std::string& path);

// Integer property by id; nullopt for an id that is not a property.
std::optional<int64_t> appletIntProperty(const AppletRecord& record, int32_t id);
// Text property by id (id 7: the icon bytes, null without icon); nullopt for
// an id that is not a property.
std::optional<const char*> appletStringProperty(const AppletRecord& record, int32_t id);

}  // namespace quon::runtime
