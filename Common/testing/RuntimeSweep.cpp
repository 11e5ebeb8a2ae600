#include "RuntimeSweep.h"

#include "RuntimeDir.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <set>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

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

// A folder "<program>-<pid>" of a test program whose process still lives.
bool inUse(const fs::path& folder)
{
    const std::string name = folder.filename().string();
    const size_t dash = name.rfind('-');
    if (dash == std::string::npos || dash + 1 == name.size() ||
        name.find_first_not_of("0123456789", dash + 1) != std::string::npos)
        return false;
    const long pid = std::strtol(name.c_str() + dash + 1, nullptr, 10);
    return pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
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

void sweepTestRuntimeRoot(const fs::path& root)
{
    std::error_code error;
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(root, error)) {
        if (entry.is_directory(error) && !entry.is_symlink(error))
            folders.push_back(entry.path());
        else
            fs::remove(entry.path(), error);  // files the tests keep beside their folders
    }
    for (const fs::path& folder : folders)
        if (!inUse(folder))
            removeRuntimeTree(folder);
    fs::remove(root, error);  // only when nothing is left in it
}

}  // namespace quon::testing
