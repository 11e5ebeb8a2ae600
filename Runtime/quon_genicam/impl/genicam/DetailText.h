#pragma once
// Pieces of the detail texts that the exports' entering records carry: the
// caller's texts and values as the trace writes them.
#include <cstdint>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>

namespace quon::genicam::api {

// A caller's text; a missing one is written "(null)".
inline std::string text(const char* value) { return value ? value : "(null)"; }

// A caller's text that comes with its length: a length other than 0 bounds
// it (a NUL within that many bytes ends it earlier), 0 lets it run to its NUL.
inline std::string_view statedText(const char* value, uint32_t length)
{
    if (!value)
        return {};
    return {value, length ? strnlen(value, length) : std::strlen(value)};
}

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
