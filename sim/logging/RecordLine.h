#pragma once
// One record as one line of text: "<UTC time> <logger name> <level> <text>".
// Control characters in the text are escaped so that a record can neither
// break the one-line form nor send terminal control sequences.
#include <cstdint>
#include <string>
#include <string_view>

namespace quon::sim::logging {

int64_t wallClockMicros();

// timeMicros: microseconds since 1970 (UTC).
std::string formatRecordLine(int64_t timeMicros, std::string_view loggerName, int32_t level, std::string_view text);

}  // namespace quon::sim::logging
