#pragma once
// Removes what the tests leave of named kernel objects: a tree of runtime
// folders and every shared-memory block named after one of its folders
// (processes killed by a test end without giving their blocks back).
#include <filesystem>

namespace quon::testing {

void removeRuntimeTree(const std::filesystem::path& root);

}  // namespace quon::testing
