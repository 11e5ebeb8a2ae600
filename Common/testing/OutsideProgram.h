#pragma once
// Tests that need a program of the machine (gdb, localedef, ...) skip, all
// in the same way, when it is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include <unistd.h>

namespace quon::testing {

// Whether `name` (a path, or a name looked up on PATH) is an executable program.
inline bool programInstalled(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && ::access((std::filesystem::path(folder) / name).c_str(), X_OK) == 0)
            return true;
    return false;
}

}  // namespace quon::testing

// Skips the running test when the program is not installed (a statement of
// its own, safe inside an if without braces).
#define QUON_SKIP_WITHOUT_PROGRAM(name)                                                      \
    switch (0)                                                                               \
    case 0:                                                                                  \
    default:                                                                                 \
        if (quon::testing::programInstalled(name)) {                                         \
        } else                                                                               \
            GTEST_SKIP() << "needs the program '" << (name) << "', which is not installed"
