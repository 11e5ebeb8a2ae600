#pragma once
// A runtime folder of one test row's own, and what its processes leave in
// /dev/shm: a row whose processes make their named objects afresh (never
// joined from another test's) and must leave nothing behind.
#include "TempDir.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quon::testing {

// "<dir>/runtime", private whatever the umask.
std::filesystem::path ownRuntimeFolder(const TempDir& dir);

// The files in /dev/shm named after the runtime folder.
std::vector<std::string> sharedFilesOf(const std::filesystem::path& runtime);

}  // namespace quon::testing
