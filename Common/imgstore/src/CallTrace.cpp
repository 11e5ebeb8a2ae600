/*
 * Builds the text of trace and failure records and passes it to the library's logger. The ArgText
 * overloads turn their value into text and end in the string_view field(), which puts a comma
 * before the key; the finished run can therefore follow the thread id directly, as writeRecord()
 * and CallTrace append it.
 */
#include "CallTrace.h"

#include "ThreadId.h"
#include "WideName.h"

#include <cstdio>
#include <sstream>

namespace quon::imgstore {

ArgText& ArgText::field(std::string_view key, std::string_view value)
{
    text_ += ',';
    text_ += key;
    text_ += '=';
    text_ += value;
    return *this;
}

ArgText& ArgText::field(std::string_view key, const char* name)
{
    return field(key, std::string_view(name ? name : "NULL"));
}

ArgText& ArgText::field(std::string_view key, const wchar_t* name)
{
    // The temporary string lives until the call returns, so the view into it stays valid.
    return field(key, std::string_view(name ? utf8FromWide(name) : std::string("NULL")));
}

ArgText& ArgText::field(std::string_view key, int64_t value) { return field(key, std::to_string(value)); }

ArgText& ArgText::field(std::string_view key, double value)
{
    std::ostringstream out;
    // Under another global locale 12.5 could come out as 12,5, and the comma would look like the
    // start of a new field.
    out.imbue(std::locale::classic());
    out << value;
    return field(key, out.str());
}

ArgText& ArgText::address(std::string_view key, const void* value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(value)));
    return field(key, std::string_view(text));
}

std::string traceHeader(const char* file, int line)
{
    return std::string("source-file=") + file + ",source-line=" + std::to_string(line) +
           ",thread-id=" + std::to_string(static_cast<uint32_t>(quon::templates::platform::currentThreadId()));
}

void writeRecord(int level, const std::string& args, std::string_view message)
{
    Logger& logger = libraryLogger();
    if (!logger.isEnabled(level))
        return;
    std::string text = "thread-id=" + std::to_string(static_cast<uint32_t>(quon::templates::platform::currentThreadId()));
    text += args;
    text += '|';
    text += message;
    logger.log(level, text);
}

}  // namespace quon::imgstore
