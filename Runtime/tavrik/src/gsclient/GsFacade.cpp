/*
 * Gives C callers flat functions over the handle registry and the service connections behind it.
 * Apart from gsErrorText, the calls run through facadeCall, which takes the facade lock, hands the
 * registry to a small lambda and turns exceptions into codes. The lambdas come in three shapes:
 * some need no handle and use the one-shot requests, some resolve a service handle to its
 * connection, and some resolve a camera handle to a connection plus a camera uid. Handles must
 * come from an earlier open, connect or freeze call and stay usable until they are closed.
 */
#include "GsFacade.h"

#include "GsException.h"
#include "GsHandleMaster.h"
#include "GsOneShot.h"
#include "NamedPipe.h"

#include <mutex>

using namespace quon::gsclient;

namespace {

// Runs one facade call under the facade lock; every failure becomes a code.
template <typename Body>
int32_t facadeCall(Body body) noexcept
{
    // Two nested try blocks sort the failures. The inner one passes on the code of a GsException;
    // anything else, such as std::bad_alloc from the body, leaves it and ends as 999 in the outer
    // one. Since the function is noexcept, an exception that got past both would end the process.
    try {
        // Locking may itself throw std::system_error, hence its place inside the outer try. The
        // guard is held until the body has finished, including any wait the body makes, so one
        // slow call holds up the other callers.
        std::lock_guard<std::mutex> guard(quon::templates::platform::pipe_statics::facadeMutex());
        try {
            // The body has no return value: it signals failure only by throwing, and a failure it
            // swallowed would come out as 0.
            body(*GsHandleMaster::instance());
            return GsSuccess;
        } catch (const GsException& e) {
            return e.code();
        }
    } catch (...) {
        return GsInternalError;
    }
}

// Throws 3 for an unknown handle, 4 for a handle of another kind and 5 when the connection is no
// longer up. The returned shared pointer keeps the connection alive while the caller uses it, even
// if its handle is released meanwhile.
std::shared_ptr<GsServiceConnection> service(GsHandleMaster& handles, uint64_t handle)
{
    return handles.getServiceConnection(handle);
}

// The camera's connection and its uid, through a camera-connection handle.
struct CameraTarget {
    std::shared_ptr<GsServiceConnection> connection;
    uint64_t cameraUid;
};
// Makes two look-ups in a row. With camera handle 8 opened on service handle 3, the first finds
// the camera connection of 8, which supplies the uid and the number 3; the second finds the
// connection of 3. It can therefore fail with 27 for an invalidated camera connection as well as
// with 5 for a lost service connection. A service handle passed here gives 4.
CameraTarget camera(GsHandleMaster& handles, uint64_t handle)
{
    auto cameraConnection = handles.getCameraConnection(handle);
    return {handles.getServiceConnection(cameraConnection->serviceHandle()), cameraConnection->cameraUid()};
}

}  // namespace

