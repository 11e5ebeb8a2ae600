// The service commands: each checks its arguments against the resource tree
// under treeMutex, builds one line, releases the lock, runs the exchange and
// copies what the completion returned into the caller's outputs.
#include "GsException.h"
#include "ReadBounds.h"
#include "FileOpen.h"
#include "GsHandleMaster.h"
#include "GsProtocol.h"
#include "GsServiceConnectionD.h"
#include "FileReplace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quon::gsclient {

using templates::patterns::RecursiveMutexGuard;

namespace {

// Stands for "not given" in either index; checkIndexCombination() accepts it only in both at once.
constexpr uint32_t noBoardOrPortGroup = 0xFFFFFFFFu;

// Builds a line under treeMutex (connected first); the lock is gone before
// the exchange, so a command never holds it while waiting for the service.
template <typename Build>
std::string prepare(GsServiceConnection& connection, Build build)
{
    // The guard lives until build() has returned its string, so the tree cannot change between the
    // checks and the finished line. If build() throws, the guard unlocks and no command is sent.
    RecursiveMutexGuard tree(connection.d().treeMutex);
    // Comes before build(), so anything thrown here takes precedence over a bad index or uid.
    connection.ensureConnected(true);
    return build();
}

// Looks a board up and turns a missing one into an exception, so callers can use the result
// without a null check. The caller must hold treeMutex, as the lambdas run by prepare() do.
std::shared_ptr<Board> boardOf(GsServiceConnection::D& d, uint32_t boardIndex)
{
    auto board = findBoard(*d.state, boardIndex);
    if (!board)
        throw GsException(GsIllegalBoardIndex);
    return board;
}

std::shared_ptr<PortGroup> portGroupOf(GsServiceConnection::D& d, uint32_t boardIndex, uint32_t portGroupIndex)
{
    // The board is resolved first, so a bad board index is reported as such even when the port
    // group index is bad too. The temporary pointer keeps the board alive for the whole search.
    auto portGroup = findPortGroup(*boardOf(d, boardIndex), portGroupIndex);
    if (!portGroup)
        throw GsException(GsIllegalPortGroupIndex);
    return portGroup;
}

// Called under treeMutex like boardOf(). Several commands ignore the result and call it only to
// refuse an unknown uid before anything is sent.
std::shared_ptr<Camera> cameraOf(GsServiceConnection::D& d, uint64_t cameraUid)
{
    auto camera = findCamera(*d.state, cameraUid);
    if (!camera)
        throw GsException(GsIllegalCameraUid);
    return camera;
}

// Either both indexes are given or neither is: board 0 with port group 0xFFFFFFFF throws. Whether
// the given indexes exist in the tree is not checked here.
void checkIndexCombination(uint32_t boardIndex, uint32_t portGroupIndex)
{
    if ((boardIndex == noBoardOrPortGroup) != (portGroupIndex == noBoardOrPortGroup))
        throw GsException(GsIllegalIndexCombination);
}

// A result shorter than the value it carries gives zeros for the missing
// bytes, instead of reading past the end of the text.
uint64_t littleEndian(const std::string& bytes, size_t width)
{
    // The first byte is the lowest: 0x34 0x12 with width 2 gives 0x1234, and a lone 0x34 gives
    // 0x34. The width must not exceed 8, or the shift would pass the 64 bits of the value.
    uint64_t value = 0;
    // The cast to unsigned char stops bytes from 0x80 up from being sign-extended into the higher
    // bytes where char is signed.
    for (size_t i = 0; i < width && i < bytes.size(); ++i)
        value |= uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    return value;
}

}  // namespace

void GsServiceConnection::changeLogLevel(const char* loggerName, uint8_t level)
{
    if (!loggerName)
        throw GsException(GsNullPointer);
    execute(prepare(*this, [&] {
        return CommandLine("change loglevel - ").text("logger", loggerName).number("level", level).finish();
    }));
}

