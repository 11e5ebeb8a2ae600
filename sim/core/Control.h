// Failure injection and the call log, kept in one shared block for every
// board and process of the runtime folder.
#pragma once

#include <cstdint>
#include <optional>

namespace quon::sim {

// Logs a call of an entry and tells whether a failure is injected for it:
// the code to return instead of doing the call.
std::optional<int32_t> enterCall(const char* entry, int32_t board);
// Whether a failure is injected for an entry that is not logged (a read of
// one design parameter, far too frequent for the log).
std::optional<int32_t> injectedFailure(const char* entry, int32_t board);

}  // namespace quon::sim
