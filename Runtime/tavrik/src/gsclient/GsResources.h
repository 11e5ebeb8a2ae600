/*
 * Ownership runs one way: the root holds boards, applets and cameras, boards hold port groups,
 * applets and a child board, and cameras hold channels and linked port groups. References back are
 * weak, so the shared pointers form no cycle and a record is freed once its owners and outside
 * holders let go. Values the client searches by are plain fields beside the property map and keep
 * their start values until the matching property arrives.
 */
#pragma once
// The client's copy of the generic service's world: boards, applets, cameras,
// port groups and channels with their named properties, under one root.
// Thread guarantees: none of its own; every record and operation is guarded
// by the owning connection's treeMutex.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace quon::gsclient {

// The numbers are compared directly with the type argument of an added event, so they must keep
// the service's values. Type 0 is refused there, since the root exists from the start.
enum ResourceType : uint32_t {
    RootResource = 0,
    BoardResource = 1,
    AppletResource = 2,
    CameraResource = 3,
    PortGroupResource = 4,
    ControlChannelResource = 5,
    StreamChannelResource = 6,
};

// As the parent of an added resource this stands for no parent, whereas 0 is the root's own uid.
constexpr uint64_t noUid = ~uint64_t{0};
// An index not received yet. findBoard and findPortGroup compare plainly, so a search for this
// value would match such a record.
constexpr uint32_t noIndex = 0xFFFFFFFFu;

struct Property {
    std::string name;
    std::string value;  // bytes as the service sent them
    uint32_t flags = 0;
};

struct Board;
struct Applet;
struct Camera;
struct PortGroup;
struct ControlChannel;
struct StreamChannel;

// The type tells which struct the object really is. The handlers cast by it without a runtime
// check, so a derived struct must pass its own constant.
struct Resource {
    Resource(uint32_t t, uint64_t u) : type(t), uid(u) {}
    virtual ~Resource() = default;
    const uint32_t type;
    const uint64_t uid;
    bool ready = false;
    // Gates notifications about the record or what lies under it; setCallback clears it when the
    // callback is taken away.
    bool announced = false;
    std::map<std::string, std::shared_ptr<Property>> properties;
};

struct GsServiceConnectionState : Resource {
    // A ready event for uid 0 is refused, so the root starts ready and its property changes are
    // notified at once.
    GsServiceConnectionState() : Resource(RootResource, 0) { ready = true; }
    std::map<uint64_t, std::shared_ptr<Board>> boards;
    std::map<uint64_t, std::shared_ptr<Applet>> applets;
    std::map<uint64_t, std::shared_ptr<Camera>> cameras;
};

struct Board : Resource {
    explicit Board(uint64_t u) : Resource(BoardResource, u) {}
    uint32_t index = noIndex;
    uint32_t serial = 0;
    uint32_t availability = 0;  // 0: usable, so eligible for findBoard before the property comes
    std::map<uint64_t, std::shared_ptr<PortGroup>> portGroups;
    std::weak_ptr<Board> parentBoard;
    std::shared_ptr<Board> childBoard;
    // Weak, as the camera owns its stream channels; filled when a channel gets its port group.
    std::map<uint64_t, std::weak_ptr<StreamChannel>> streamChannels;
    std::map<uint64_t, std::shared_ptr<Applet>> applets;
};

struct Applet : Resource {
    explicit Applet(uint64_t u) : Resource(AppletResource, u) {}
    std::map<uint64_t, std::weak_ptr<Board>> boards;
};

struct Camera : Resource {
    explicit Camera(uint64_t u) : Resource(CameraResource, u) {}
    std::map<uint64_t, std::shared_ptr<PortGroup>> portGroups;
    std::map<uint64_t, std::shared_ptr<StreamChannel>> streamChannels;
    std::shared_ptr<ControlChannel> controlChannel;
    // The key for GsHandleMaster; 0 means there is no connection to invalidate when the control
    // channel goes.
    uint64_t connectionHandle = 0;
    uint32_t reserved = 0;
};

struct PortGroup : Resource {
    explicit PortGroup(uint64_t u) : Resource(PortGroupResource, u) {}
    std::map<uint64_t, std::weak_ptr<Camera>> cameras;
    std::weak_ptr<Board> board;
    uint32_t index = noIndex;
};

struct ControlChannel : Resource {
    explicit ControlChannel(uint64_t u) : Resource(ControlChannelResource, u) {}
    // Null until the portGroupUid property arrives, which may be before or after the ready event.
    std::shared_ptr<PortGroup> portGroup;
    std::weak_ptr<Camera> camera;
};

struct StreamChannel : Resource {
    explicit StreamChannel(uint64_t u) : Resource(StreamChannelResource, u) {}
    std::shared_ptr<PortGroup> portGroup;
    std::weak_ptr<Camera> camera;
    uint32_t boardChannelIndex = noIndex;
    uint32_t cameraChannelIndex = noIndex;
};

std::shared_ptr<GsServiceConnectionState> createConnectionState();
std::shared_ptr<Board> createBoard(uint64_t uid, GsServiceConnectionState& root, const std::shared_ptr<Board>& parent);
std::shared_ptr<Applet> createApplet(uint64_t uid, GsServiceConnectionState& root);
std::shared_ptr<Camera> createCamera(uint64_t uid, GsServiceConnectionState& root);
std::shared_ptr<PortGroup> createPortGroup(uint64_t uid, const std::shared_ptr<Board>& board);
std::shared_ptr<ControlChannel> createControlChannel(uint64_t uid, const std::shared_ptr<Camera>& camera);
std::shared_ptr<StreamChannel> createStreamChannel(uint64_t uid, const std::shared_ptr<Camera>& camera);

void linkPortGroupCamera(const std::shared_ptr<PortGroup>& portGroup, const std::shared_ptr<Camera>& camera);
void unlinkPortGroupCamera(PortGroup& portGroup, Camera& camera);
void linkBoardApplet(const std::shared_ptr<Board>& board, const std::shared_ptr<Applet>& applet);
void unlinkBoardApplet(Board& board, Applet& applet);
void linkStreamChannel(const std::shared_ptr<StreamChannel>& channel, const std::shared_ptr<PortGroup>& portGroup,
                       Board& board);

void detachBoard(Board& board, GsServiceConnectionState& root);
void detachApplet(Applet& applet, GsServiceConnectionState& root);
void detachCamera(Camera& camera, GsServiceConnectionState& root);
void detachPortGroup(PortGroup& portGroup);
// The caller must keep a shared reference to the channel: taking it from its camera may release
// the last other one while the function still uses the channel. The same holds for
// detachStreamChannel.
void detachControlChannel(ControlChannel& channel);
void detachStreamChannel(StreamChannel& channel);

void storeProperty(Resource& record, const std::string& name, const std::string& value, uint32_t flags);

std::shared_ptr<Board> findBoard(const GsServiceConnectionState& root, uint32_t index);
std::shared_ptr<Camera> findCamera(const GsServiceConnectionState& root, uint64_t uid);
std::shared_ptr<PortGroup> findPortGroup(const Board& board, uint32_t index);

// Drops boards, applets and cameras and the announced flag; the root stays
// ready and keeps its own properties.
void reset(GsServiceConnectionState& root);

}  // namespace quon::gsclient
