#pragma once
// Tests that need a program from outside the build (xmllint, tshark, tcpdump)
// skip where it is not installed, the same way in every test program; the
// test main then reports the program as skipped to CTest.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace quon::testing {

// Whether the program runs: a name found on the search path, or a path.
bool haveProgram(const std::string& program);

// xmllint's verdict on a file (the program in QUON_XMLLINT_PROGRAM, else
// "xmllint" from the search path): a malformed file fails the test; without
// xmllint the test is marked skipped and goes on with its other checks.
void expectWellFormedXml(const std::filesystem::path& file);

}  // namespace quon::testing

// Skips the running test when the program is missing, naming the package
// that brings it.
#define QUON_SKIP_WITHOUT_PROGRAM(program, package)                                                  \
    if (!::quon::testing::haveProgram(program))                                                      \
    GTEST_SKIP() << (program) << " is not installed (" << (package) << ")"
