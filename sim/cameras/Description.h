// The GenICam description a simulated camera carries in its memory, plain
// and as a zip archive.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quon::sim::cxp {

struct Description {
    std::string name;  // file name in the manifest URL
    std::string xml;
    std::string zip;   // an archive whose only entry is xml
    std::array<uint32_t, 3> version{1, 0, 0};
    std::string zipName() const;
};

// The description from a file, or the built-in one for an empty path (or a
// file that cannot be read, which the simulator reports on standard error).
// The built-in description comes deflated (packed when the simulator is
// built); a file's description is stored in its archive without compression,
// so that the stand-ins need no compression library at run time.
Description loadDescription(const std::string& path);

// A zip archive of one entry: its name, its bytes as the archive holds them
// (method 0 stored, 8 deflated), its length and CRC-32 unpacked.
std::string zipArchive(const std::string& name, const std::string& packed, uint16_t method, uint32_t length,
                       uint32_t crc);

}  // namespace quon::sim::cxp
