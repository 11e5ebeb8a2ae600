#pragma once
// The applet file a caller names in its buffer when it asks for the design
// or bitstream id of a file (system information 1202 and 1203). The buffer
// is the caller's memory with a stated size: the path is read within it.
#include <cstdint>
#include <cstring>
#include <string>

namespace quon::runtime {

enum class AppletFileKind { None, Library, Design };

struct AppletFileRequest {
    std::string path;
    AppletFileKind kind = AppletFileKind::None;
};

// The text in the first `size` bytes of the buffer, up to its terminating
// zero. A null buffer, or one whose text does not end within `size` bytes,
// names no file. The extension from the last '.' decides the kind, compared
// exactly: ".so" and ".dll" a library, ".hap" a design, anything else none.
inline AppletFileRequest appletFileRequest(const char* buffer, uint32_t size)
{
    AppletFileRequest request;
    const void* end = buffer ? std::memchr(buffer, '\0', size) : nullptr;
    if (!end)
        return request;
    request.path.assign(buffer, static_cast<const char*>(end));
    const size_t dot = request.path.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : request.path.substr(dot);
    if (extension == ".so" || extension == ".dll")
        request.kind = AppletFileKind::Library;
    else if (extension == ".hap")
        request.kind = AppletFileKind::Design;
    return request;
}

}  // namespace quon::runtime
