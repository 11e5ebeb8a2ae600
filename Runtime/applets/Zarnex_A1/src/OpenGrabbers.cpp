/*
 * Keeps a process-wide list that maps an applet object's address to its board and design handles.
 * Remembering, forgetting and looking up all take the same lock, and a lookup returns a copy of
 * the two pointers. The copy does not keep the handles alive once the grabber is forgotten.
 */
#include "OpenGrabbers.h"

#include "NeverDestroyed.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace zarnex {
namespace {

struct Entry {
    const void* wrapper;
    GrabberHandles handles;
};

std::mutex& registryLock()
{
    static std::mutex lock;
    return lock;
}

// In opening order, the newest last. Grabbers are freed in atexit handlers
// too, and looked up by library threads while the process ends.
std::vector<Entry>& registry()
{
    static quon::templates::NeverDestroyed<std::vector<Entry>> entries;
    return *entries;
}

}  // namespace

void rememberGrabber(const ZuOmWrapper* wrapper, QHalDevice* board, HapDesign* design)
{
    std::lock_guard<std::mutex> guard(registryLock());
    auto& entries = registry();
    // Dropping an old entry first keeps one entry per object and makes a reopened object the
    // newest, which is what a lookup with null returns.
    std::erase_if(entries, [&](const Entry& e) { return e.wrapper == wrapper; });
    entries.push_back({wrapper, {board, design}});
}

void forgetGrabber(const ZuOmWrapper* wrapper)
{
    std::lock_guard<std::mutex> guard(registryLock());
    std::erase_if(registry(), [&](const Entry& e) { return e.wrapper == wrapper; });
}

GrabberHandles grabberHandles(const void* wrapper)
{
    std::lock_guard<std::mutex> guard(registryLock());
    const auto& entries = registry();
    if (!wrapper)
        return entries.empty() ? GrabberHandles{} : entries.back().handles;
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.wrapper == wrapper; });
    return it == entries.end() ? GrabberHandles{} : it->handles;
}

}  // namespace zarnex
