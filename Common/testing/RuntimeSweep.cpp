#include "RuntimeSweep.h"

#include "RuntimeDir.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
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

// Whether a process holds the shared block whose companion "<base>.shm-users"
// is given: every holder keeps that file locked shared. Asked as the block's
// own last closer asks, under the block's gate, so that no opener meanwhile
// takes the sweep for a holder. A gate held longer than an open or a close
// takes counts as use.
bool blockHeld(const fs::path& users)
{
    const std::string base = users.string().substr(0, users.string().size() - std::strlen(".shm-users"));
    const int gate = ::open((base + ".shm-gate").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    bool gated = gate < 0;  // without a gate nobody is opening the block
    for (int attempt = 0; !gated && attempt < 200; ++attempt) {
        gated = ::flock(gate, LOCK_EX | LOCK_NB) == 0;
        if (!gated)
            ::usleep(10000);
    }
    bool held = !gated;
    if (gated) {
        const int fd = ::open(users.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0)
            ::close(fd);
    }
    if (gate >= 0)
        ::close(gate);
    return held;
}

// Whether a process of any run still uses a folder: the test program it is
// named after lives, or a process holds one of its blocks (a process a test
// started and that outlived it, or a run's example program).
bool inUse(const fs::path& folder)
{
    if (ownerLives(folder))
        return true;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 10 && name.compare(name.size() - 10, 10, ".shm-users") == 0 &&
            it->is_regular_file(error) && blockHeld(it->path()))
            return true;
    }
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
}

}  // namespace quon::testing
