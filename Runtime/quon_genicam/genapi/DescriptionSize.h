#pragma once
// The longest camera description the library takes, from any link, file or
// archive: a camera's is a few MB. Every reader of one stops here, and the
// node map refuses a longer one whatever path it came by.
#include <cstddef>
#include <cstdint>
#include <string>

namespace GenApi {

inline constexpr uint32_t kMostDescriptionBytes = uint32_t{64} << 20;

// A description as a camera's memory, an archive or a file holds it: the
// zero bytes that pad it to the end are dropped. A zero byte with text after
// it stays, and the node map refuses the description with a record of where
// it stands: cutting there would drop the rest unseen.
inline std::string DescriptionText(const char* bytes, size_t size)
{
    while (size > 0 && bytes[size - 1] == '\0')
        --size;
    return std::string(bytes, size);
}

}  // namespace GenApi
