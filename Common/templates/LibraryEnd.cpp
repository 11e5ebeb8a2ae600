#include "LibraryEnd.h"

#include "ForkSafety.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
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

}  // namespace

void giveBackAtLibraryEnd()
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
