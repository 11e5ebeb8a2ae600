#pragma once
// The board property "XmlFile" of every link type: the location text of the
// camera's description file, copied into the caller's value area, which
// holds QGC_XMLFILE_BYTES bytes (genicam.h).
#include <genicam.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace quon::genicam {

inline constexpr size_t kXmlFileBytes = QGC_XMLFILE_BYTES;

// The text is cut at the area's end and followed by a zero wherever the area
// has room for one, so that a caller who prints it stays inside the area.
inline void CopyXmlFileText(void* area, std::string_view text)
{
    const size_t n = std::min(text.size(), kXmlFileBytes);
    std::memcpy(area, text.data(), n);
    if (n < kXmlFileBytes)
        static_cast<char*>(area)[n] = '\0';
}

}  // namespace quon::genicam
