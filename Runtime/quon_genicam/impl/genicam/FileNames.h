#pragma once
// File names that applications hand to the file exports.
#include <string>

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

}  // namespace quon::genicam::api
