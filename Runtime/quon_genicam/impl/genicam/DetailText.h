#pragma once
// Pieces of the detail texts that the exports' entering records carry: the
// caller's texts and values as the trace writes them.
#include <locale>
#include <sstream>
#include <string>

namespace quon::genicam::api {

// A caller's text; a missing one is written "(null)".
inline std::string text(const char* value) { return value ? value : "(null)"; }

// A floating-point value in the stream's default form, whatever the locale.
inline std::string number(double value)
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    return stream.str();
}

inline std::string feature(const char* name) { return "Feature: " + text(name); }

}  // namespace quon::genicam::api
