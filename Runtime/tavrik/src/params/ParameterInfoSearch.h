#pragma once
// Searches of a parameter-information tree and the value type of a node.
//
// A tree is walked depth first: a category's children in array order, each
// child searched completely (with the chain that hangs on it) before the next
// one, then the node's `next` chain. Categories never match; a parameter
// without a name never matches a name. Thread guarantees: read only.
#include <quon_parameter_info.h>

#include <cstdint>
#include <string>

namespace quon::runtime {

// The first parameter node with the id, or null (null node: null).
const ParameterInfoNode* findParameterInfoById(const ParameterInfoNode* node, int32_t id);
// The first parameter node whose name equals the text exactly, or null.
const ParameterInfoNode* findParameterInfoByName(const ParameterInfoNode* node, const char* name);

// The API value type (ZU_PARAM_TYPE_ code) of a node kind; 0 for a kind
// without one, with "Parameter type is invalid" stored in *message.
int32_t mapInfoTypeToParamType(uint32_t kind, std::string* message = nullptr);

}  // namespace quon::runtime
