// Deflate without a compression library: the stand-ins load none (a library
// loaded and unloaded with them upsets LeakSanitizer's view of thread-local
// storage), yet a simulated camera keeps a large description zipped, as a
// real one does.
#pragma once

#include <string>

namespace quon::sim::cxp {

// The raw deflate stream of data: one block with the fixed codes, repeats
// found through a hash of three bytes. A description's XML shrinks to a fifth
// or less.
std::string deflateFixed(const std::string& data);

}  // namespace quon::sim::cxp
