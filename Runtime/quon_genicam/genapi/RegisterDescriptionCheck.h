#pragma once
// A camera's description is outside input. The engine builds its document
// from whatever its XML reader hands it and asserts (GLib criticals, broken
// references) on text that is not well-formed, so only a well-formed
// register description reaches it.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace GenApi::engine {

// A node's name and the name of a node whose value it reads.
using NamedRead = std::pair<std::string, std::string>;

// Throws GenICam::RuntimeException unless xml is well-formed XML whose root
// element is RegisterDescription. Answers the reads that the engine keeps
// where none of its accessors show them: the pOffset of a node's pIndex.
std::vector<NamedRead> RequireRegisterDescription(const char* xml, size_t length);

}  // namespace GenApi::engine
