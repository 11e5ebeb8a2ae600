#pragma once
// Where design files are found and how they are read: files named with a
// path are taken as given; bare names are looked up in the installation's
// "Hardware Applets" folders; firmware designs in its "firmware" folder.
#include "DesignParser.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quon::sim::modrun {

// Reads and parses a design file; refuses files above kMaxDocumentBytes
// without reading them.
ParseResult readDesignFile(const std::string& path);

// The file a name stands for. A name with a folder is used as given ('\'
// read as '/'); a bare name (".hap" added when it has no extension) is looked
// for in every "<install>/Hardware Applets/<board folder>/", in name order,
// preferring a design that has a configuration for `boardType` (0: any).
std::optional<std::string> resolveDesignPath(const std::string& name, int32_t boardType);
// Where resolveDesignPath looked for a name it did not find (for the error text).
std::string designSearchPlaces(const std::string& name);

// The firmware or bootstrap design under "<install>/firmware/" whose firmware
// version is major.minor, in path order.
std::optional<std::string> findFirmwareDesign(uint32_t major, uint32_t minor);

// "<install>/<relative>", or nothing when the installation is not known.
std::optional<std::string> installPath(const std::string& relative);

}  // namespace quon::sim::modrun
