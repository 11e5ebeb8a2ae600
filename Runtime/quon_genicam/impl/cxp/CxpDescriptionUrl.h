#pragma once
// Where a CoaXPress camera keeps its description, as its manifest entry
// names it: "Local:" file name ";" start address ";" length, both numbers in
// plain hexadecimal (no prefix, at most eight digits), optionally followed by
// a query such as "?SchemaVersion=1.1.0". The scheme's letter case carries no
// meaning ("local:" is as good). The text comes from the camera.
#include <cstdint>
#include <string>

namespace quon::genicam {

// True with start and length when the text has that form; other locations
// than the camera's own memory are not supported.
bool ParseDescriptionUrl(const std::string& url, uint32_t& start, uint32_t& length);

}  // namespace quon::genicam
