/*
 * Keeps the registry that maps 64-bit handles to service connections, camera connections and
 * frozen states. Camera and frozen handles are children of a service handle and are released with
 * it. Registration and release take the lock exclusively, look-ups take it shared and hand out
 * shared pointers, so an object in use outlives its handle. Releasing has two steps: entries are
 * taken out under the lock, then connections are closed without it.
 */
#include "GsHandleMaster.h"
#include "LibraryThread.h"

#include "GsException.h"

#include <thread>

namespace quon::gsclient {

using templates::patterns::ReadWriteLockGuard;

GsHandleMaster::~GsHandleMaster()
{
    std::vector<Object> released;
    // Starts from begin() again each time, because releasing one handle also erases its
    // descendants and could invalidate a running iterator.
    while (!handles_.empty())
        releaseHandleLocked(handles_.begin()->first, released);
    closeReleased(released);
}

// Expects the exclusive lock to be held. The search starts at the last issued number, so a
// released one can return at once: if 5 was issued last and has been released, the next call gives
// 5 again.
uint64_t GsHandleMaster::registerHandle(HandleKind kind, Object object)
{
    while (lastHandle_ == 0 || handles_.count(lastHandle_))
        ++lastHandle_;  // wraps from the largest value to 0, which is skipped
    handles_.emplace(lastHandle_, HandleEntry{kind, std::move(object)});
    return lastHandle_;
}

// Both maps must change together: release walks down through children_ and uses parentOf_ to take
// a handle out of its parent's set.
void GsHandleMaster::addChild(uint64_t child, uint64_t parent)
{
    children_[parent].insert(child);
    parentOf_[child] = parent;
}

std::shared_ptr<GsServiceConnection> GsHandleMaster::openServiceConnection(uint64_t* handle)
{
    if (!handle)
        throw GsException(GsNullPointer);
    // Connecting may wait for a busy pipe: done before the registry is locked,
    // so that look-ups of other connections go on meanwhile.
    auto connection = GsServiceConnection::create();
    if (!connection->isConnected())
        return nullptr;
    uint64_t issued = 0;
    {
        ReadWriteLockGuard guard(&lock_, ReadWriteLockGuard::Exclusive);
        issued = registerHandle(ServiceConnectionHandle, connection);
    }
    // Only now does the connection learn its number, after the registry lock is gone.
    connection->setHandle(issued);
    *handle = issued;
    return connection;
}

std::shared_ptr<GsCameraConnection> GsHandleMaster::createCameraConnection(uint64_t* handle, uint64_t cameraUid,
                                                                           uint64_t serviceHandle)
{
    if (!handle)
        throw GsException(GsNullPointer);
    auto camera = std::make_shared<GsCameraConnection>(cameraUid, serviceHandle);
    // One lock covers both the registration and the link to the parent. With a gap between them,
    // the service handle could be released without taking this child along.
    ReadWriteLockGuard guard(&lock_, ReadWriteLockGuard::Exclusive);
    const uint64_t issued = registerHandle(CameraConnectionHandle, camera);
    addChild(issued, serviceHandle);
    *handle = issued;
    return camera;
}

std::shared_ptr<GsFrozenState> GsHandleMaster::createFrozenState(uint64_t* handle, uint64_t serviceHandle)
{
    if (!handle)
        throw GsException(GsNullPointer);
    auto frozen = std::make_shared<GsFrozenState>();
    ReadWriteLockGuard guard(&lock_, ReadWriteLockGuard::Exclusive);
    const uint64_t issued = registerHandle(FrozenStateHandle, frozen);
    addChild(issued, serviceHandle);
    *handle = issued;
    return frozen;
}

// Collects the objects depth first, children before their parent: with service 1 and children 2
// and 3, released receives 2 and 3, then 1. An unknown handle throws before anything has changed.
void GsHandleMaster::releaseHandleLocked(uint64_t handle, std::vector<Object>& released)
{
    auto entry = handles_.find(handle);
    if (entry == handles_.end())
        throw GsException(GsUnknownHandle);
    // The set is looked up afresh on each round because the recursive call changes it: each child
    // removes itself from its parent's set, which is what ends the loop.
    for (auto kids = children_.find(handle); kids != children_.end() && !kids->second.empty();
         kids = children_.find(handle))
        releaseHandleLocked(*kids->second.begin(), released);
    if (auto parent = parentOf_.find(handle); parent != parentOf_.end()) {
        if (auto siblings = children_.find(parent->second); siblings != children_.end())
            siblings->second.erase(handle);
        parentOf_.erase(parent);
    }
    children_.erase(handle);
    released.push_back(std::move(entry->second.object));
    handles_.erase(entry);
}

void GsHandleMaster::closeReleased(std::vector<Object>& released)
{
    for (auto& object : released) {
        // Camera connections and frozen states give null here and need no closing; they are just
        // dropped by the clear at the end.
        auto* connection = std::get_if<std::shared_ptr<GsServiceConnection>>(&object);
        if (!connection || !*connection)
            continue;
        (*connection)->close();
        if ((*connection)->isOwnThread()) {
            // A callback released its own connection: the last reference must
            // go on another thread, or the connection would join this one.
            try {
                quon::templates::platform::LibraryThread::startDetached(
                    "quon-gs-release", [keep = std::move(*connection)]() mutable { keep.reset(); });
            } catch (...) {
            }
        }
    }
    released.clear();
}

void GsHandleMaster::releaseHandle(uint64_t handle)
{
    // Declared outside the locked block so that the objects survive the unlocking and are not
    // destroyed under the lock.
    std::vector<Object> released;
    {
        ReadWriteLockGuard guard(&lock_, ReadWriteLockGuard::Exclusive);
        releaseHandleLocked(handle, released);
    }
    // Closing takes the connection's tree lock, which its event thread may
    // hold while it waits for this registry: so only after the lock is gone.
    closeReleased(released);
}

// The reference points into the map, so it may be used only while the caller holds the lock. The
// kind check comes first so that the callers' std::get meets the type it asks for.
const GsHandleMaster::HandleEntry& GsHandleMaster::entryOf(uint64_t handle, HandleKind kind) const
{
    auto it = handles_.find(handle);
    if (it == handles_.end())
        throw GsException(GsUnknownHandle);
    if (it->second.kind != kind)
        throw GsException(GsWrongHandleType);
    return it->second;
}

HandleKind GsHandleMaster::getHandleKind(uint64_t handle)
{
    ReadWriteLockGuard guard(&lock_, ReadWriteLockGuard::Shared);
    auto it = handles_.find(handle);
    if (it == handles_.end())
        throw GsException(GsUnknownHandle);
    return it->second.kind;
}

std::shared_ptr<GsServiceConnection> GsHandleMaster::getServiceConnection(uint64_t handle)
{
    std::shared_ptr<GsServiceConnection> connection;
    {
        ReadWriteLockGuard guard(&lock_, ReadWriteLockGuard::Shared);
        connection = std::get<std::shared_ptr<GsServiceConnection>>(entryOf(handle, ServiceConnectionHandle).object);
    }
    // Asked on the copied pointer, after the registry lock is gone. A lost connection gives 5, but
    // its handle stays registered until it is released.
    if (!connection->isConnected())
        throw GsException(GsConnectionLost);
    return connection;
}

std::shared_ptr<GsCameraConnection> GsHandleMaster::getCameraConnection(uint64_t handle)
{
    std::shared_ptr<GsCameraConnection> camera;
    {
        ReadWriteLockGuard guard(&lock_, ReadWriteLockGuard::Shared);
        camera = std::get<std::shared_ptr<GsCameraConnection>>(entryOf(handle, CameraConnectionHandle).object);
    }
    if (!camera->isValid())
        throw GsException(GsHandleInvalidated);
    return camera;
}

std::shared_ptr<GsFrozenState> GsHandleMaster::getFrozenState(uint64_t handle)
{
    ReadWriteLockGuard guard(&lock_, ReadWriteLockGuard::Shared);
    return std::get<std::shared_ptr<GsFrozenState>>(entryOf(handle, FrozenStateHandle).object);
}

}  // namespace quon::gsclient
