#include "LibraryEnd.h"

#include "ForkSafety.h"

#include <algorithm>
#include <atomic>
#include <mutex>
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
__attribute__((destructor(101))) void giveBackAtLibraryEnd()
{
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

}  // namespace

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
