/*
 * Counts the uses of a library and keeps its singletons and tear-down callbacks between the first
 * use and the last release. Constructing the first controller creates the registry, registrations
 * fill it, and deinit deletes it at zero, so a later use begins with a fresh one. These steps
 * share one spin lock; useCount reads the atomic counter without it.
 */
#include "LibraryInitController.h"

#include "SpinLock.h"

#include <list>

namespace quon::templates::patterns {
namespace {

struct Registry {
    std::list<GuardedSingletonBase*> singletons;  // newest first
    std::list<LibraryInitController::TearDown> tearDowns;  // newest first
};

SpinWord spinWord{0};
SpinWord ownerWord{0};
Registry* registry = nullptr;
std::atomic<int32_t> useCounter{0};

}  // namespace

LibraryInitController::LibraryInitController()
{
    SpinLockVariableGuard guard(&spinWord, &ownerWord);
    if (useCounter.fetch_add(1) + 1 == 1)
        registry = new Registry;
}

LibraryInitController::~LibraryInitController()
{
    if (!dismissed_)
        deinit();
}

int32_t LibraryInitController::useCount() { return useCounter.load(); }

void LibraryInitController::deinit()
{
    SpinLockVariableGuard guard(&spinWord, &ownerWord);
    if (useCounter.load() <= 0)
        return;
    if (useCounter.fetch_sub(1) - 1 != 0)
        return;
    Registry* r = registry;
    if (!r)
        return;
    // Callbacks run while the registered singletons still exist.
    for (auto callback : r->tearDowns)
        callback();
    for (auto* singleton : r->singletons) {
        singleton->deinit();
        // Fetched before the delete, since storage() is a virtual call on the object.
        std::atomic<void*>* published = singleton->storage();
        delete singleton;
        published->store(nullptr, std::memory_order_release);
    }
    delete r;
    registry = nullptr;
}

void LibraryInitController::addTearDown(TearDown callback)
{
    SpinLockVariableGuard guard(&spinWord, &ownerWord);
    if (registry)
        registry->tearDowns.push_front(callback);
}

bool LibraryInitController::registerSingleton(GuardedSingletonBase* singleton)
{
    SpinLockVariableGuard guard(&spinWord, &ownerWord);
    // On false the registry has not taken the singleton, so deinit will not delete it.
    if (!registry)
        return false;
    registry->singletons.push_front(singleton);
    return true;
}

}  // namespace quon::templates::patterns
