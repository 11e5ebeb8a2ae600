// lwIP's diagnostics and failed assertions (arch/cc.h), written to standard
// error through the file-size limit: a full log file loses the line, not
// the program.
#include "FileSizeLimit.h"

#include <cstdarg>
#include <cstdlib>

namespace platform = quon::templates::platform;

extern "C" void quon_lwip_diagnostic(const char* format, ...)
{
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    (void)std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    (void)platform::limitedFputs(line, stderr);
}

extern "C" void quon_lwip_assertion_failed(const char* message, int line, const char* file)
{
    (void)platform::limitedFprintf(stderr, "lwIP: assertion \"%s\" failed at line %d in %s\n", message, line, file);
    std::abort();
}
