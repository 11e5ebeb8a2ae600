#pragma once
// Tests that need a program of the machine (xmllint, tshark, gdb, localedef,
// ...) skip, all in the same way, when it is not installed; a test program
// all of whose tests skipped is reported to CTest as skipped.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace quon::testing {

// Whether `name` (a path, or a name looked up on PATH) is an executable program.
bool programInstalled(const std::string& name);

// xmllint's verdict on a file (the program in QUON_XMLLINT_PROGRAM, else
// "xmllint" from the search path): a malformed file fails the test; without
// xmllint the test is marked skipped and goes on with its other checks.
void expectWellFormedXml(const std::filesystem::path& file);

}  // namespace quon::testing

// Skips the running test when the program is not installed (a statement of
// its own, safe inside an if without braces).
#define QUON_SKIP_WITHOUT_PROGRAM(name)                                                      \
    switch (0)                                                                               \
    case 0:                                                                                  \
    default:                                                                                 \
        if (::quon::testing::programInstalled(name)) {                                       \
        } else                                                                               \
            GTEST_SKIP() << "needs the program '" << (name) << "', which is not installed"
