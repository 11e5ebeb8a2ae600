#pragma once
// A camera's description is outside input. The engine builds its document
// from whatever its XML reader hands it and asserts (GLib criticals, broken
// references) on text that is not well-formed, so only a well-formed
// register description reaches it.
#include "ValueLinks.h"

#include <cstddef>

namespace GenApi::engine {

// The longest name a node may have or a link may give. The engine hashes the
// name at every link it follows, so names of any length make every read as
// slow as they are long; cameras' names are under a hundred bytes.
constexpr size_t kLongestName = 1024;

// Throws GenICam::RuntimeException unless xml is well-formed XML whose root
// element is RegisterDescription, and GenICam::InvalidArgumentException when
// a node's name or a link's text is longer than kLongestName. Answers what the engine keeps where none of
// its accessors show it (the pOffset of a node's pIndex) and the elements it
// does not build.
UnseenInDocument RequireRegisterDescription(const char* xml, size_t length);

}  // namespace GenApi::engine
