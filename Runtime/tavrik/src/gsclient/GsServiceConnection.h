#pragma once
// One connection to the generic service: commands with their replies and
// transaction waits, the event thread "EventProc" that builds the resource
// tree from the event stream, and the application's notifications.
// Thread guarantees: thread-safe; commands from several threads run their
// exchanges one after the other. Created only through create() (shared).
#include "GsUserEvent.h"
#include "ProtocolClient.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quon::gsclient {

class GsServiceConnection : public core::plex::ProtocolClient {
public:
    struct D;

    GsServiceConnection();
    ~GsServiceConnection() override;

    // A new connection after one connection attempt (it may be unconnected).
    static std::shared_ptr<GsServiceConnection> create();

    tools::logging::Logger& getLogger() override;
    void initialize() override;
    void onReplyLine(const std::string& line) override;
    void onEventLine(const std::string& line) override;
    void onConnectionLost() override;

    // Connected now, or after one new attempt; else GsException 5 (when asked).
    bool ensureConnected(bool throwOnFailure);
    // One command exchange; GsException with the client code on failure.
    void execute(const std::string& command, std::string* result = nullptr);
    void dropConnection();
    // Forgets the callback, drops all pending state and closes both pipes.
    void close();
    void setHandle(uint64_t handle);
    uint64_t handle() const;
    void setCallback(GsEventCallback callback, void* context);
    // True on this connection's own threads ("ClientConn", "EventProc"),
    // where releasing the last reference would make a thread join itself.
    bool isOwnThread() const;

    // Notifications.
    void setResourceAnnounced(uint64_t uid, bool enable);

    // Service commands (failures are GsException codes; outputs written only on success).
    void changeLogLevel(const char* loggerName, uint8_t level);
    void connectCamera(uint64_t* cameraHandle, uint64_t cameraUid, uint32_t boardIndex, uint32_t portGroupIndex,
                       uint32_t flags);
    void connectStreamChannel(uint64_t cameraUid, uint32_t cameraChannelIndex, uint32_t cameraInterfaceIndex,
                              uint32_t boardIndex, uint32_t portGroupIndex, uint32_t boardChannelIndex, uint32_t flags);
    void connectUdpSocket(uint32_t boardIndex, uint32_t portGroupIndex, uint16_t* localUdpPort, uint32_t flags);
    void disconnectCamera(uint64_t cameraUid, uint32_t flags);
    void disconnectStreamChannel(uint64_t cameraUid, uint32_t cameraChannelIndex, uint32_t flags);
    void disconnectUdpSocket(uint32_t boardIndex, uint32_t portGroupIndex, uint16_t localUdpPort);
    void discoverCameras();
    void setLogging(bool enable);
    void getServiceBoardState(uint32_t boardIndex, uint32_t* state);
    void getServiceState(uint32_t* state);
    void invalidateCameraFeature(uint64_t cameraUid, const char* feature);
    void setLinkConfiguration(uint32_t boardIndex, const char* fileName);
    void getLinkConfiguration(uint32_t boardIndex, const char* fileName);
    void recvUdpPayload(uint32_t boardIndex, uint32_t portGroupIndex, uint16_t localUdpPort, void* buffer,
                        uint32_t* length, int32_t timeout);
    void registerRead(uint64_t cameraUid, void* buffer, uint64_t address, uint32_t length);
    void registerWrite(uint64_t cameraUid, const void* data, uint64_t address, uint32_t length);
    void removeCxpCameras(uint32_t boardIndex);
    void restartCxpDiscoveryCycle(uint32_t boardIndex, uint32_t linkMask, int32_t timeout, int32_t linkSpeed,
                                  uint8_t powerCycle, uint32_t powerCycleBootupWaitingTime, uint32_t mode,
                                  uint64_t pollingSequenceId, bool* first, bool* second, bool* third);
    void restartIpConfiguration(uint32_t boardIndex, uint32_t portGroupIndex);
    void sendActionCommand(uint32_t boardIndex, uint32_t portGroupIndex, uint32_t targetIp, uint32_t deviceKey,
                           uint32_t groupKey, uint32_t groupMask);
    void sendForceIpCommand(uint32_t boardIndex, uint32_t portGroupIndex, uint64_t cameraMac, uint32_t staticIp,
                            uint32_t staticIpMask, uint32_t staticIpGateway);
    void sendUdpPayload(uint32_t boardIndex, uint32_t portGroupIndex, uint16_t localUdpPort, uint32_t remoteIp,
                        uint16_t remoteUdpPort, const void* data, uint32_t length);
    void setIpConfiguration(uint32_t boardIndex, uint32_t portGroupIndex, bool dhcpEnabled, bool staticIpEnabled,
                            uint32_t staticIp, uint32_t staticIpMask, uint32_t staticIpGateway);
    void setProperty(uint64_t resourceUid, const char* name, const char* value);
    void shutdown();
    void toggleServiceBoardState(uint32_t boardIndex, bool enable);
    void toggleServiceState(bool enable);
    void freezeState(uint64_t* frozenHandle);

    // For tests and the commands: the private part.
    D& d() { return *d_; }

private:
    tools::logging::Logger* logger_ = nullptr;
    std::shared_ptr<D> d_;
};

}  // namespace quon::gsclient
