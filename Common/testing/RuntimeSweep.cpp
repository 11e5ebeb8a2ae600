#include "RuntimeSweep.h"

#include "LockFileRemoval.h"
#include "RuntimeDir.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quon::testing {
namespace {

namespace fs = std::filesystem;

// The names of a folder's blocks start with a prefix made from the folder's
// canonical path; the folders of a tree are found below their root.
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
bool ownerLives(const fs::path& folder)
{
    const std::string name = folder.filename().string();
    const size_t dash = name.rfind('-');
    if (dash == std::string::npos || dash + 1 == name.size() ||
        name.find_first_not_of("0123456789", dash + 1) != std::string::npos)
        return false;
    const long pid = std::strtol(name.c_str() + dash + 1, nullptr, 10);
    return pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// The files in /dev/shm named after a tree of runtime folders: its shared
// blocks and the lock files of its named locks.
std::vector<fs::path> namedAfterTree(const fs::path& root)
{
    std::set<std::string> prefixes;
    collectPrefixes(root, prefixes);
    std::vector<fs::path> named;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/dev/shm", error)) {
        // Every prefix has the same length: "quon-<uid>-<16 hex digits>-".
        const std::string name = entry.path().filename().string();
        if (prefixes.count(name.substr(0, prefixes.begin()->size())))
            named.push_back(entry.path());
    }
    return named;
}

// Whether a process holds a block or a lock file: every user of a block
// holds its file locked shared, and a named lock's holder (or a slave in its
// slot) holds its lock file. Asked as a last closer asks; an opener that
// meets the question waits until it is answered.
bool held(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return taken;
}

// Whether a process of any run still uses a folder: the test program it is
// named after lives, or a process holds one of its blocks or lock files (a
// process a test started and that outlived it, or a run's example program).
bool inUse(const fs::path& folder)
{
    if (ownerLives(folder))
        return true;
    for (const fs::path& file : namedAfterTree(folder))
        if (held(file))
            return true;
    return false;
}

}  // namespace

int blocksNamedAfter(const fs::path& folder)
{
    const std::string prefix = templates::platform::sharedMemoryPrefix(folder.string()).substr(1);
    std::error_code error;
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/dev/shm", error))
        count += entry.path().filename().string().rfind(prefix, 0) == 0;
    return count;
}

void removeRuntimeTree(const fs::path& root)
{
    std::error_code error;
    if (!fs::is_directory(root, error))
        return;
    for (const fs::path& file : namedAfterTree(root))
        fs::remove(file, error);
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
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(root, error)) {
        if (entry.is_directory(error) && !entry.is_symlink(error))
            folders.push_back(entry.path());
        else
            files.push_back(entry.path());
    }
    bool used = false;
    for (const fs::path& folder : folders) {
        if (inUse(folder))
            used = true;
        else
            removeRuntimeTree(folder);
    }
    // Files beside the folders (none of the suite's own) may be another run's.
    if (!used)
        for (const fs::path& file : files)
            fs::remove(file, error);
    fs::remove(root, error);  // only when nothing is left in it
    // Blocks and lock files whose folder was removed before their processes
    // ended can not be found by their folder; those nobody holds are left
    // over, whichever folder they were of.
    templates::platform::removeUnheldFiles(templates::platform::userObjectPrefix());
}

}  // namespace quon::testing