// Connects a camera and settles which handle the caller ends up with: the one passed in, the one
// already noted in the tree, or a new one. The handle is an input as well when bit 0 of flags is
// set.
void GsServiceConnection::connectCamera(uint64_t* cameraHandle, uint64_t cameraUid, uint32_t boardIndex,
                                        uint32_t portGroupIndex, uint32_t flags)
{
    if (!cameraHandle)
        throw GsException(GsNullPointer);
    // Decided under the first lock and used after the exchange, so it has to outlive the lambda.
    bool sameCamera = false;
    const std::string line = prepare(*this, [&] {
        cameraOf(*d_, cameraUid);
        checkIndexCombination(boardIndex, portGroupIndex);
        // Only with this bit is the caller's handle read; without it the variable may hold
        // anything on entry.
        if (flags & 1) {
            try {
                sameCamera = GsHandleMaster::instance()->getCameraConnection(*cameraHandle)->cameraUid() == cameraUid;
            } catch (...) {
                sameCamera = false;  // any failed look-up counts as another camera
            }
        }
        return CommandLine("connect camera - ")
            .number("cameraUid", cameraUid)
            .number("boardIndex", boardIndex)
            .number("portGroupIndex", portGroupIndex)
            .number("flags", flags)
            .finish();
    });
    // Runs without the tree lock. The tree may change meanwhile, which is why the camera is looked
    // up again below instead of being kept from the check.
    execute(line);
    RecursiveMutexGuard tree(d_->treeMutex);
    // The caller's handle already belongs to this camera and stays as it is.
    if (sameCamera)
        return;
    auto camera = findCamera(*d_->state, cameraUid);
    // Zero means that no handle is noted for this camera. Any other value is handed out again, so
    // a repeated connect gives the same handle instead of a second connection object.
    if (camera && camera->connectionHandle != 0) {
        *cameraHandle = camera->connectionHandle;
        return;
    }
    // The caller's variable is written only after the creation has returned, so an exception there
    // leaves it unchanged.
    uint64_t issued = 0;
    GsHandleMaster::instance()->createCameraConnection(&issued, cameraUid, handle());
    *cameraHandle = issued;
    // The camera may have left the tree during the exchange. The caller still gets the new handle,
    // but there is no entry to note it in.
    if (camera)
        camera->connectionHandle = issued;
}

// The camera must be in the tree, but the board and port group are only checked as a pair. The
// channel and interface indexes go to the service as given.
void GsServiceConnection::connectStreamChannel(uint64_t cameraUid, uint32_t cameraChannelIndex,
                                               uint32_t cameraInterfaceIndex, uint32_t boardIndex,
                                               uint32_t portGroupIndex, uint32_t boardChannelIndex, uint32_t flags)
{
    execute(prepare(*this, [&] {
        cameraOf(*d_, cameraUid);
        checkIndexCombination(boardIndex, portGroupIndex);
        return CommandLine("connect streamchannel - ")
            .number("cameraUid", cameraUid)
            .number("cameraChannelIndex", cameraChannelIndex)
            .number("cameraInterfaceIndex", cameraInterfaceIndex)
            .number("boardIndex", boardIndex)
            .number("portGroupIndex", portGroupIndex)
            .number("boardChannelIndex", boardChannelIndex)
            .number("flags", flags)
            .finish();
    }));
}

// localUdpPort works in both directions: its value goes out with the command and is then replaced
// by the first two bytes of the answer, lowest byte first. An empty answer therefore sets it to 0.
void GsServiceConnection::connectUdpSocket(uint32_t boardIndex, uint32_t portGroupIndex, uint16_t* localUdpPort,
                                           uint32_t flags)
{
    if (!localUdpPort)
        throw GsException(GsNullPointer);
    std::string result;
    execute(prepare(*this,
                    [&] {
                        auto portGroup = portGroupOf(*d_, boardIndex, portGroupIndex);
                        return CommandLine("connect udp socket - ")
                            .number("portGroupUid", portGroup->uid)
                            .number("localUdpPort", *localUdpPort)
                            .number("flags", flags)
                            .finish();
                    }),
            &result);
    *localUdpPort = static_cast<uint16_t>(littleEndian(result, 2));
}

