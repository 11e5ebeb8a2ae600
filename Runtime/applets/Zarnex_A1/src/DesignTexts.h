#pragma once
// Texts and ids of design parameters read by path, as the start-up probe and
// the debug parameters use them. The readers of the design's descriptions
// take these through callbacks, so they work the same on the runtime and on
// a table of texts (tests, fuzzing).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zarnex {

class ZuOmWrapperImpl;

// The text of a design parameter by path; nothing when it cannot be read.
using DesignTextSource = std::function<std::optional<std::string>(const std::string& path)>;
// The design-parameter id of a path (the lookup's own failure value when absent).
using DesignIdLookup = std::function<int32_t(const std::string& path)>;

// A whole decimal number of at most nine digits (no sign, nothing else), or nothing.
std::optional<int32_t> parseCount(const std::string& text);

// The runtime-backed sources of an applet object. Texts are taken as strings
// the runtime hands out, so their length never depends on a buffer of ours.
// refusal, when given, gets the runtime's code of a read it refused (else
// ZU_ERR_INTERNAL_2: no such text).
std::optional<std::string> readDesignText(const ZuOmWrapperImpl& applet, int32_t id, int32_t* refusal = nullptr);
// refused, when given, keeps the code of the first read the runtime refused:
// a text that could not be read is not a text the design lacks.
DesignTextSource designTexts(const ZuOmWrapperImpl& applet, int32_t* refused = nullptr);
DesignIdLookup designIds(const ZuOmWrapperImpl& applet);

}  // namespace zarnex
