// The folder of named kernel objects (QUON_RUNTIME_DIR) of a benchmark's own,
// removed at exit (the libraries give the shared-memory blocks named after it
// back themselves when the process ends).
#pragma once

#include "OwnFolders.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace quon::bench {

// A fresh folder "<stem>-XXXXXX" in the temporary folder, removed at exit;
// the program stops when it cannot be made.
inline std::filesystem::path ownFolder(const char* stem)
{
    auto folder = makeOwnFolder(std::filesystem::temp_directory_path(), stem);
    if (folder.empty()) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    return folder;
}

// Makes `folder` the folder of named kernel objects, unless the user chose
// one (whose objects are the user's).
inline void useAsRuntimeFolder(const std::filesystem::path& folder)
{
    if (std::getenv("QUON_RUNTIME_DIR"))
        return;
    setenv("QUON_RUNTIME_DIR", folder.c_str(), 1);
}

// A board and locks of the benchmark's own, away from any other user of the
// runtime folder.
inline void useOwnRuntimeFolder()
{
    if (!std::getenv("QUON_RUNTIME_DIR"))
        useAsRuntimeFolder(ownFolder("quon-bench"));
}

}  // namespace quon::bench
