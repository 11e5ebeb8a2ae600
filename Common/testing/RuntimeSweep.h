#pragma once
// Removes what the tests leave of named kernel objects: a tree of runtime
// folders and every shared-memory block named after one of its folders
// (processes killed by a test end without giving their blocks back).
#include <filesystem>

namespace quon::testing {

void removeRuntimeTree(const std::filesystem::path& root);

// Removes the runtime folders of a test run below root (each as
// removeRuntimeTree does), the files the tests keep there, and root once it
// is empty. A folder of a test
// program that still runs ("<program>-<pid>") stays: another run of the
// suite in the same build may be going on.
void sweepTestRuntimeRoot(const std::filesystem::path& root);

}  // namespace quon::testing
