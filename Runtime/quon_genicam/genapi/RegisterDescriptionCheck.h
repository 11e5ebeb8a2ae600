#pragma once
// A camera's description is outside input. The engine builds its document
// from whatever its XML reader hands it and asserts (GLib criticals, broken
// references) on text that is not well-formed, so only a well-formed
// register description reaches it.
#include "ValueLinks.h"

#include <cstddef>

namespace GenApi::engine {

// Throws GenICam::RuntimeException unless xml is well-formed XML whose root
// element is RegisterDescription. Answers what the engine keeps where none of
// its accessors show it (the pOffset of a node's pIndex) and the elements it
// does not build.
UnseenInDocument RequireRegisterDescription(const char* xml, size_t length);

}  // namespace GenApi::engine
