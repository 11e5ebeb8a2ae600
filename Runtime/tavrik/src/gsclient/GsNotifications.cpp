// What the application hears of the resource tree: one UserEventRecord per
// notification, switched on per resource, and the replay of a resource's
// current state when it is switched on.
#include "GsException.h"
#include "GsServiceConnectionD.h"

#include <vector>

namespace quon::gsclient {

using templates::patterns::RecursiveMutexGuard;

namespace {

// The bit pattern is kept, so a value above 2147483647 arrives negative, and 0xFFFFFFFF reads the
// same as the -1 of an unfilled number.
int32_t asNumber(uint32_t value)
{
    return static_cast<int32_t>(value);
}

}  // namespace

// Starting point of the records built here. Value-initialisation leaves the property pointers null
// and the count 0; uids and numbers then get noUid and -1, because 0 can be a real serial or
// index. A notification only fills the slots it has something for.
UserEventRecord initUserEventRecord(int32_t type)
{
    UserEventRecord record{};
    record.type = type;
    for (auto& uid : record.uids)
        uid = noUid;
    for (auto& number : record.numbers)
        number = -1;
    return record;
}

// A snapshot that saves building a record nobody wants. The callback can change right after the
// lock is dropped, so notify reads it again and tests its own copy.
bool GsServiceConnection::D::hasCallback() const
{
    std::lock_guard<std::mutex> guard(callbackLock);
    return callback != nullptr;
}

// Callback and context are copied under one lock, so a context is never paired with the callback
// of another registration. The record is passed by address and its pointers belong to the caller,
// so they need to hold only until the callback returns.
void GsServiceConnection::D::notify(UserEventRecord& record)
{
    GsEventCallback cb = nullptr;
    void* ctx = nullptr;
    {
        std::lock_guard<std::mutex> guard(callbackLock);
        cb = callback;
        ctx = context;
    }
    // Called without callbackLock, so that the callback may change the callback.
    if (cb)
        cb(handle, &record, ctx);
}

// The arrays hold pointers into the subject's own property strings, not copies, so the properties
// must stay unchanged until notify returns.
void GsServiceConnection::D::notifyWithProperties(UserEventRecord& record, const Resource& subject)
{
    // collectProperties: three arrays in the map's (name) order, freed after the call.
    const size_t count = subject.properties.size();
    std::vector<const char*> names(count);
    std::vector<const char*> values(count);
    std::vector<uint32_t> flags(count);
    size_t i = 0;
    for (const auto& [name, property] : subject.properties) {
        names[i] = property->name.c_str();
        values[i] = property->value.c_str();
        flags[i] = property->flags;
        ++i;
    }
    record.propertyCount = static_cast<uint32_t>(count);
    // Without properties the three pointers stay null, as initUserEventRecord left them, instead
    // of pointing at empty vectors.
    if (count) {
        record.propertyNames = names.data();
        record.propertyValues = values.data();
        record.propertyFlags = flags.data();
    }
    notify(record);
}

// Boards are gated by the flag of the root resource (state), not by their own. A board's own flag
// governs what is reported about the things on it.
void GsServiceConnection::D::notifyBoardReady(const Board& board)
{
    if (!hasCallback() || !board.ready || !state->announced)
        return;
    UserEventRecord r = initUserEventRecord(200);
    r.uids[0] = board.uid;
    // Without a living parent board uids[1] keeps noUid, and the notification still goes out.
    if (auto parent = board.parentBoard.lock())
        r.uids[1] = parent->uid;
    r.numbers[0] = asNumber(board.serial);
    notifyWithProperties(r, board);
}

void GsServiceConnection::D::notifyAppletReady(const Applet& applet)
{
    if (!hasCallback() || !applet.ready || !state->announced)
        return;
    UserEventRecord r = initUserEventRecord(300);
    r.uids[0] = applet.uid;
    notifyWithProperties(r, applet);
}

// One flag is enough, the applet's or the board's. With both switched on one after the other, the
// same pair is therefore replayed twice, once from each side.
void GsServiceConnection::D::notifyAppletOnBoard(int32_t type, const Applet& applet, const Board& board)
{
    if (!hasCallback() || !(applet.announced || board.announced))
        return;
    UserEventRecord r = initUserEventRecord(type);
    r.uids[0] = applet.uid;
    r.uids[2] = board.uid;
    r.numbers[0] = asNumber(board.serial);
    notify(r);
}

// Reports one property of a resource that is itself switched on. The resource type decides which
// slots tell the application where the resource sits; for types without a case only uids[0] is
// filled.
void GsServiceConnection::D::notifyProperty(const Resource& record, const Property& property)
{
    if (!hasCallback() || !record.announced)
        return;
    UserEventRecord r = initUserEventRecord(500);
    r.uids[0] = record.uid;
    switch (record.type) {
    case BoardResource: r.numbers[0] = asNumber(static_cast<const Board&>(record).serial); break;
    case PortGroupResource: {
        const auto& portGroup = static_cast<const PortGroup&>(record);
        // A board that is gone leaves numbers[0] at -1; the property is reported all the same.
        if (auto board = portGroup.board.lock())
            r.numbers[0] = asNumber(board->serial);
        r.numbers[1] = asNumber(portGroup.index);
        break;
    }
    case ControlChannelResource:
        if (auto camera = static_cast<const ControlChannel&>(record).camera.lock())
            r.uids[1] = camera->uid;
        break;
    case StreamChannelResource: {
        const auto& channel = static_cast<const StreamChannel&>(record);
        if (auto camera = channel.camera.lock())
            r.uids[1] = camera->uid;
        r.numbers[3] = asNumber(channel.cameraChannelIndex);
        break;
    }
    default: break;
    }
    // One-element arrays on the stack are enough, since notify calls the callback before it
    // returns.
    const char* names[1] = {property.name.c_str()};
    const char* values[1] = {property.value.c_str()};
    const uint32_t flags[1] = {property.flags};
    r.propertyCount = 1;
    r.propertyNames = names;
    r.propertyValues = values;
    r.propertyFlags = flags;
    notify(r);
}

// Gated by the flag of the board, not of the port group. The board is locked first because the
// test needs it and because the shared pointer keeps it alive while the record is filled.
void GsServiceConnection::D::notifyPortGroupReady(const PortGroup& portGroup)
{
    auto board = portGroup.board.lock();
    if (!hasCallback() || !portGroup.ready || !board || !board->announced)
        return;
    UserEventRecord r = initUserEventRecord(600);
    r.uids[0] = portGroup.uid;
    r.uids[1] = board->uid;
    r.numbers[0] = asNumber(board->serial);
    r.numbers[1] = asNumber(portGroup.index);
    notifyWithProperties(r, portGroup);
}

void GsServiceConnection::D::notifyCameraReady(const Camera& camera)
{
    if (!hasCallback() || !camera.ready || !state->announced)
        return;
    UserEventRecord r = initUserEventRecord(700);
    r.uids[0] = camera.uid;
    notifyWithProperties(r, camera);
}

// Either end being switched on is enough, but the board must still exist, since its uid and serial
// are part of the record.
void GsServiceConnection::D::notifyCameraLinked(int32_t type, const Camera& camera, const PortGroup& portGroup)
{
    auto board = portGroup.board.lock();
    if (!hasCallback() || !board || !(camera.announced || portGroup.announced))
        return;
    UserEventRecord r = initUserEventRecord(type);
    r.uids[0] = camera.uid;
    r.uids[2] = portGroup.uid;
    r.uids[3] = board->uid;
    r.numbers[0] = asNumber(board->serial);
    r.numbers[1] = asNumber(portGroup.index);
    notify(r);
}

namespace {

// A control channel with its camera, port group and board, all still there.
struct ControlChannelLinks {
    std::shared_ptr<Camera> camera;
    std::shared_ptr<PortGroup> portGroup;
    // Must stay declared after portGroup: members are initialised in order of declaration, and the
    // board is reached through the portGroup member.
    std::shared_ptr<Board> board;
    explicit ControlChannelLinks(const ControlChannel& channel)
        : camera(channel.camera.lock()),
          portGroup(channel.portGroup),
          board(portGroup ? portGroup->board.lock() : nullptr)
    {
    }
    // The port group needs no test of its own, since board can be set only when portGroup is.
    bool complete() const { return camera && board; }
    // Dereferences all three links, so call it only after complete() returned true.
    UserEventRecord record(int32_t type, const ControlChannel& channel) const
    {
        UserEventRecord r = initUserEventRecord(type);
        r.uids[0] = channel.uid;
        r.uids[1] = camera->uid;
        r.uids[2] = portGroup->uid;
        r.numbers[0] = asNumber(board->serial);
        r.numbers[1] = asNumber(portGroup->index);
        return r;
    }
};

}  // namespace

// withProperties also decides whether the channel must be ready: with false the record goes out
// for an unready channel too, without properties. The flag that counts is the camera's, not the
// channel's.
void GsServiceConnection::D::notifyControlChannelReady(const ControlChannel& channel, bool withProperties, int32_t type)
{
    const ControlChannelLinks links(channel);
    if (!hasCallback() || (withProperties && !channel.ready) || !links.complete() || !links.camera->announced)
        return;
    UserEventRecord r = links.record(type, channel);
    if (withProperties)
        notifyWithProperties(r, channel);
    else
        notify(r);
}

// Depends on an open camera connection (a handle other than 0) instead of an announced flag, so it
// is heard even when the camera was never switched on.
void GsServiceConnection::D::notifyConnectedCameraChannel(const ControlChannel& channel)
{
    const ControlChannelLinks links(channel);
    if (!hasCallback() || !links.complete() || links.camera->connectionHandle == 0)
        return;
    UserEventRecord r = links.record(1101, channel);
    notify(r);
}

// Camera or board being switched on is enough; the flags of the port group and of the channel
// itself play no part. All four resources must exist because the record names each of them.
void GsServiceConnection::D::notifyStreamChannelReady(const StreamChannel& channel)
{
    auto camera = channel.camera.lock();
    const auto& portGroup = channel.portGroup;
    auto board = portGroup ? portGroup->board.lock() : nullptr;
    if (!hasCallback() || !channel.ready || !camera || !board || !(camera->announced || board->announced))
        return;
    UserEventRecord r = initUserEventRecord(1000);
    r.uids[0] = channel.uid;
    r.uids[1] = camera->uid;
    r.uids[2] = portGroup->uid;
    r.uids[3] = board->uid;
    r.numbers[0] = asNumber(board->serial);
    r.numbers[1] = asNumber(portGroup->index);
    r.numbers[2] = asNumber(channel.boardChannelIndex);
    r.numbers[3] = asNumber(channel.cameraChannelIndex);
    notifyWithProperties(r, channel);
}

// Camera, port group and board come from the caller, and only the uid and the indexes are read
// from the channel, so its own links may already be cut. Any null pointer suppresses the
// notification. Readiness is not required and no properties are sent.
void GsServiceConnection::D::notifyStreamChannelRemoved(const StreamChannel& channel, const Camera* camera,
                                                        const PortGroup* portGroup, const Board* board)
{
    if (!hasCallback() || !camera || !portGroup || !board || !(camera->announced || board->announced))
        return;
    UserEventRecord r = initUserEventRecord(1001);
    r.uids[0] = channel.uid;
    r.uids[1] = camera->uid;
    r.uids[2] = portGroup->uid;
    r.uids[3] = board->uid;
    r.numbers[0] = asNumber(board->serial);
    r.numbers[1] = asNumber(portGroup->index);
    r.numbers[2] = asNumber(channel.boardChannelIndex);
    r.numbers[3] = asNumber(channel.cameraChannelIndex);
    notify(r);
}

// Tests no flag; without a callback notify drops the record. The text points into name, which must
// live until the callback returns.
void GsServiceConnection::D::notifyLoggerLevel(const std::string& name, uint8_t level)
{
    UserEventRecord r = initUserEventRecord(1302);
    r.value = level;
    r.text = name.c_str();
    notify(r);
}

void GsServiceConnection::D::notifyPlain(int32_t type)
{
    UserEventRecord r = initUserEventRecord(type);
    notify(r);
}

// Replays one level of the tree through the same methods that report live changes. They test the
// announced flags themselves, so the resource's flag must be set before this is called. Deeper
// levels stay silent until their own parent is switched on: the root replays its boards, but not
// their port groups.
void GsServiceConnection::D::announceResource(const std::shared_ptr<Resource>& resource)
{
    switch (resource->type) {
    case RootResource: {
        for (const auto& [name, level] : loggerLevels)
            notifyLoggerLevel(name, level);
        notifyPlain(serviceFlag ? 1300 : 1301);
        // The root's properties go out as one 500 record each, whereas those of boards and cameras
        // travel inside their ready records.
        for (const auto& [name, property] : state->properties)
            notifyProperty(*state, *property);
        for (const auto& [uid, board] : state->boards)
            notifyBoardReady(*board);
        for (const auto& [uid, camera] : state->cameras)
            notifyCameraReady(*camera);
        break;
    }
    case BoardResource: {
        auto& board = static_cast<Board&>(*resource);
        for (const auto& [uid, portGroup] : board.portGroups)
            notifyPortGroupReady(*portGroup);
        for (const auto& [uid, link] : board.streamChannels) {
            // The board holds its stream channels weakly, so one that is already gone is skipped.
            auto channel = link.lock();
            if (channel && !channel->camera.expired())
                notifyStreamChannelReady(*channel);
        }
        for (const auto& [uid, applet] : board.applets)
            notifyAppletOnBoard(400, *applet, board);
        break;
    }
    case AppletResource: {
        auto& applet = static_cast<Applet&>(*resource);
        // The applet's links to boards are weak; only boards that still exist are replayed.
        for (const auto& [uid, link] : applet.boards)
            if (auto board = link.lock())
                notifyAppletOnBoard(400, applet, *board);
        break;
    }
    case CameraResource: {
        auto& camera = static_cast<Camera&>(*resource);
        for (const auto& [uid, portGroup] : camera.portGroups)
            notifyCameraLinked(800, camera, *portGroup);
        if (camera.controlChannel)
            notifyControlChannelReady(*camera.controlChannel, true, 900);
        for (const auto& [uid, channel] : camera.streamChannels)
            if (channel->portGroup)
                notifyStreamChannelReady(*channel);
        break;
    }
    case PortGroupResource: {
        auto& portGroup = static_cast<PortGroup&>(*resource);
        for (const auto& [uid, link] : portGroup.cameras)
            if (auto camera = link.lock())
                notifyCameraLinked(800, *camera, portGroup);
        break;
    }
    // Nothing lies below a channel, so there is nothing to replay. Its flag still matters, because
    // notifyProperty tests it.
    case ControlChannelResource:
    case StreamChannelResource: break;
    default: throw GsException(GsInternalError);
    }
}

// The tree stays locked during the replay, so callbacks run with treeMutex held. The mutex is
// recursive, so a callback may take it again on the same thread, while other threads wait.
void GsServiceConnection::setResourceAnnounced(uint64_t uid, bool enable)
{
    if (!d_->hasCallback())
        throw GsException(GsNoCallback);
    RecursiveMutexGuard tree(d_->treeMutex);
    ensureConnected(true);
    auto resource = d_->lookUp(uid);
    if (!resource)
        throw GsException(GsIllegalResourceUid);
    // Repeating the current setting does nothing; to get the replay again, switch the resource off
    // and on.
    if (resource->announced != enable) {
        resource->announced = enable;
        if (enable)
            d_->announceResource(resource);
    }
}

}  // namespace quon::gsclient
