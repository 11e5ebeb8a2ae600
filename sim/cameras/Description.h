// The GenICam description a simulated camera carries in its memory, plain
// and as a zip archive.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quon::sim::cxp {

struct Description {
    std::string name;  // file name in the manifest URL
    std::string xml;
    std::string zip;   // an archive whose only entry is xml
    std::array<uint32_t, 3> version{1, 0, 0};
    std::string zipName() const;
};

// The description from a file, or the built-in one for an empty path (or a
// file that can no longer be read, which the simulator reports on standard
// error; the board file is refused when its description cannot be read).
// The built-in description comes deflated (packed when the simulator is
// built); a file's description is deflated here, by the stand-ins' own code.
Description loadDescription(const std::string& path);

// What a camera holds of a description in room bytes of its memory, in the
// order the board description asks for (zipped first or plain first), each
// form where it still fits (the zipped form alone where the plain one does
// not), each at a 16-byte boundary.
struct StoredForm {
    const std::string* bytes;
    std::string name;
    size_t offset;
};
std::vector<StoredForm> storedForms(const Description& d, bool zippedFirst, size_t room);

// Why a simulated camera cannot carry the description file at path: it
// cannot be read, holds nothing, or neither form fits the camera's
// description memory (with the sizes and the limit); empty when it can.
std::string descriptionProblem(const std::string& path);

// A zip archive of one entry: its name, its bytes as the archive holds them
// (method 0 stored, 8 deflated), its length and CRC-32 unpacked.
std::string zipArchive(const std::string& name, const std::string& packed, uint16_t method, uint32_t length,
                       uint32_t crc);

}  // namespace quon::sim::cxp
