#pragma once
// The longest camera description the library takes, from any link, file or
// archive: a camera's is a few MB. Every reader of one stops here, and the
// node map refuses a longer one whatever path it came by.
#include <cstdint>

namespace GenApi {

inline constexpr uint32_t kMostDescriptionBytes = uint32_t{64} << 20;

}  // namespace GenApi
