/*
 * Copies the live resource tree of a service connection into plain C records that no longer depend
 * on it. freeze starts at the root and calls the convert overloads, which call one another along
 * the links and copy properties on the way. The tree has cycles, so each overload first asks
 * recordFor for the record of its live object and fills it only when it is fresh. Memory for
 * records, arrays and texts belongs to the GsFrozenState and lasts as long as it does.
 */
#include "GsCameraConnection.h"

#include <cstring>

namespace quon::gsclient {

// Blocks are never freed singly; they go with blocks_. When blocks_ grows, only the owning
// pointers move, not the memory, so addresses already stored in records stay valid. Zero filling
// matters to the callers: it ends the copied texts and leaves unset links null.
void* GsFrozenState::allocate(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    blocks_.push_back(std::make_unique<char[]>(bytes));  // value-initialised: zero-filled
    return blocks_.back().get();
}

// Sets count before building the array, so a record without properties gets 0. The name is copied
// from the property, not from the map key.
FrozenProperty** GsFrozenState::convertProperties(const Resource& record, uint32_t& count)
{
    count = static_cast<uint32_t>(record.properties.size());
    auto** array = pointerArray<FrozenProperty>(count);
    size_t i = 0;
    for (const auto& [name, property] : record.properties) {
        auto* frozen = static_cast<FrozenProperty*>(allocate(sizeof(FrozenProperty)));
        // The extra byte is not written by memcpy; it is the terminating zero left by allocate. A
        // name of 4 characters takes 5 bytes, an empty one takes 1 and becomes "" rather than
        // null.
        auto* nameCopy = static_cast<char*>(allocate(property->name.size() + 1));
        std::memcpy(nameCopy, property->name.data(), property->name.size());
        auto* valueCopy = static_cast<char*>(allocate(property->value.size() + 1));
        std::memcpy(valueCopy, property->value.data(), property->value.size());
        frozen->name = nameCopy;
        frozen->value = valueCopy;
        frozen->flags = property->flags;
        array[i++] = frozen;
    }
    return array;
}

// Converts every entry of a map of shared or weak links, in uid order. A weak
// link whose resource is gone (a board removed while an applet still names
// it) is left out: the application walks the arrays without null checks.
#define QUON_FROZEN_ARRAY(Type, map, count)                                   \
    [&] {                                                                     \
        count = 0;                                                            \
        for (const auto& entry : (map))                                       \
            count += lockLink(entry.second) ? 1 : 0;                          \
        auto** array = pointerArray<Type>(count);                             \
        size_t i = 0;                                                         \
        for (const auto& entry : (map))                                       \
            if (auto linked = lockLink(entry.second))                         \
                array[i++] = convert(linked);                                 \
        return array;                                                         \
    }()

namespace {
// Two overloads let one macro serve both owning and weak maps: a shared link is passed through, a
// weak one is locked and gives null once its resource is gone. The macro may name them earlier
// because it is expanded only in the functions below.
template <typename T>
std::shared_ptr<T> lockLink(const std::shared_ptr<T>& p)
{
    return p;
}
template <typename T>
std::shared_ptr<T> lockLink(const std::weak_ptr<T>& p)
{
    return p.lock();
}
}  // namespace

// The root's three maps are walked one after the other, but a single pass may reach most records
// through links: converting a board can already create its applets and cameras. The later maps
// then find those records instead of making second copies.
void GsFrozenState::freeze(const std::shared_ptr<GsServiceConnectionState>& live)
{
    root_ = static_cast<FrozenRoot*>(allocate(sizeof(FrozenRoot)));
    root_->uid = 0;
    root_->boards = QUON_FROZEN_ARRAY(FrozenBoard, live->boards, root_->boardCount);
    root_->applets = QUON_FROZEN_ARRAY(FrozenApplet, live->applets, root_->appletCount);
    root_->cameras = QUON_FROZEN_ARRAY(FrozenCamera, live->cameras, root_->cameraCount);
    root_->properties = convertProperties(*live, root_->propertyCount);
    // Matches from this pass are dropped at its end, because they rest on addresses of live
    // objects, and such an address may later belong to a different object.
    converted_.clear();
}

// Depends on recordFor remembering the record before its links are followed. Take board B with
// port group P: converting B converts P, P converts its board B again, and this second call gets
// B's record back as not fresh, which ends the cycle. That record is still half filled at this
// point; the outer call completes it, so records may be read only after freeze has returned.
FrozenBoard* GsFrozenState::convert(const std::shared_ptr<Board>& board)
{
    const auto frozenRecord = recordFor<FrozenBoard>(board.get());
    auto* const frozen = frozenRecord.first;  // no structured binding: lambdas below capture it
    const bool fresh = frozenRecord.second;
    // Null links must leave here as well, since the lines below dereference the board: a board
    // without parent or child passes a null pointer in.
    if (!fresh)
        return frozen;
    frozen->applets = QUON_FROZEN_ARRAY(FrozenApplet, board->applets, frozen->appletCount);
    frozen->portGroups = QUON_FROZEN_ARRAY(FrozenPortGroup, board->portGroups, frozen->portGroupCount);
    frozen->streamChannels = QUON_FROZEN_ARRAY(FrozenStreamChannel, board->streamChannels, frozen->streamChannelCount);
    // The parent is a weak link and the child an owning one. An expired parent locks to null, so
    // the frozen board then has no parent.
    frozen->parentBoard = convert(board->parentBoard.lock());
    frozen->childBoard = convert(board->childBoard);
    frozen->properties = convertProperties(*board, frozen->propertyCount);
    frozen->serial = board->serial;
    frozen->index = board->index;
    frozen->availability = board->availability;
    return frozen;
}

FrozenApplet* GsFrozenState::convert(const std::shared_ptr<Applet>& applet)
{
    const auto frozenRecord = recordFor<FrozenApplet>(applet.get());
    auto* const frozen = frozenRecord.first;  // no structured binding: lambdas below capture it
    const bool fresh = frozenRecord.second;
    if (!fresh)
        return frozen;
    frozen->boards = QUON_FROZEN_ARRAY(FrozenBoard, applet->boards, frozen->boardCount);
    frozen->properties = convertProperties(*applet, frozen->propertyCount);
    return frozen;
}

FrozenCamera* GsFrozenState::convert(const std::shared_ptr<Camera>& camera)
{
    const auto frozenRecord = recordFor<FrozenCamera>(camera.get());
    auto* const frozen = frozenRecord.first;  // no structured binding: lambdas below capture it
    const bool fresh = frozenRecord.second;
    if (!fresh)
        return frozen;
    frozen->portGroups = QUON_FROZEN_ARRAY(FrozenPortGroup, camera->portGroups, frozen->portGroupCount);
    // Converted singly, not through the array macro, so a camera without a control channel relies
    // on the early return for null.
    frozen->controlChannel = convert(camera->controlChannel);
    frozen->streamChannels = QUON_FROZEN_ARRAY(FrozenStreamChannel, camera->streamChannels, frozen->streamChannelCount);
    frozen->properties = convertProperties(*camera, frozen->propertyCount);
    return frozen;
}

FrozenPortGroup* GsFrozenState::convert(const std::shared_ptr<PortGroup>& portGroup)
{
    const auto frozenRecord = recordFor<FrozenPortGroup>(portGroup.get());
    auto* const frozen = frozenRecord.first;  // no structured binding: lambdas below capture it
    const bool fresh = frozenRecord.second;
    if (!fresh)
        return frozen;
    // Leads back to the board that usually brought the conversion here; the port group's link is
    // weak and must be locked first.
    frozen->board = convert(portGroup->board.lock());
    frozen->cameras = QUON_FROZEN_ARRAY(FrozenCamera, portGroup->cameras, frozen->cameraCount);
    frozen->properties = convertProperties(*portGroup, frozen->propertyCount);
    frozen->index = portGroup->index;
    return frozen;
}

FrozenControlChannel* GsFrozenState::convert(const std::shared_ptr<ControlChannel>& channel)
{
    const auto frozenRecord = recordFor<FrozenControlChannel>(channel.get());
    auto* const frozen = frozenRecord.first;  // no structured binding: lambdas below capture it
    const bool fresh = frozenRecord.second;
    if (!fresh)
        return frozen;
    // The camera is a weak link, the port group an owning one. Coming from the camera, this gets
    // back the record that is still being filled.
    frozen->camera = convert(channel->camera.lock());
    frozen->portGroup = convert(channel->portGroup);
    frozen->properties = convertProperties(*channel, frozen->propertyCount);
    return frozen;
}

FrozenStreamChannel* GsFrozenState::convert(const std::shared_ptr<StreamChannel>& channel)
{
    const auto frozenRecord = recordFor<FrozenStreamChannel>(channel.get());
    auto* const frozen = frozenRecord.first;  // no structured binding: lambdas below capture it
    const bool fresh = frozenRecord.second;
    if (!fresh)
        return frozen;
    frozen->camera = convert(channel->camera.lock());
    frozen->portGroup = convert(channel->portGroup);
    frozen->properties = convertProperties(*channel, frozen->propertyCount);
    frozen->cameraChannelIndex = channel->cameraChannelIndex;
    frozen->boardChannelIndex = channel->boardChannelIndex;
    return frozen;
}

}  // namespace quon::gsclient
