#pragma once
// Camera connections and frozen states: the two kinds of object that hang off
// a service connection behind handles.
#include "GsFrozenRecords.h"
#include "GsResources.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace quon::gsclient {

// That the application asked the service to connect a camera. Thread-safe:
// invalidate() (event thread) and isValid() (any thread) may overlap.
class GsCameraConnection {
public:
    GsCameraConnection(uint64_t cameraUid, uint64_t serviceHandle) : cameraUid_(cameraUid), serviceHandle_(serviceHandle) {}
    virtual ~GsCameraConnection() = default;
    uint64_t cameraUid() const { return cameraUid_; }
    uint64_t serviceHandle() const { return serviceHandle_; }
    bool isValid() const { return valid_.load(); }
    void invalidate() { valid_ = false; }

private:
    const uint64_t cameraUid_;
    const uint64_t serviceHandle_;
    std::atomic<bool> valid_{true};
};

// A snapshot of a resource tree, made once by freeze() under the tree's lock
// and immutable afterwards; all of it is freed with the object.
class GsFrozenState {
public:
    GsFrozenState() = default;
    GsFrozenState(const GsFrozenState&) = delete;
    GsFrozenState& operator=(const GsFrozenState&) = delete;

    void freeze(const std::shared_ptr<GsServiceConnectionState>& root);
    const FrozenRoot* root() const { return root_; }

private:
    void* allocate(size_t bytes);
    template <typename T>
    T** pointerArray(size_t count)
    {
        return static_cast<T**>(allocate(count * sizeof(T*)));
    }
    FrozenProperty** convertProperties(const Resource& record, uint32_t& count);
    // The snapshot record of a resource: made (uid set, entered before any of
    // its links are followed, so that cycles end here) when fresh is true.
    template <typename Frozen>
    std::pair<Frozen*, bool> recordFor(const Resource* live)
    {
        if (!live)
            return {nullptr, false};
        if (auto it = converted_.find(live->uid); it != converted_.end())
            return {static_cast<Frozen*>(it->second), false};
        auto* frozen = static_cast<Frozen*>(allocate(sizeof(Frozen)));
        converted_[live->uid] = frozen;
        frozen->uid = live->uid;
        return {frozen, true};
    }
    FrozenBoard* convert(const std::shared_ptr<Board>& board);
    FrozenApplet* convert(const std::shared_ptr<Applet>& applet);
    FrozenCamera* convert(const std::shared_ptr<Camera>& camera);
    FrozenPortGroup* convert(const std::shared_ptr<PortGroup>& portGroup);
    FrozenControlChannel* convert(const std::shared_ptr<ControlChannel>& channel);
    FrozenStreamChannel* convert(const std::shared_ptr<StreamChannel>& channel);

    FrozenRoot* root_ = nullptr;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::map<uint64_t, void*> converted_;
};

}  // namespace quon::gsclient