// Disconnects at the service first and forgets the handle afterwards. If the exchange throws, the
// tree keeps the handle, and a later connectCamera() can still hand it out.
void GsServiceConnection::disconnectCamera(uint64_t cameraUid, uint32_t flags)
{
    execute(prepare(*this, [&] {
        cameraOf(*d_, cameraUid);
        return CommandLine("disconnect camera - ").number("cameraUid", cameraUid).number("flags", flags).finish();
    }));
    // A second lock is needed because prepare() released the first before the exchange; the camera
    // may be gone by now.
    RecursiveMutexGuard tree(d_->treeMutex);
    if (auto camera = findCamera(*d_->state, cameraUid))
        camera->connectionHandle = 0;
}

void GsServiceConnection::disconnectStreamChannel(uint64_t cameraUid, uint32_t cameraChannelIndex, uint32_t flags)
{
    execute(prepare(*this, [&] {
        cameraOf(*d_, cameraUid);
        return CommandLine("disconnect streamchannel - ")
            .number("cameraUid", cameraUid)
            .number("cameraChannelIndex", cameraChannelIndex)
            .number("flags", flags)
            .finish();
    }));
}

// The port group is checked against the tree and sent by uid. The port number is passed on
// unchecked.
void GsServiceConnection::disconnectUdpSocket(uint32_t boardIndex, uint32_t portGroupIndex, uint16_t localUdpPort)
{
    execute(prepare(*this, [&] {
        auto portGroup = portGroupOf(*d_, boardIndex, portGroupIndex);
        return CommandLine("disconnect udp socket - ")
            .number("portGroupUid", portGroup->uid)
            .number("localUdpPort", localUdpPort)
            .finish();
    }));
}

void GsServiceConnection::discoverCameras()
{
    // Commands without arguments are fixed strings and carry their own newline, as they do not
    // pass through CommandLine.
    execute(prepare(*this, [] { return std::string("discover cameras\n"); }));
}

void GsServiceConnection::setLogging(bool enable)
{
    execute(prepare(*this, [&] { return std::string(enable ? "enable logging\n" : "disable logging\n"); }));
}

// Unlike most commands that take a board, this one sends the index itself and does not look the
// board up in the tree. The state is read from the first four bytes of the answer.
void GsServiceConnection::getServiceBoardState(uint32_t boardIndex, uint32_t* state)
{
    if (!state)
        throw GsException(GsNullPointer);
    std::string result;
    execute(prepare(*this,
                    [&] { return CommandLine("serviceboardstate - ").number("boardIndex", boardIndex).finish(); }),
            &result);
    *state = static_cast<uint32_t>(littleEndian(result, 4));
}

// The output is written only after the exchange, so it keeps its old value if that throws.
void GsServiceConnection::getServiceState(uint32_t* state)
{
    if (!state)
        throw GsException(GsNullPointer);
    std::string result;
    execute(prepare(*this, [] { return std::string("servicestate\n"); }), &result);
    *state = static_cast<uint32_t>(littleEndian(result, 4));
}

void GsServiceConnection::invalidateCameraFeature(uint64_t cameraUid, const char* feature)
{
    if (!feature)
        throw GsException(GsNullPointer);
    execute(prepare(*this, [&] {
        cameraOf(*d_, cameraUid);
        return CommandLine("invalidate camera feature - ")
            .number("cameraUid", cameraUid)
            .text("feature", feature)
            .finish();
    }));
}

