#pragma once
// The runtime's own 22 parameters, described in the layout of an applet's
// parameter-information nodes (kind, names, access, limits). Every lookup
// asks the applet's tree first and this table second.
//
// Thread guarantees: the table is built once, before its first use, by the
// thread-safe initialisation of a function-local static, and never changes.
#include <quon_parameter_info.h>

#include <cstddef>
#include <cstdint>

namespace quon::runtime {

inline constexpr std::size_t runtimeParameterCount = 22;

// The rows in table order.
const ParameterInfoNode* runtimeParameterTable();

// The row with the id, or null.
const ParameterInfoNode* findRuntimeParameterById(int32_t id);
// The row whose ZU_ name equals the text exactly (case-sensitive), or null.
const ParameterInfoNode* findRuntimeParameterByName(const char* name);

}  // namespace quon::runtime
