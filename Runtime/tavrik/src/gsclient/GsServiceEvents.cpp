// The event stream of the generic service: one line per event, parsed and
// checked here, applied to the resource tree, the transactions and the
// notifications. A bad line is logged once and dropped.
#include "GsException.h"
#include "GsHandleMaster.h"
#include "GsProtocol.h"
#include "GsServiceConnectionD.h"
#include "Logging.h"

#include <stdexcept>

namespace quon::gsclient {

using templates::patterns::RecursiveMutexGuard;

namespace {

// These are the numbers that open the event lines, so they must keep the service's values. The
// type is 64 bits wide to match what readDecimal delivers.
enum ServiceEventType : uint64_t {
    ResourceAdded = 0,
    ResourceReady = 1,
    ResourceRemoved = 2,
    ResourceLink = 3,
    PropertyChanged = 4,
    ResourceStatus = 5,
    TransactionDone = 6,
    ServiceFlagOn = 7,
    ServiceFlagOff = 8,
    LoggerLevel = 9,
    LogMessage = 10,
    FeatureInvalidated = 11,
};

// Leaves a handler at once; dispatchServiceEvent catches the exception, logs the line and goes on
// with the next event. Changes made before the call are not rolled back, so the handlers check
// their input first. Being noreturn, it also lets callers use a checked pointer right after the
// test.
[[noreturn]] void protocolError(const char* text)
{
    throw std::runtime_error(text);
}

const char* const illegalUid = "illegal uid received from service";
const char* const unknownResourceType = "unknown resource type received from service";

// Gives null for a null record as well as for one of another type, so callers test once for both.
// The static cast relies on the caller passing the constant that belongs to T: a camera asked for
// as Board with BoardResource gives null.
template <typename T>
std::shared_ptr<T> as(const std::shared_ptr<Resource>& record, uint32_t type)
{
    return record && record->type == type ? std::static_pointer_cast<T>(record) : nullptr;
}

}  // namespace

// Callers hold treeMutex. Uid 0 finds the root, which is kept in the same map.
std::shared_ptr<Resource> GsServiceConnection::D::lookUp(uint64_t uid) const
{
    auto it = resources.find(uid);
    return it == resources.end() ? nullptr : it->second;
}

// Runs on "EventProc", one line at a time, so events take effect in the order they were queued.
// Handlers have to report bad input as std::runtime_error: an exception of another kind passes
// through to run(), where it ends the thread.
void GsServiceConnection::D::dispatchServiceEvent(const std::string& line)
{
    uint64_t type = 0;
    if (!readDecimal(line, type))
        return;  // not an event line at all
    const std::string arguments = textAfter(line, "-");
    ArgumentReader args(arguments);
    try {
        switch (type) {
        case ResourceAdded: onResourceAdded(args); break;
        case ResourceReady: onResourceReady(args); break;
        case ResourceRemoved: onResourceRemoved(args); break;
        case ResourceLink: onResourceLink(args); break;
        case PropertyChanged: onPropertyChanged(args); break;
        case ResourceStatus: onResourceStatus(args); break;
        case TransactionDone: onTransactionDone(args); break;
        case ServiceFlagOn: onServiceFlag(true); break;
        case ServiceFlagOff: onServiceFlag(false); break;
        case LoggerLevel: onLoggerLevel(args); break;
        case LogMessage: onLogMessage(args); break;
        case FeatureInvalidated: onFeatureInvalidated(args); break;
        default: protocolError("unknown event type");
        }
    } catch (const std::runtime_error& e) {
        auto& log = getLogger();
        // The level is tested first so that the record text is put together only when it will be
        // logged.
        if (log.isEnabled(2))
            log.log(2, tools::logging::threadRecord(std::string("service protocol error: ") + e.what() + " ['" + line +
                                                    "']"));
    }
}

// Creates the record without notifying the application, which hears of it at the ready event. For
// example, uid 12 with type 4 and parent 3 becomes a port group under board 3, its index still
// noIndex until the property comes. Arguments are read before the lock is taken, so a malformed
// line never touches the tree.
void GsServiceConnection::D::onResourceAdded(ArgumentReader& args)
{
    const uint64_t uid = args.readUint64Argument("uid");
    const uint32_t type = args.readUint32Argument("type");
    const uint64_t parentUid = args.readUint64Argument("parent");
    RecursiveMutexGuard tree(treeMutex);
    // Must come before creation, which would replace the existing record in its owner's map while
    // others still point to the old one. Uid 0 is refused here too, because the root is
    // registered.
    if (resources.count(uid))
        protocolError("duplicate uid received from service");
    std::shared_ptr<Resource> parent;
    // A given parent has to be known already, so the service must announce parents before
    // children. Applets and cameras pass this check too, though their parent is not used further.
    if (parentUid != noUid) {
        parent = lookUp(parentUid);
        if (!parent)
            protocolError("unknown parent uid received from service");
    }
    std::shared_ptr<Resource> created;
    switch (type) {
    case BoardResource: {
        auto parentBoard = as<Board>(parent, BoardResource);
        // A board may stand alone, but a parent that is given must be a board; even the root's uid
        // 0 is refused.
        if (parent && !parentBoard)
            protocolError("illegal parent board uid for board received from service");
        created = createBoard(uid, *state, parentBoard);
        break;
    }
    case AppletResource: created = createApplet(uid, *state); break;
    case CameraResource: created = createCamera(uid, *state); break;
    case PortGroupResource: {
        auto board = as<Board>(parent, BoardResource);
        if (!board)
            protocolError("illegal parent board uid for port group received from service");
        created = createPortGroup(uid, board);
        break;
    }
    case ControlChannelResource:
    case StreamChannelResource: {
        auto camera = as<Camera>(parent, CameraResource);
        if (!camera)
            protocolError("illegal parent board uid for control channel received from service");
        if (type == ControlChannelResource)
            created = createControlChannel(uid, camera);
        else
            created = createStreamChannel(uid, camera);
        break;
    }
    default: protocolError(unknownResourceType);
    }
    // Done last, after every refusal above, so a rejected event leaves no entry in the index.
    resources[uid] = created;
}

// Marks the record complete and picks the notification for its type. Properties that came earlier
// were stored silently; from now on each change is notified by onPropertyChanged.
void GsServiceConnection::D::onResourceReady(ArgumentReader& args)
{
    const uint64_t uid = args.readUint64Argument("uid");
    RecursiveMutexGuard tree(treeMutex);
    auto record = lookUp(uid);
    if (!record)
        protocolError(illegalUid);
    record->ready = true;
    switch (record->type) {
    case BoardResource: notifyBoardReady(static_cast<Board&>(*record)); break;
    case AppletResource: notifyAppletReady(static_cast<Applet&>(*record)); break;
    case CameraResource: notifyCameraReady(static_cast<Camera&>(*record)); break;
    case PortGroupResource: notifyPortGroupReady(static_cast<PortGroup&>(*record)); break;
    case ControlChannelResource:
        // Event 900 goes out with the channel's properties, unlike the 902 that onPropertyChanged
        // sends for a later port group attachment.
        notifyControlChannelReady(static_cast<ControlChannel&>(*record), true, 900);
        break;
    case StreamChannelResource: notifyStreamChannelReady(static_cast<StreamChannel&>(*record)); break;
    default: protocolError(unknownResourceType);
    }
}

// Takes the record out of the index, then out of its owners, and notifies last, so the tree no
// longer holds the resource when the application hears of it. The local record keeps the object
// alive through these steps, which the detach functions and the reads of its fields afterwards
// depend on.
void GsServiceConnection::D::onResourceRemoved(ArgumentReader& args)
{
    const uint64_t uid = args.readUint64Argument("uid");
    RecursiveMutexGuard tree(treeMutex);
    auto record = lookUp(uid);
    if (!record)
        protocolError(illegalUid);
    if (record->type == RootResource)
        protocolError(unknownResourceType);  // the root stays where it is
    resources.erase(uid);
    // Boards, applets and cameras sit in the root's maps, so the root's flag decides whether their
    // removal is told. Port groups and control channels below ask their board or camera instead.
    const bool rootAnnounced = state->announced;
    switch (record->type) {
    case BoardResource: {
        auto& board = static_cast<Board&>(*record);
        detachBoard(board, *state);
        if (hasCallback() && rootAnnounced) {
            UserEventRecord r = initUserEventRecord(201);
            r.uids[0] = board.uid;
            // The cast keeps the bits, so a serial above 2147483647 arrives as a negative number:
            // 4294967295 becomes -1.
            r.numbers[0] = static_cast<int32_t>(board.serial);
            notify(r);
        }
        break;
    }
    case AppletResource: {
        detachApplet(static_cast<Applet&>(*record), *state);
        if (hasCallback() && rootAnnounced) {
            UserEventRecord r = initUserEventRecord(301);
            r.uids[0] = uid;
            notify(r);
        }
        break;
    }
    case CameraResource: {
        detachCamera(static_cast<Camera&>(*record), *state);
        if (hasCallback() && rootAnnounced) {
            UserEventRecord r = initUserEventRecord(701);
            r.uids[0] = uid;
            notify(r);
        }
        break;
    }
    case PortGroupResource: {
        auto& portGroup = static_cast<PortGroup&>(*record);
        // The shared pointer keeps the board alive for the notification. If the board was removed
        // and freed earlier, it is null and the port group goes silently.
        auto board = portGroup.board.lock();
        detachPortGroup(portGroup);
        if (hasCallback() && board && board->announced) {
            UserEventRecord r = initUserEventRecord(601);
            r.uids[0] = uid;
            r.uids[1] = board->uid;
            r.numbers[0] = static_cast<int32_t>(board->serial);
            // A port group whose index never arrived is reported with -1, the signed form of
            // noIndex.
            r.numbers[1] = static_cast<int32_t>(portGroup.index);
            notify(r);
        }
        break;
    }
    case ControlChannelResource: {
        auto& channel = static_cast<ControlChannel&>(*record);
        auto camera = channel.camera.lock();
        // Without its control channel an open camera connection can no longer work, so it is
        // invalidated before the channel is detached. A failed lookup is swallowed so that the
        // removal still completes, and the handle is zeroed so that the same connection is not
        // invalidated again.
        if (camera && camera->connectionHandle != 0) {
            try {
                GsHandleMaster::instance()->getCameraConnection(camera->connectionHandle)->invalidate();
            } catch (...) {
                // Released or already invalid: nothing left to tell.
            }
            camera->connectionHandle = 0;
        }
        detachControlChannel(channel);
        if (hasCallback() && camera) {
            UserEventRecord r = initUserEventRecord(901);
            r.uids[0] = uid;
            r.uids[1] = camera->uid;
            // One record serves two events: 901 goes out for an announced camera, while 1100
            // follows for any camera as long as there is a callback.
            if (camera->announced)
                notify(r);
            r.type = 1100;
            notify(r);
        }
        break;
    }
    case StreamChannelResource: {
        auto& channel = static_cast<StreamChannel&>(*record);
        // Camera, port group and board are fetched before detachStreamChannel, which resets the
        // port group and with it the way to the board. These locals also keep the raw pointers
        // passed to the notification valid.
        auto camera = channel.camera.lock();
        auto portGroup = channel.portGroup;
        auto board = portGroup ? portGroup->board.lock() : nullptr;
        detachStreamChannel(channel);
        notifyStreamChannelRemoved(channel, camera.get(), portGroup.get(), board.get());
        break;
    }
    default: protocolError(unknownResourceType);
    }
}

// Bit 1 of flags links and bit 2 unlinks; with both set, as in 3, the link wins, and with neither
// nothing happens. The direction matters: the source must be a port group with a camera as target,
// or a board with an applet. For example, port group 12 as source, camera 20 as target and flags 1
// fill both maps and lead to event 800, while the swapped pair is refused.
void GsServiceConnection::D::onResourceLink(ArgumentReader& args)
{
    const uint64_t sourceUid = args.readUint64Argument("source");
    const uint64_t targetUid = args.readUint64Argument("target");
    const uint32_t flags = args.readUint32Argument("flags");
    RecursiveMutexGuard tree(treeMutex);
    auto source = lookUp(sourceUid);
    auto target = lookUp(targetUid);
    if (!source || !target)
        protocolError(illegalUid);
    if (auto portGroup = as<PortGroup>(source, PortGroupResource)) {
        if (auto camera = as<Camera>(target, CameraResource)) {
            if (flags & 1) {
                linkPortGroupCamera(portGroup, camera);
                notifyCameraLinked(800, *camera, *portGroup);
            } else if (flags & 2) {
                unlinkPortGroupCamera(*portGroup, *camera);
                notifyCameraLinked(801, *camera, *portGroup);
            }
            return;
        }
    }
    if (auto board = as<Board>(source, BoardResource)) {
        if (auto applet = as<Applet>(target, AppletResource)) {
            if (flags & 1) {
                linkBoardApplet(board, applet);
                notifyAppletOnBoard(400, *applet, *board);
            } else if ((flags & 2) != 0) {
                unlinkBoardApplet(*board, *applet);
                // One announced side is enough here. The board's uid goes into uids[2], and
                // uids[1] keeps its empty value.
                if (hasCallback() && (board->announced || applet->announced)) {
                    UserEventRecord r = initUserEventRecord(401);
                    r.uids[0] = applet->uid;
                    r.uids[2] = board->uid;
                    r.numbers[0] = static_cast<int32_t>(board->serial);
                    notify(r);
                }
            }
            return;
        }
    }
    protocolError(illegalUid);
}

// Works in three steps: copy known names into typed fields, store the text in the property map,
// then notify if the record is ready. For example, "index" with value "2" on a board sets
// board.index to 2, so findBoard can match it, and also stores the text "2". A refusal in the
// first step leaves the property unstored.
void GsServiceConnection::D::onPropertyChanged(ArgumentReader& args)
{
    const uint64_t uid = args.readUint64Argument("uid");
    const uint32_t flags = args.readUint32Argument("flags");
    const std::string name = args.readStringArgument("name");
    const std::string value = args.readStringArgument("value");
    RecursiveMutexGuard tree(treeMutex);
    auto record = lookUp(uid);
    if (!record)
        protocolError(illegalUid);
    bool channelAttached = false;
    switch (record->type) {
    case BoardResource: {
        auto& board = static_cast<Board&>(*record);
        // Index and availability steer findBoard: an availability of "1" hides the board from it
        // until "0" comes. Other names live in the property map alone.
        if (name == "serial")
            board.serial = fromStringUint32(value);
        else if (name == "index")
            board.index = fromStringUint32(value);
        else if (name == "availability")
            board.availability = fromStringUint32(value);
        break;
    }
    case PortGroupResource:
        if (name == "index")
            static_cast<PortGroup&>(*record).index = fromStringUint32(value);
        break;
    case ControlChannelResource:
        if (name == "portGroupUid") {
            // The port group must have been added before the channel refers to it; an unknown uid
            // or one of another type ends the event.
            auto portGroup = as<PortGroup>(lookUp(fromStringUint64(value)), PortGroupResource);
            if (!portGroup)
                protocolError(illegalUid);
            static_cast<ControlChannel&>(*record).portGroup = portGroup;
            channelAttached = true;
        }
        break;
    case StreamChannelResource: {
        auto& channel = static_cast<StreamChannel&>(*record);
        if (name == "portGroupUid") {
            auto portGroup = as<PortGroup>(lookUp(fromStringUint64(value)), PortGroupResource);
            if (!portGroup)
                protocolError(illegalUid);
            // The channel is entered at the port group's board, so the board must still exist. It
            // is checked before linking so that a refusal leaves the channel unchanged.
            auto board = portGroup->board.lock();
            if (!board)
                protocolError("port group contains invalid board");
            linkStreamChannel(std::static_pointer_cast<StreamChannel>(record), portGroup, *board);
        } else if (name == "boardChannelIndex") {
            channel.boardChannelIndex = fromStringUint32(value);
        } else if (name == "cameraChannelIndex") {
            channel.cameraChannelIndex = fromStringUint32(value);
        }
        break;
    }
    default: break;
    }
    // An attachment before the ready event is not told here, since event 900 follows then. The
    // cast is valid because channelAttached is set for control channels alone. These two
    // notifications go out before the property is stored, so the property's own notification comes
    // last.
    if (channelAttached && record->ready) {
        auto& channel = static_cast<ControlChannel&>(*record);
        notifyControlChannelReady(channel, false, 902);
        notifyConnectedCameraChannel(channel);
    }
    storeProperty(*record, name, value, flags);
    // The entry is sure to exist, as storeProperty has just created or updated it.
    if (record->ready)
        notifyProperty(*record, *record->properties[name]);
}

// Passes a status on to the application without keeping it in the tree, so with no callback it is
// lost. Cameras lead to event 1102 and boards to 1200, announced or not; other types are refused.
void GsServiceConnection::D::onResourceStatus(ArgumentReader& args)
{
    const uint64_t uid = args.readUint64Argument("uid");
    const uint32_t status = args.readUint32Argument("status");
    const std::string message = args.readStringArgument("message");
    RecursiveMutexGuard tree(treeMutex);
    auto record = lookUp(uid);
    if (!record)
        protocolError(illegalUid);
    if (auto camera = as<Camera>(record, CameraResource)) {
        if (hasCallback()) {
            UserEventRecord r = initUserEventRecord(1102);
            r.value = static_cast<int32_t>(status);
            // Without a control channel uids[0] keeps its empty value, and the camera is still
            // named in uids[1].
            if (camera->controlChannel)
                r.uids[0] = camera->controlChannel->uid;
            r.uids[1] = camera->uid;
            // Points into this handler's local string, so the text is valid only until the handler
            // returns.
            r.text = message.c_str();
            notify(r);
        }
        return;
    }
    if (auto board = as<Board>(record, BoardResource)) {
        if (hasCallback()) {
            UserEventRecord r = initUserEventRecord(1200);
            r.value = static_cast<int32_t>(status);
            r.uids[1] = board->uid;
            r.text = message.c_str();
            notify(r);
        }
        return;
    }
    protocolError(illegalUid);
}

// Wakes the command that waits in execute(). If a command was answered with 206 and transaction
// 41, this event with id 41 and code 100 makes it return the result; another code becomes a
// GsException. It takes no treeMutex, since transactions have their own locks.
void GsServiceConnection::D::onTransactionDone(ArgumentReader& args)
{
    const uint64_t id = args.readUint64Argument("transactionId");
    const uint32_t code = args.readUint32Argument("errorCode");
    std::string result = args.readStringArgument("result");
    completeTransaction(id, static_cast<int32_t>(code), std::move(result));
}

void GsServiceConnection::D::onServiceFlag(bool on)
{
    {
        // The lock covers the flag alone and is released before the application is notified.
        RecursiveMutexGuard tree(treeMutex);
        serviceFlag = on;
    }
    if (hasCallback())
        notifyPlain(on ? 1300 : 1301);
}

void GsServiceConnection::D::onLoggerLevel(ArgumentReader& args)
{
    const std::string name = args.readStringArgument("logger");
    const uint32_t level = args.readUint32Argument("level");
    RecursiveMutexGuard tree(treeMutex);
    // The level is cut to its low eight bits: 258 is stored and reported as 2.
    const auto low = static_cast<uint8_t>(level & 0xFF);
    loggerLevels[name] = low;
    if (hasCallback())
        notifyLoggerLevel(name, low);
}

// Touches no shared tree state and therefore takes no treeMutex. The message travels as a single
// property of event 1303: the logger is its name, the message its value and the low eight bits of
// the level its flags.
void GsServiceConnection::D::onLogMessage(ArgumentReader& args)
{
    const std::string name = args.readStringArgument("logger");
    const uint32_t level = args.readUint32Argument("level");
    const std::string message = args.readStringArgument("msg");
    if (!hasCallback())
        return;
    // The record holds pointers to these local arrays and strings, so they must outlive the notify
    // call.
    const char* names[1] = {name.c_str()};
    const char* values[1] = {message.c_str()};
    const uint32_t flags[1] = {level & 0xFF};
    UserEventRecord r = initUserEventRecord(1303);
    r.propertyCount = 1;
    r.propertyNames = names;
    r.propertyValues = values;
    r.propertyFlags = flags;
    notify(r);
}

// Tells the application that a camera feature is out of date; the stored properties stay as they
// are. An unknown uid or one that is not a camera is a protocol error, while a camera not yet
// announced is passed over quietly.
void GsServiceConnection::D::onFeatureInvalidated(ArgumentReader& args)
{
    const uint64_t uid = args.readUint64Argument("uid");
    const std::string feature = args.readStringArgument("feature");
    RecursiveMutexGuard tree(treeMutex);
    auto camera = as<Camera>(lookUp(uid), CameraResource);
    if (!camera)
        protocolError(illegalUid);
    if (hasCallback() && camera->announced) {
        UserEventRecord r = initUserEventRecord(903);
        r.uids[0] = camera->uid;
        r.text = feature.c_str();
        notify(r);
    }
}

}  // namespace quon::gsclient
