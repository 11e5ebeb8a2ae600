#pragma once
// The process-wide registry behind the facade's 64-bit handles: service
// connections, and the camera connections and frozen states that belong to
// them. Handle 0 is never issued. Thread-safe (reader/writer lock; look-ups
// shared, creation and release exclusive).
#include "GsCameraConnection.h"
#include "GsServiceConnection.h"
#include "GuardedSingleton.h"
#include "ReadWriteLock.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <variant>
#include <vector>

namespace quon::gsclient {

enum HandleKind : int32_t { ServiceConnectionHandle = 0, CameraConnectionHandle = 1, FrozenStateHandle = 2 };

class GsHandleMaster : public templates::patterns::GuardedSingleton<GsHandleMaster> {
public:
    GsHandleMaster() = default;
    ~GsHandleMaster() override;

    // An empty pointer when the service cannot be reached (nothing is issued).
    std::shared_ptr<GsServiceConnection> openServiceConnection(uint64_t* handle);
    std::shared_ptr<GsCameraConnection> createCameraConnection(uint64_t* handle, uint64_t cameraUid,
                                                               uint64_t serviceHandle);
    std::shared_ptr<GsFrozenState> createFrozenState(uint64_t* handle, uint64_t serviceHandle);
    // Releases the handle and, first, every handle created under it.
    void releaseHandle(uint64_t handle);

    HandleKind getHandleKind(uint64_t handle);
    std::shared_ptr<GsServiceConnection> getServiceConnection(uint64_t handle);
    std::shared_ptr<GsCameraConnection> getCameraConnection(uint64_t handle);
    std::shared_ptr<GsFrozenState> getFrozenState(uint64_t handle);

private:
    using Object = std::variant<std::shared_ptr<GsServiceConnection>, std::shared_ptr<GsCameraConnection>,
                                std::shared_ptr<GsFrozenState>>;
    struct HandleEntry {
        HandleKind kind;
        Object object;
    };

    uint64_t registerHandle(HandleKind kind, Object object);
    void addChild(uint64_t child, uint64_t parent);
    // Removes the handle and its children; connections to be closed and
    // objects to be dropped are collected so that it happens after the lock.
    void releaseHandleLocked(uint64_t handle, std::vector<Object>& released);
    static void closeReleased(std::vector<Object>& released);
    const HandleEntry& entryOf(uint64_t handle, HandleKind kind) const;

    templates::platform::ReadWriteLock lock_;
    std::map<uint64_t, HandleEntry> handles_;
    std::map<uint64_t, std::set<uint64_t>> children_;
    std::map<uint64_t, uint64_t> parentOf_;
    uint64_t lastHandle_ = 0;
};

}  // namespace quon::gsclient