// Sends the whole contents of a local file as the configuration of a board. The file is read
// inside the lambda, so treeMutex is held during the read but not during the exchange.
void GsServiceConnection::setLinkConfiguration(uint32_t boardIndex, const char* fileName)
{
    if (!fileName)
        throw GsException(GsNullPointer);
    execute(prepare(*this, [&] {
        auto board = boardOf(*d_, boardIndex);
        quon::templates::platform::PlainFileInput file(fileName, quon::templates::platform::kConfigurationFile);
        if (!file)
            throw GsException(GsIoError);
        // Stream buffer iterators copy each byte, including white space that formatted input would
        // skip. The extra parentheses keep this from being parsed as a function declaration.
        const std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Checked again after reading, so that a file which failed or was refused on the way is
        // not sent as if it were complete.
        if (file.bad() || file.refusal() != quon::templates::platform::NotPlain::none)
            throw GsException(GsIoError);
        return CommandLine("set link configuration - ")
            .number("boardUid", board->uid)
            .text("boardConfig", contents)
            .finish();
    }));
}

// The reverse of setLinkConfiguration(): the answer arrives as base64 and its decoded bytes go
// into the file. The file is written after prepare() has released the tree lock.
void GsServiceConnection::getLinkConfiguration(uint32_t boardIndex, const char* fileName)
{
    if (!fileName)
        throw GsException(GsNullPointer);
    std::string result;
    execute(prepare(*this,
                    [&] {
                        auto board = boardOf(*d_, boardIndex);
                        return CommandLine("get link configuration - ").number("boardUid", board->uid).finish();
                    }),
            &result);
    std::string contents;
    // Decoding comes before the file is touched, so an answer that cannot be decoded leaves an
    // existing file as it was.
    if (!base64Decode(result, contents))
        throw GsException(GsCommunicationError);
    // The service's one answer, received and decoded whole: written beside an
    // existing file and put in its place whole.
    if (!quon::templates::platform::replaceFile(fileName,
                                                quon::templates::platform::GatheredText::fromWholeText(std::move(contents)))
             .ok())
        throw GsException(GsIoError);
}

// length holds the size of the buffer on entry and the number of bytes copied on return. The
// timeout is written as a signed number, so negative values keep their sign.
void GsServiceConnection::recvUdpPayload(uint32_t boardIndex, uint32_t portGroupIndex, uint16_t localUdpPort,
                                         void* buffer, uint32_t* length, int32_t timeout)
{
    if (!buffer || !length)
        throw GsException(GsNullPointer);
    std::string result;
    execute(prepare(*this,
                    [&] {
                        auto portGroup = portGroupOf(*d_, boardIndex, portGroupIndex);
                        return CommandLine("recv udp payload - ")
                            .number("portGroupUid", portGroup->uid)
                            .number("localUdpPort", localUdpPort)
                            .signedNumber("timeout", timeout)
                            .finish();
                    }),
            &result);
    // The comparison is made in size_t, before any narrowing, and the result never exceeds
    // *length, so the cast loses nothing. With room for 1000 bytes and an answer of 1500, 1000 are
    // copied and the rest is dropped.
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(*length, result.size()));
    std::memcpy(buffer, result.data(), count);
    *length = count;
}

// The buffer must have room for length bytes. No more than that is copied, even if the answer is
// longer.
void GsServiceConnection::registerRead(uint64_t cameraUid, void* buffer, uint64_t address, uint32_t length)
{
    if (!buffer)
        throw GsException(GsNullPointer);
    std::string result;
    execute(prepare(*this,
                    [&] {
                        cameraOf(*d_, cameraUid);
                        return CommandLine("register read - ")
                            .number("cameraUid", cameraUid)
                            .number("address", address)
                            .number("length", length)
                            .finish();
                    }),
            &result);
    // Limited by both sizes: a 2-byte answer to a request for 4 writes two bytes and leaves the
    // other two untouched.
    std::memcpy(buffer, result.data(), std::min<size_t>(length, result.size()));
}

