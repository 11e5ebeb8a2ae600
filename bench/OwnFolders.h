// Folders of a benchmark's own, removed with everything in them when the
// program ends (by returning from main or by exit), so that a run leaves
// nothing behind.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace quon::bench {

namespace detail {

struct OwnFolders {
    std::vector<std::filesystem::path> folders;
};

void removeOwnFolders();

inline OwnFolders& ownFolders()
{
    // Still there when the exit handler runs.
    static OwnFolders* own = [] {
        std::atexit(removeOwnFolders);
        return new OwnFolders;
    }();
    return *own;
}

inline void removeOwnFolders()
{
    namespace fs = std::filesystem;
    OwnFolders& own = ownFolders();
    std::error_code error;
    for (const auto& folder : own.folders)
        fs::remove_all(folder, error);
    own = {};
}

}  // namespace detail

// A fresh folder "<stem>-XXXXXX" in `parent`, removed at exit; an empty path
// when it cannot be made there.
inline std::filesystem::path makeOwnFolder(const std::filesystem::path& parent, const char* stem)
{
    std::string name = (parent / (std::string(stem) + "-XXXXXX")).string();
    if (!::mkdtemp(name.data()))
        return {};
    detail::ownFolders().folders.push_back(name);
    return name;
}

}  // namespace quon::bench
