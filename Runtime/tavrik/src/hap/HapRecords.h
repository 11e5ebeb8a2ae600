#pragma once
// Records of the board-level opening steps (design-tool runtime load,
// reconfiguration, RAM calibration, NUMA placement) on the library logger.
// Each step gets the caller's context text through a callable, evaluated only
// when a record is written.
#include <cstdint>
#include <functional>
#include <string>

namespace quon::runtime::hap {

// Yields the calling export's argument text (",board-index=0,..." etc.).
using TraceContext = std::function<std::string()>;

// "thread-id=<id><context>,error=<code>|<text>" at level 5.
void writeFailureRecord(const TraceContext& context, int32_t code, const std::string& text) noexcept;
// "thread-id=<id><context>|<text>" at the given level.
void writeStepRecord(int level, const TraceContext& context, const std::string& text) noexcept;
// The trace-record form: "source-file=..,source-line=..,thread-id=..<context>|<text>".
void writeSourceRecord(int level, const char* file, int line, const TraceContext& context,
                       const std::string& text) noexcept;

}  // namespace quon::runtime::hap
