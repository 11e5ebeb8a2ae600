// Placeholder frame for exports whose work is not in this library yet: each
// writes its trace and answers -2000 ("Not implemented").
#pragma once

#include "ApiFrame.h"

#include <locale>
#include <sstream>
#include <string>

namespace quon::genicam::api::pending {

enum : int32_t { kNotImplemented = -2000 };

inline std::string text(const char* value) { return value ? value : "(null)"; }

inline std::string number(double value)
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    return stream.str();
}

inline std::string feature(const char* name) { return "Feature: " + text(name); }

}  // namespace quon::genicam::api::pending

#define QGC_PENDING(name, arguments, ...)                                                                      \
    QGC_TRACE(name, [&] { return arguments; } __VA_OPT__(, [&] { return __VA_ARGS__; }));                   \
    return trace.result(quon::genicam::api::pending::kNotImplemented)
