#pragma once
// Appends one line per call to the file named by $TAVRIK_FAKE_CALL_LOG, so
// that a test sees the order of calls across several libraries.
#include <cstdio>
#include <cstdlib>

inline void logFakeCall(const char* line)
{
    const char* path = std::getenv("TAVRIK_FAKE_CALL_LOG");
    if (!path || !*path)
        return;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line);
        std::fclose(file);
    }
}
