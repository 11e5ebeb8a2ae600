#include "LibraryEnd.h"

#include "ForkSafety.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quon::templates::platform {
namespace {

// Leaked on purpose: objects may close during static destruction. Under
// namedObjectsMutex.
std::vector<GivenBackAtLibraryEnd*>& openObjects()
{
    static auto* list = new std::vector<GivenBackAtLibraryEnd*>;
    return *list;
}

// A copy that never opened an object makes nothing at its end (it may be
// unloaded right after).
std::atomic<bool> libraryEnded{false};
std::atomic<bool> objectsOpened{false};

// The lowest priority puts this after this copy's own static destructors.
__attribute__((destructor(101))) void endOfLibraryCopy() { giveBackAtLibraryEnd(); }

// Libraries being opened now, and whether their opening is refused. Each side
// marks itself before it looks at the other (sequentially consistent): either
// an opener sees the end, or the end sees it and waits for it.
std::atomic<int> librariesOpening{0};
std::atomic<bool> libraryOpeningRefused{false};

// An opening that did not see the refusal is let finish, but not for ever:
// the loader's lock that it may wait for is held by an unloading.
void refuseOpenings()
{
    libraryOpeningRefused = true;
    for (int waited = 0; librariesOpening > 0 && waited < 2000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A finaliser without priority runs before those with one (the static
// destructors' among them); the archive that holds this file is linked after
// the library's own files, whose plain finalisers therefore run after it.
__attribute__((destructor)) void beginningOfLibraryEnd() { refuseOpenings(); }

// exit() finalises the libraries loaded when its finalisation begins, after
// every atexit handler: a library loaded later never runs its finalisers and
// gives nothing back. This copy's handler, registered as it is loaded (so
// after the application's handlers registered later), refuses the openings
// from then on and lets one under way finish before that point.
__attribute__((constructor)) void refuseOpeningsAtExit() { std::atexit(&refuseOpenings); }

}  // namespace

void* openLibraryUnlessEnded(const char* path, int flags)
{
    ++librariesOpening;
    void* module = nullptr;
    if (libraryEndHasBegun())
        errno = ECANCELED;
    else
        module = ::dlopen(path, flags);
    --librariesOpening;
    return module;
}

bool libraryEndHasBegun() { return libraryOpeningRefused || libraryEnded; }

void giveBackAtLibraryEnd()
{
    libraryOpeningRefused = true;
    libraryEnded = true;
    if (!objectsOpened)
        return;
    std::unique_lock<std::recursive_mutex> guard = lockNamedObjectsAtLibraryEnd();
    if (!guard.owns_lock())
        return;
    for (GivenBackAtLibraryEnd* object : openObjects())
        object->releaseName();
    openObjects().clear();
}

// Each side marks itself before it looks at the other (both sequentially
// consistent): either the opener sees the end and makes nothing, or the end
// sees an opening and waits for its hold of the registry.
void refuseOnceLibraryEnded(const std::string& what)
{
    objectsOpened = true;
    if (libraryEnded)
        throw std::runtime_error(what + " is not made: the library is ending");
}

// Either this sees the end, or the end sees an opened object and waits for
// the registry (this runs under namedObjectsMutex).
void registerForLibraryEnd(GivenBackAtLibraryEnd* object)
{
    objectsOpened = true;
    if (libraryEnded)
        object->releaseName();
    else
        openObjects().push_back(object);
}

void unregisterFromLibraryEnd(GivenBackAtLibraryEnd* object)
{
    auto& list = openObjects();
    list.erase(std::remove(list.begin(), list.end(), object), list.end());
}

}  // namespace quon::templates::platform
