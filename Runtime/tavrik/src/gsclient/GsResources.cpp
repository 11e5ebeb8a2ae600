/*
 * Builds and takes apart the graph of records that mirrors the service's resources. The create
 * functions place a new record under its owner, the link functions join two existing records in
 * both directions, and the detach functions take a record out of its owner's maps. The event
 * handlers call them while holding treeMutex and keep the separate uid index, D::resources, in
 * step themselves, as nothing here touches it. The finders search the same maps and return null
 * when nothing matches.
 */
#include "GsResources.h"

namespace quon::gsclient {

std::shared_ptr<GsServiceConnectionState> createConnectionState()
{
    return std::make_shared<GsServiceConnectionState>();
}

// A child board is held twice, by its parent and by root.boards, so findBoard finds it like a
// top-level board. Its way back to the parent is weak.
std::shared_ptr<Board> createBoard(uint64_t uid, GsServiceConnectionState& root, const std::shared_ptr<Board>& parent)
{
    auto board = std::make_shared<Board>(uid);
    board->parentBoard = parent;
    if (parent)
        parent->childBoard = board;
    root.boards[uid] = board;
    return board;
}

std::shared_ptr<Applet> createApplet(uint64_t uid, GsServiceConnectionState& root)
{
    auto applet = std::make_shared<Applet>(uid);
    root.applets[uid] = applet;
    return applet;
}

std::shared_ptr<Camera> createCamera(uint64_t uid, GsServiceConnectionState& root)
{
    auto camera = std::make_shared<Camera>(uid);
    root.cameras[uid] = camera;
    return camera;
}

std::shared_ptr<PortGroup> createPortGroup(uint64_t uid, const std::shared_ptr<Board>& board)
{
    auto portGroup = std::make_shared<PortGroup>(uid);
    portGroup->board = board;
    board->portGroups[uid] = portGroup;
    return portGroup;
}

std::shared_ptr<ControlChannel> createControlChannel(uint64_t uid, const std::shared_ptr<Camera>& camera)
{
    auto channel = std::make_shared<ControlChannel>(uid);
    channel->camera = camera;
    camera->controlChannel = channel;
    return channel;
}

std::shared_ptr<StreamChannel> createStreamChannel(uint64_t uid, const std::shared_ptr<Camera>& camera)
{
    auto channel = std::make_shared<StreamChannel>(uid);
    channel->camera = camera;
    camera->streamChannels[uid] = channel;
    return channel;
}

// The camera's side is shared and the port group's side is weak, so the pair forms no ownership
// cycle. Linking the same pair again just overwrites the same two entries.
void linkPortGroupCamera(const std::shared_ptr<PortGroup>& portGroup, const std::shared_ptr<Camera>& camera)
{
    portGroup->cameras[camera->uid] = camera;
    camera->portGroups[portGroup->uid] = portGroup;
}

void unlinkPortGroupCamera(PortGroup& portGroup, Camera& camera)
{
    portGroup.cameras.erase(camera.uid);
    camera.portGroups.erase(portGroup.uid);
}

void linkBoardApplet(const std::shared_ptr<Board>& board, const std::shared_ptr<Applet>& applet)
{
    board->applets[applet->uid] = applet;
    applet->boards[board->uid] = board;
}

void unlinkBoardApplet(Board& board, Applet& applet)
{
    board.applets.erase(applet.uid);
    applet.boards.erase(board.uid);
}

void linkStreamChannel(const std::shared_ptr<StreamChannel>& channel, const std::shared_ptr<PortGroup>& portGroup,
                       Board& board)
{
    channel->portGroup = portGroup;
    board.streamChannels[channel->uid] = channel;
}

void detachBoard(Board& board, GsServiceConnectionState& root)
{
    // A top-level board, or one whose parent is already gone, has nothing to lock and leaves the
    // root's map only.
    if (auto parent = board.parentBoard.lock())
        parent->childBoard.reset();
    root.boards.erase(board.uid);
}

void detachApplet(Applet& applet, GsServiceConnectionState& root)
{
    root.applets.erase(applet.uid);
}

void detachCamera(Camera& camera, GsServiceConnectionState& root)
{
    root.cameras.erase(camera.uid);
}

void detachPortGroup(PortGroup& portGroup)
{
    if (auto board = portGroup.board.lock())
        board->portGroups.erase(portGroup.uid);
}

void detachControlChannel(ControlChannel& channel)
{
    if (auto camera = channel.camera.lock())
        camera->controlChannel.reset();
    channel.portGroup.reset();
}

void detachStreamChannel(StreamChannel& channel)
{
    if (auto camera = channel.camera.lock())
        camera->streamChannels.erase(channel.uid);
    // The board is reached through the channel's port group, so its entry has to go before
    // portGroup is reset.
    if (channel.portGroup) {
        if (auto board = channel.portGroup->board.lock())
            board->streamChannels.erase(channel.uid);
    }
    channel.portGroup.reset();
}

void storeProperty(Resource& record, const std::string& name, const std::string& value, uint32_t flags)
{
    // A repeated name updates the existing Property in place, so a holder of its pointer sees the
    // new value.
    auto& property = record.properties[name];
    if (!property)
        property = std::make_shared<Property>();
    property->flags = flags;
    property->name = name;
    property->value = value;
}

// Goes through the boards in rising uid order and takes the first match: if boards 5 and 9 both
// have index 0 but board 5 has availability 1, board 9 is returned.
std::shared_ptr<Board> findBoard(const GsServiceConnectionState& root, uint32_t index)
{
    for (const auto& [uid, board] : root.boards)
        if (board->availability == 0 && board->index == index)
            return board;
    return nullptr;
}

std::shared_ptr<Camera> findCamera(const GsServiceConnectionState& root, uint64_t uid)
{
    auto it = root.cameras.find(uid);
    return it == root.cameras.end() ? nullptr : it->second;
}

std::shared_ptr<PortGroup> findPortGroup(const Board& board, uint32_t index)
{
    for (const auto& [uid, portGroup] : board.portGroups)
        if (portGroup->index == index)
            return portGroup;
    return nullptr;
}

// Leaves D::resources alone, so records stay alive through it until dropConnection clears it as
// the next step.
void reset(GsServiceConnectionState& root)
{
    root.boards.clear();
    root.applets.clear();
    root.cameras.clear();
    root.announced = false;
}

}  // namespace quon::gsclient
