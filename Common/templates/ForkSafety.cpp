#include "ForkSafety.h"

#include <algorithm>
#include <new>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace quon::templates::platform {

namespace detail {
std::atomic<uint64_t> forkGenerationCounter{0};
}

namespace {

// Leaked on purpose: named objects may close during static destruction.
struct ForkState {
    std::recursive_mutex mutex;
    std::vector<int> descriptors;
};

void beforeFork();
void inParent();
void inChild();

ForkState& state()
{
    static ForkState* s = [] {
        auto* created = new ForkState;
        pthread_atfork(&beforeFork, &inParent, &inChild);
        return created;
    }();
    return *s;
}

void beforeFork() { state().mutex.lock(); }
void inParent() { state().mutex.unlock(); }

// Only the forking thread lives here: close without unlocking (an inherited
// flock belongs to the parent's open file too). The mutex it holds names the
// thread by its id in the parent, so it is set up afresh rather than unlocked.
void inChild()
{
    ForkState& s = state();
    for (int fd : s.descriptors)
        ::close(fd);
    s.descriptors.clear();
    detail::forkGenerationCounter.fetch_add(1, std::memory_order_acq_rel);
    new (&s.mutex) std::recursive_mutex;
}

}  // namespace

std::recursive_mutex& namedObjectsMutex() { return state().mutex; }

void countForks() { (void)state(); }

std::unique_lock<std::recursive_mutex> lockNamedObjectsAtLibraryEnd()
{
    std::unique_lock<std::recursive_mutex> guard(namedObjectsMutex(), std::defer_lock);
    for (int attempt = 0; attempt < 100 && !guard.try_lock(); ++attempt)
        ::usleep(10000);
    return guard;
}

void trackInherited(int fd)
{
    if (fd >= 0)
        state().descriptors.push_back(fd);
}

void untrackInherited(int fd)
{
    auto& list = state().descriptors;
    list.erase(std::remove(list.begin(), list.end(), fd), list.end());
}

}  // namespace quon::templates::platform
