#pragma once
// The crash-dump tests read their dumps back with gdb: its output as text.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quon::testing {

// What the shell command writes to its standard output (empty when it cannot run).
inline std::string commandOutput(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, got);
        pclose(pipe);
    }
    return output;
}

}  // namespace quon::testing
