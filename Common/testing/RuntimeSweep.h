#pragma once
// Removes what the tests leave of named kernel objects: a tree of runtime
// folders and every shared-memory block named after one of its folders
// (processes killed by a test end without giving their blocks back).
#include <filesystem>

namespace quon::testing {

void removeRuntimeTree(const std::filesystem::path& root);

// How many shared-memory blocks in /dev/shm are named after the runtime
// folder (however the path is written).
int blocksNamedAfter(const std::filesystem::path& folder);

// Removes the runtime folders below root that no process of any run of the
// suite uses any more (each as removeRuntimeTree does; a folder
// "<program>-<pid>" of a test program that still runs, or one whose blocks
// a process holds, stays), then, when no folder stayed, the files beside
// them, and root once it is empty; then every block and lock file of the
// user that no process holds, also one whose folder is gone. Runs of the
// suite in one build may overlap.
void sweepTestRuntimeRoot(const std::filesystem::path& root);

}  // namespace quon::testing
