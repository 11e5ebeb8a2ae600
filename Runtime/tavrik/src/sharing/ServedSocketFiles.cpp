#include "ServedSocketFiles.h"

#include "ForkSafety.h"

#include <atomic>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quon::runtime::sharing {
namespace {

using templates::platform::forkGeneration;
using templates::platform::namedObjectsMutex;

struct Served {
    uint64_t id;
    uint64_t generation;  // a fork child's copy of the list is its parent's
    SocketFile file;
};

// Leaked on purpose: a server may close during static destruction. Under
// namedObjectsMutex, which fork waits for.
std::vector<Served>& served()
{
    static auto* list = new std::vector<Served>;
    return *list;
}

uint64_t lastId = 0;
// A copy that never served a pipe takes no lock at its end (the fork
// handlers of an unloading copy are gone by then).
std::atomic<bool> anyServed{false};

// The end of this library copy: the loader's finalisation after every
// atexit handler and static destructor of the application, or its
// unloading.
__attribute__((destructor(101))) void removeServedSocketFilesAtLibraryEnd()
{
    if (!anyServed)
        return;
    std::unique_lock<std::recursive_mutex> guard = templates::platform::lockNamedObjectsAtLibraryEnd();
    if (!guard.owns_lock())
        return;
    for (const Served& s : served())
        if (s.generation == forkGeneration())
            removeIfStillOurs(s.file);
    served().clear();
}

}  // namespace

uint64_t rememberServedSocketFile(const SocketFile& file)
{
    std::lock_guard<std::recursive_mutex> guard(namedObjectsMutex());
    anyServed = true;
    served().push_back({++lastId, forkGeneration(), file});
    return lastId;
}

void forgetServedSocketFile(uint64_t id)
{
    std::lock_guard<std::recursive_mutex> guard(namedObjectsMutex());
    std::erase_if(served(), [id](const Served& s) { return s.id == id; });
}

void removeIfStillOurs(const SocketFile& file)
{
    struct stat now;
    if (::lstat(file.path.c_str(), &now) == 0 && now.st_dev == file.device && now.st_ino == file.inode)
        ::unlink(file.path.c_str());
}

}  // namespace quon::runtime::sharing
