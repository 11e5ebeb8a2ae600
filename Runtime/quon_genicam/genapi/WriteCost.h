#pragma once
// What a write costs the engine besides the value it reads. A write passes
// the value down its node's pValue chain, and with range checks on, each
// level works out its range first: its pMin and pMax, or, for an end it
// has none of, that end of the node its value goes to (a converter works
// out both ends of the range below for each end of its own). Before the
// write the node map reads the head's increment and minimum again to check
// the step, and what decides whether the head may be written. Measured from
// the engine (EngineWriteWeightsTest).
#include "ValueLinks.h"

#include <cstdint>
#include <vector>

namespace GenApi::engine {

// By node index: the node reads of one write of the node, saturated; 0 for
// a node that cannot be written through. valueReads: by node index, the
// node reads of its value (ReadCost::reads). Only without a circle.
std::vector<uint64_t> WriteReads(const ValueLinks& links, const std::vector<uint64_t>& valueReads);

}  // namespace GenApi::engine