void GsServiceConnection::registerWrite(uint64_t cameraUid, const void* data, uint64_t address, uint32_t length)
{
    if (!data)
        throw GsException(GsNullPointer);
    execute(prepare(*this, [&] {
        cameraOf(*d_, cameraUid);
        // The content is passed with its length, so it may hold zero bytes and needs no
        // terminator.
        return CommandLine("register write - ")
            .number("cameraUid", cameraUid)
            .number("address", address)
            .text("content", data, length)
            .finish();
    }));
}

// The caller names the board by index, but the line carries its uid, taken from the tree under the
// lock.
void GsServiceConnection::removeCxpCameras(uint32_t boardIndex)
{
    execute(prepare(*this, [&] {
        return CommandLine("remove cxp cameras - ").number("boardUid", boardOf(*d_, boardIndex)->uid).finish();
    }));
}

// Sends the discovery settings for one board and turns the short text answer into up to three
// flags. Each output is optional and skipped when null.
void GsServiceConnection::restartCxpDiscoveryCycle(uint32_t boardIndex, uint32_t linkMask, int32_t timeout,
                                                   int32_t linkSpeed, uint8_t powerCycle,
                                                   uint32_t powerCycleBootupWaitingTime, uint32_t mode,
                                                   uint64_t pollingSequenceId, bool* first, bool* second, bool* third)
{
    std::string result;
    execute(prepare(*this,
                    [&] {
                        return CommandLine("restart cxp discovery cycle - ")
                            .number("boardUid", boardOf(*d_, boardIndex)->uid)
                            .number("linkMask", linkMask)
                            .signedNumber("timeout", timeout)
                            .signedNumber("linkSpeed", linkSpeed)
                            .number("powerCycle", powerCycle)
                            .number("powerCycleBootupWaitingTime", powerCycleBootupWaitingTime)
                            .number("mode", mode)
                            .number("pollingSequenceId", pollingSequenceId)
                            .finish();
                    }),
            &result);
    // The flags build on each other: "0" sets only the first, "1" the first two and "2" all three.
    // "-1" and an empty answer clear all of them.
    if (first)
        *first = !result.empty() && result != "-1";
    if (second)
        *second = result == "1" || result == "2";
    if (third)
        *third = result == "2";
}

void GsServiceConnection::restartIpConfiguration(uint32_t boardIndex, uint32_t portGroupIndex)
{
    execute(prepare(*this, [&] {
        return CommandLine("restart ip configuration - ")
            .number("portGroupUid", portGroupOf(*d_, boardIndex, portGroupIndex)->uid)
            .finish();
    }));
}

// The port group is the only argument checked here; target address, keys and mask go out as plain
// numbers.
void GsServiceConnection::sendActionCommand(uint32_t boardIndex, uint32_t portGroupIndex, uint32_t targetIp,
                                            uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask)
{
    execute(prepare(*this, [&] {
        return CommandLine("send action command - ")
            .number("portGroupUid", portGroupOf(*d_, boardIndex, portGroupIndex)->uid)
            .number("targetIp", targetIp)
            .number("deviceKey", deviceKey)
            .number("groupKey", groupKey)
            .number("groupMask", groupMask)
            .finish();
    }));
}

// Addresses are sent as numbers here, while setIpConfiguration() sends them as text.
void GsServiceConnection::sendForceIpCommand(uint32_t boardIndex, uint32_t portGroupIndex, uint64_t cameraMac,
                                             uint32_t staticIp, uint32_t staticIpMask, uint32_t staticIpGateway)
{
    execute(prepare(*this, [&] {
        return CommandLine("send force ip command - ")
            .number("portGroupUid", portGroupOf(*d_, boardIndex, portGroupIndex)->uid)
            .number("cameraMac", cameraMac)
            .number("staticIp", staticIp)
            .number("staticIpMask", staticIpMask)
            .number("staticIpGateway", staticIpGateway)
            .finish();
    }));
}

