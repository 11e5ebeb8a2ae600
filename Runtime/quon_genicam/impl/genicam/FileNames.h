#pragma once
// File names that applications hand to the file exports.
#include "FileOpen.h"
#include "ReadBounds.h"

#include <cstdint>
#include <string>
#include <unistd.h>

namespace quon::genicam::api {

// Not null and not empty.
inline bool validFileName(const char* name) { return name && *name; }

// The name as this system opens it: applications written for the boards'
// other platform separate folders with '\'.
inline std::string callerPath(const char* name)
{
    std::string path = name ? name : "";
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// The code of every load for a name that holds no plain file (a pipe, a
// device, a folder, a socket, a /proc file), as for a file that does not open.
constexpr int32_t kNotPlainFile = -1003;

// "<path> is a pipe, not a file" when the name holds no plain file to read,
// looked at without waiting; empty for a plain file or a name that does not
// open (which the load then reports as it does).
inline std::string notPlainFileWords(const std::string& path, const quon::templates::platform::ReadBound& bound)
{
    namespace platform = quon::templates::platform;
    platform::NotPlain kind{};
    if (const int fd = platform::openPlainFile(path.c_str(), bound, &kind); fd >= 0)
        ::close(fd);
    return kind == platform::NotPlain::none ? std::string() : platform::refusedFileText(path, kind);
}

}  // namespace quon::genicam::api
