#include "RuntimeSweep.h"

#include "RuntimeDir.h"

#include <set>
#include <string>
#include <system_error>

namespace quon::testing {
namespace {

namespace fs = std::filesystem;

// The names of a folder's blocks start with a prefix made from the folder's
// path as the test wrote it into QUON_RUNTIME_DIR; the folders of a tree are
// found below their root under those same spellings.
void collectPrefixes(const fs::path& root, std::set<std::string>& prefixes)
{
    std::error_code error;
    prefixes.insert(templates::platform::sharedMemoryPrefix(root.string()).substr(1));
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error))
            prefixes.insert(templates::platform::sharedMemoryPrefix(it->path().string()).substr(1));
    }
}

}  // namespace

void removeRuntimeTree(const fs::path& root)
{
    std::error_code error;
    if (!fs::is_directory(root, error))
        return;
    std::set<std::string> prefixes;
    collectPrefixes(root, prefixes);
    for (const auto& entry : fs::directory_iterator("/dev/shm", error)) {
        // Every prefix has the same length: "quon-<uid>-<8 hex digits>-".
        const std::string name = entry.path().filename().string();
        if (prefixes.count(name.substr(0, prefixes.begin()->size())))
            fs::remove(entry.path(), error);
    }
    // A folder a test left without write access is made removable first.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(root, error);
}

}  // namespace quon::testing
