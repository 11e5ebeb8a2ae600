// The GenICam description a simulated camera carries in its memory.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quon::sim::cxp {

struct Description {
    std::string name;  // file name in the manifest URL
    std::string xml;
    std::array<uint32_t, 3> version{1, 0, 0};
    std::string zipName() const;
};

// The description from a file, or the built-in one for an empty path (or a
// file that cannot be read, which the simulator reports on standard error).
Description loadDescription(const std::string& path);

// A zip archive whose only entry is the description, deflated.
std::string zipDescription(const std::string& name, const std::string& xml);

}  // namespace quon::sim::cxp