extern "C" {

int32_t gsOpenServiceConnection(uint64_t* handle)
{
    // There are two ways to fail: a null handle pointer is thrown by the registry as 16, while a
    // connection that did not come up is returned as null and becomes 6 here. In both cases
    // *handle is left unwritten.
    return facadeCall([&](GsHandleMaster& handles) {
        if (!handles.openServiceConnection(handle))
            throw GsException(GsConnectionFailed);
    });
}

// Takes a handle of whichever kind. Closing a service handle also releases the camera and
// frozen-state handles registered under it, so closing one of those afterwards gives 3, unless its
// number has been issued again.
int32_t gsCloseHandle(uint64_t handle)
{
    return facadeCall([&](GsHandleMaster& handles) { handles.releaseHandle(handle); });
}

// Needs no open connection: the request goes through a one-shot function and the registry argument
// is ignored. The signed index is converted to unsigned, so -1 is passed on as 4294967295.
int32_t gsGetServiceBoardState(int32_t boardIndex, uint32_t* state)
{
    return facadeCall([&](GsHandleMaster&) { queryServiceBoardState(static_cast<uint32_t>(boardIndex), state); });
}

int32_t gsGetServiceState(uint32_t* state)
{
    return facadeCall([&](GsHandleMaster&) { queryServiceState(state); });
}

int32_t gsShutdownService(void)
{
    return facadeCall([](GsHandleMaster&) { requestServiceShutdown(); });
}

// Every non-zero enable counts as on, so 2 and -1 act like 1.
int32_t gsToggleServiceBoardState(int32_t boardIndex, int32_t enable)
{
    return facadeCall(
        [&](GsHandleMaster&) { requestToggleServiceBoardState(static_cast<uint32_t>(boardIndex), enable != 0); });
}

int32_t gsToggleServiceState(bool enable)
{
    return facadeCall([&](GsHandleMaster&) { requestToggleServiceState(enable); });
}

// The look-up is the whole test, and its result is dropped: 0 means the handle is a service
// connection that was up at that moment, while 3, 4 or 5 tell what was wrong. The connection may
// still be lost before the next call.
int32_t gsCheckServiceConnection(uint64_t handle)
{
    return facadeCall([&](GsHandleMaster& handles) { service(handles, handle); });
}

int32_t gsChangeLogLevel(uint64_t handle, const char* loggerName, uint8_t level)
{
    return facadeCall([&](GsHandleMaster& handles) { service(handles, handle)->changeLogLevel(loggerName, level); });
}

// Takes the service handle and names the camera by uid, since the camera handle is what this call
// is to deliver through cameraHandle.
int32_t gsConnectCamera(uint64_t handle, uint64_t* cameraHandle, uint64_t cameraUid, uint32_t boardIndex,
                        uint32_t portGroupIndex, uint32_t flags)
{
    return facadeCall([&](GsHandleMaster& handles) {
        service(handles, handle)->connectCamera(cameraHandle, cameraUid, boardIndex, portGroupIndex, flags);
    });
}

// Expects the camera handle, not the service handle. The uid comes out of that handle, so a caller
// cannot pair a stream channel with a camera other than the one it connected.
int32_t gsConnectStreamChannel(uint64_t handle, uint32_t cameraChannelIndex, uint32_t cameraInterfaceIndex,
                               uint32_t boardIndex, uint32_t portGroupIndex, uint32_t boardChannelIndex, uint32_t flags)
{
    return facadeCall([&](GsHandleMaster& handles) {
        auto target = camera(handles, handle);
        target.connection->connectStreamChannel(target.cameraUid, cameraChannelIndex, cameraInterfaceIndex, boardIndex,
                                                portGroupIndex, boardChannelIndex, flags);
    });
}

// The port is passed by pointer here, so the connection can write to it; the send, receive and
// disconnect calls take the port by value.
int32_t gsConnectUdpSocket(uint64_t handle, uint32_t boardIndex, uint32_t portGroupIndex, uint16_t* localUdpPort,
                           uint32_t flags)
{
    return facadeCall([&](GsHandleMaster& handles) {
        service(handles, handle)->connectUdpSocket(boardIndex, portGroupIndex, localUdpPort, flags);
    });
}

// This function only looks the camera handle up; gsCloseHandle is the call that releases it.
int32_t gsDisconnectCamera(uint64_t handle, uint32_t flags)
{
    return facadeCall([&](GsHandleMaster& handles) {
        auto target = camera(handles, handle);
        target.connection->disconnectCamera(target.cameraUid, flags);
    });
}

int32_t gsDisconnectStreamChannel(uint64_t handle, uint32_t cameraChannelIndex, uint32_t flags)
{
    return facadeCall([&](GsHandleMaster& handles) {
        auto target = camera(handles, handle);
        target.connection->disconnectStreamChannel(target.cameraUid, cameraChannelIndex, flags);
    });
}

int32_t gsDisconnectUdpSocket(uint64_t handle, uint32_t boardIndex, uint32_t portGroupIndex, uint16_t localUdpPort)
{
    return facadeCall([&](GsHandleMaster& handles) {
        service(handles, handle)->disconnectUdpSocket(boardIndex, portGroupIndex, localUdpPort);
    });
}

int32_t gsDiscoverCameras(uint64_t handle)
{
    return facadeCall([&](GsHandleMaster& handles) { service(handles, handle)->discoverCameras(); });
}

int32_t gsSetResourceAnnounced(uint64_t handle, uint64_t resourceUid, bool on)
{
    return facadeCall(
        [&](GsHandleMaster& handles) { service(handles, handle)->setResourceAnnounced(resourceUid, on); });
}

int32_t gsSetLogging(uint64_t handle, bool enable)
{
    return facadeCall([&](GsHandleMaster& handles) { service(handles, handle)->setLogging(enable); });
}

int32_t gsFreezeState(uint64_t handle, uint64_t* frozenHandle)
{
    return facadeCall([&](GsHandleMaster& handles) { service(handles, handle)->freezeState(frozenHandle); });
}

int32_t gsInvalidateCameraFeature(uint64_t handle, const char* feature)
{
    return facadeCall([&](GsHandleMaster& handles) {
        auto target = camera(handles, handle);
        target.connection->invalidateCameraFeature(target.cameraUid, feature);
    });
}

int32_t gsSetLinkConfiguration(uint64_t handle, uint32_t boardIndex, const char* fileName)
{
    return facadeCall(
        [&](GsHandleMaster& handles) { service(handles, handle)->setLinkConfiguration(boardIndex, fileName); });
}

// The file name is an input here too, as in gsSetLinkConfiguration; the caller gets nothing but
// the code back through this signature.
int32_t gsGetLinkConfiguration(uint64_t handle, uint32_t boardIndex, const char* fileName)
{
    return facadeCall(
        [&](GsHandleMaster& handles) { service(handles, handle)->getLinkConfiguration(boardIndex, fileName); });
}

// As the facade lock is held throughout, time spent waiting for data in here is time in which the
// other locked functions wait too, even those for other connections.
int32_t gsRecvUdpPayload(uint64_t handle, uint32_t boardIndex, uint32_t portGroupIndex, uint16_t localUdpPort,
                         void* buffer, uint32_t* length, int32_t timeout)
{
    return facadeCall([&](GsHandleMaster& handles) {
        service(handles, handle)->recvUdpPayload(boardIndex, portGroupIndex, localUdpPort, buffer, length, timeout);
    });
}

int32_t gsSetCallback(uint64_t handle, GsEventCallback callback, void* context)
{
    return facadeCall([&](GsHandleMaster& handles) { service(handles, handle)->setCallback(callback, context); });
}

// The address belongs to the camera behind the handle: its uid is put in front of the caller's
// arguments, and gsRegisterWrite does the same.
int32_t gsRegisterRead(uint64_t handle, void* buffer, uint64_t address, uint32_t length)
{
    return facadeCall([&](GsHandleMaster& handles) {
        auto target = camera(handles, handle);
        target.connection->registerRead(target.cameraUid, buffer, address, length);
    });
}

int32_t gsRegisterWrite(uint64_t handle, const void* data, uint64_t address, uint32_t length)
{
    return facadeCall([&](GsHandleMaster& handles) {
        auto target = camera(handles, handle);
        target.connection->registerWrite(target.cameraUid, data, address, length);
    });
}

int32_t gsRemoveCxpCameras(uint64_t handle, uint32_t boardIndex)
{
    return facadeCall([&](GsHandleMaster& handles) { service(handles, handle)->removeCxpCameras(boardIndex); });
}

// powerCycle is handed on as the number it is, not reduced to on or off as enable is in
// gsToggleServiceBoardState.
int32_t gsRestartCxpDiscoveryCycle(uint64_t handle, uint32_t boardIndex, uint32_t linkMask, int32_t timeout,
                                   int32_t linkSpeed, uint8_t powerCycle, uint32_t powerCycleBootupWaitingTime,
                                   uint32_t mode, uint64_t pollingSequenceId, bool* first, bool* second, bool* third)
{
    return facadeCall([&](GsHandleMaster& handles) {
        service(handles, handle)->restartCxpDiscoveryCycle(boardIndex, linkMask, timeout, linkSpeed, powerCycle,
                                                           powerCycleBootupWaitingTime, mode, pollingSequenceId, first,
                                                           second, third);
    });
}

int32_t gsRestartIpConfiguration(uint64_t handle, uint32_t boardIndex, uint32_t portGroupIndex)
{
    return facadeCall(
        [&](GsHandleMaster& handles) { service(handles, handle)->restartIpConfiguration(boardIndex, portGroupIndex); });
}

int32_t gsSendActionCommand(uint64_t handle, uint32_t boardIndex, uint32_t portGroupIndex, uint32_t targetIp,
                            uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask)
{
    return facadeCall([&](GsHandleMaster& handles) {
        service(handles, handle)->sendActionCommand(boardIndex, portGroupIndex, targetIp, deviceKey, groupKey,
                                                    groupMask);
    });
}

int32_t gsSendForceIpCommand(uint64_t handle, uint32_t boardIndex, uint32_t portGroupIndex, uint64_t cameraMac,
                             uint32_t staticIp, uint32_t staticIpMask, uint32_t staticIpGateway)
{
    return facadeCall([&](GsHandleMaster& handles) {
        service(handles, handle)->sendForceIpCommand(boardIndex, portGroupIndex, cameraMac, staticIp, staticIpMask,
                                                     staticIpGateway);
    });
}

int32_t gsSendUdpPayload(uint64_t handle, uint32_t boardIndex, uint32_t portGroupIndex, uint16_t localUdpPort,
                         uint32_t remoteIp, uint16_t remoteUdpPort, const void* data, uint32_t length)
{
    return facadeCall([&](GsHandleMaster& handles) {
        service(handles, handle)->sendUdpPayload(boardIndex, portGroupIndex, localUdpPort, remoteIp, remoteUdpPort,
                                                 data, length);
    });
}

int32_t gsSetIpConfiguration(uint64_t handle, uint32_t boardIndex, uint32_t portGroupIndex, bool dhcpEnabled,
                             bool staticIpEnabled, uint32_t staticIp, uint32_t staticIpMask, uint32_t staticIpGateway)
{
    return facadeCall([&](GsHandleMaster& handles) {
        service(handles, handle)->setIpConfiguration(boardIndex, portGroupIndex, dhcpEnabled, staticIpEnabled,
                                                     staticIp, staticIpMask, staticIpGateway);
    });
}

int32_t gsSetProperty(uint64_t handle, uint64_t resourceUid, const char* name, const char* value)
{
    return facadeCall([&](GsHandleMaster& handles) { service(handles, handle)->setProperty(resourceUid, name, value); });
}

// The pointer is borrowed from the frozen state and must not be freed by the caller. It is good
// until the frozen handle is closed, either directly or along with its service handle. A lost
// connection does not matter, because the look-up of a frozen state does not ask for one.
const FrozenRoot* gsGetFrozenState(uint64_t frozenHandle)
{
    const FrozenRoot* root = nullptr;
    // The error code is dropped here, so an unknown handle and a handle of the wrong kind both
    // look like null to the caller. The shared pointer from the look-up ends with the lambda; from
    // then on the registry's own reference keeps the tree alive.
    if (facadeCall([&](GsHandleMaster& handles) { root = handles.getFrozenState(frozenHandle)->root(); }) != 0)
        return nullptr;
    return root;
}

// Works without the facade lock, since it only picks a constant text; it can be called while
// another facade call is still waiting.
const char* gsErrorText(uint32_t code)
{
    return errorText(code);
}

}  // extern "C"