// data must not be null even when length is 0. The payload is passed with its length, so it may
// contain zero bytes.
void GsServiceConnection::sendUdpPayload(uint32_t boardIndex, uint32_t portGroupIndex, uint16_t localUdpPort,
                                         uint32_t remoteIp, uint16_t remoteUdpPort, const void* data, uint32_t length)
{
    if (!data)
        throw GsException(GsNullPointer);
    execute(prepare(*this, [&] {
        return CommandLine("send udp payload - ")
            .number("portGroupUid", portGroupOf(*d_, boardIndex, portGroupIndex)->uid)
            .number("localUdpPort", localUdpPort)
            .number("remoteIp", remoteIp)
            .number("remoteUdpPort", remoteUdpPort)
            .text("content", data, length)
            .finish();
    }));
}

// The three static addresses are sent in every case, also when staticIpEnabled is false.
void GsServiceConnection::setIpConfiguration(uint32_t boardIndex, uint32_t portGroupIndex, bool dhcpEnabled,
                                             bool staticIpEnabled, uint32_t staticIp, uint32_t staticIpMask,
                                             uint32_t staticIpGateway)
{
    execute(prepare(*this, [&] {
        return CommandLine("set ip configuration - ")
            .number("portGroupUid", portGroupOf(*d_, boardIndex, portGroupIndex)->uid)
            .decimalBool("dhcpEnabled", dhcpEnabled)
            .decimalBool("staticIpEnabled", staticIpEnabled)
            .text("staticIp", formatIpv4(staticIp))
            .text("staticIpMask", formatIpv4(staticIpMask))
            .text("staticIpGateway", formatIpv4(staticIpGateway))
            .finish();
    }));
}

// Works on a resource of whatever kind lookUp() finds by uid. The look-up serves only to refuse an
// unknown uid; the local tree is not changed here.
void GsServiceConnection::setProperty(uint64_t resourceUid, const char* name, const char* value)
{
    if (!name || !value)
        throw GsException(GsNullPointer);
    execute(prepare(*this, [&] {
        if (!d_->lookUp(resourceUid))
            throw GsException(GsIllegalResourceUid);
        return CommandLine("set property - ")
            .number("resourceUid", resourceUid)
            .text("name", name)
            .text("value", value)
            .finish();
    }));
}

// Goes through prepare() like the other commands, so it needs a connection too.
void GsServiceConnection::shutdown()
{
    execute(prepare(*this, [] { return std::string("shutdown\n"); }));
}

// The board index is sent without a look-up in the tree, as in getServiceBoardState(), and the
// switch is written as 1 or 0.
void GsServiceConnection::toggleServiceBoardState(uint32_t boardIndex, bool enable)
{
    execute(prepare(*this, [&] {
        return CommandLine("toggle serviceboardstate - ")
            .number("boardIndex", boardIndex)
            .number("enable", enable ? 1 : 0)
            .finish();
    }));
}

void GsServiceConnection::toggleServiceState(bool enable)
{
    execute(prepare(*this,
                    [&] { return CommandLine("toggle servicestate - ").number("enable", enable ? 1 : 0).finish(); }));
}

// Works on the local tree alone and sends nothing to the service. The snapshot gets a handle of
// its own, tied to the handle of this connection.
void GsServiceConnection::freezeState(uint64_t* frozenHandle)
{
    if (!frozenHandle)
        throw GsException(GsNullPointer);
    // Held to the end of the method rather than through prepare(), because freeze() walks the
    // whole tree and must see it in one unchanging state.
    RecursiveMutexGuard tree(d_->treeMutex);
    ensureConnected(true);
    uint64_t issued = 0;
    // The object is registered first and filled afterwards. The caller learns the handle only once
    // freeze() has returned, so an exception leaves *frozenHandle unchanged.
    auto frozen = GsHandleMaster::instance()->createFrozenState(&issued, handle());
    frozen->freeze(d_->state);
    *frozenHandle = issued;
}

}  // namespace quon::gsclient
