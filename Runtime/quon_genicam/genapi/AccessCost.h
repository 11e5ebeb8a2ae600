#pragma once
// What a caller's check of a node's access and a listing of a category's
// features make the engine do, counted once at loading.
#include "ValueLinks.h"

#include <cstdint>
#include <vector>

namespace GenApi::engine {

// By node index: the node reads one check of the node's access takes (is it
// implemented, available, locked), given what each node's value reads.
std::vector<uint64_t> AccessReads(const ValueLinks& links, const std::vector<uint64_t>& valueReads);

// By node index: the features a category lists, each pFeature link counted;
// 0 for the other nodes.
std::vector<uint64_t> ListingSizes(const ValueLinks& links);

}  // namespace GenApi::engine
