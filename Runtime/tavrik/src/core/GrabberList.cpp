// The grabbers alive in the process, so that a memory that is freed leaves
// every channel record that still points at it.
#include "core/ZuControl.h"

#include <mutex>
#include <set>

namespace {

struct GrabberList {
    std::mutex mutex;
    std::set<ZuControl*> grabbers;  // under mutex
};

GrabberList& grabberList()
{
    static GrabberList* list = new GrabberList;  // never destroyed: grabbers may outlive static destruction
    return *list;
}

}  // namespace

void ZuControl::enlist()
{
    GrabberList& list = grabberList();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.grabbers.insert(this);
}

void ZuControl::delist() noexcept
{
    GrabberList& list = grabberList();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.grabbers.erase(this);
}

void ZuControl::forgetMemoryEverywhere(dma_mem* memory)
{
    if (!memory)
        return;
    GrabberList& list = grabberList();
    std::lock_guard<std::mutex> lock(list.mutex);
    for (ZuControl* grabber : list.grabbers) {
        grabber->releaseBusyMemory(memory);
        grabber->releaseAcquireMemory(memory);
    }
}
