// lwIP's diagnostics and failed assertions (arch/cc.h), written to standard
// error through the file-size limit: a full log file loses the line, not
// the program.
#include "FileSizeLimit.h"
#include "LibraryThread.h"

#include <cstdarg>
#include <cerrno>
#include <cstdlib>
#include <pthread.h>

namespace platform = quon::templates::platform;

// lwIP's port starts its threads here (sys_arch.c is compiled with
// pthread_create renamed to this): as library threads, let go at once, as
// the port never joins them.
extern "C" int quon_lwip_thread_create(pthread_t* thread, const pthread_attr_t*, void* (*body)(void*), void* argument)
{
    try {
        platform::LibraryThread started("quon-lwip", [body, argument] { body(argument); });
        *thread = started.native_handle();
        started.detach();
        return 0;
    } catch (...) {
        return EAGAIN;
    }
}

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
