#pragma once
// One GigE port of a GigE frame grabber as a camera port. The host runs its
// own IPv4 stack (lwIP) with one network interface per board port; the
// design moves raw Ethernet frames between that interface and the port's
// transceiver (16-bit register writes out, a data queue in). On top of the
// interface the port speaks GVCP to its camera: address configuration and
// discovery, control channel and heartbeat, memory reads and register writes,
// the description file. Every frame goes into the port's capture file.
#include "LibraryThread.h"
#include "CameraInfo.h"
#include "GvcpCommand.h"
#include "Pcap.h"
#include "PortInterface.h"
#include "outside/modrun.h"
#include "outside/quon_hal.h"

#include <atomic>
#include <functional>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct netif;
struct pbuf;
struct ip4_addr;

namespace quon::templates::platform {
class InterProcessLock;
class RecursiveMutex;
}  // namespace quon::templates::platform
namespace quon::tools::logging {
class Logger;
}

namespace quon::genicam {

namespace gige {
struct LwipRecords;
struct LwipRecordsDeleter {
    void operator()(LwipRecords* records) const;
};
}

class CGbePort : public IPortInterface {
public:
    static constexpr uint32_t kMaxFrame = 1518;
    static constexpr int32_t kControlPacketSize = 512;
    static constexpr uint16_t kLocalUdpPort = 10001;
    static constexpr uint16_t kCameraUdpPort = 3956;
    static constexpr uint32_t kStaticIp = 0xA9FE0009;  // 169.254.0.9
    static constexpr uint32_t kStaticMask = 0xFFFF0000;

    // Starts the receive and heartbeat threads. Throws std::runtime_error
    // when a named lock of the board cannot be opened.
    CGbePort(uint32_t portIndex, QHalDevice* device, HapDesign* hap);
    ~CGbePort() override;
    CGbePort(const CGbePort&) = delete;
    CGbePort& operator=(const CGbePort&) = delete;

    // The time-out of an exchange that is given 0 ms.
    static constexpr uint32_t kDefaultTimeoutMs = 1000;

    // GenApi::IPort: 2000 ms per access; a failed transfer throws.
    void ReadRange(void* buffer, uint32_t address, uint32_t length) override;
    void WriteRange(const void* buffer, uint32_t address, uint32_t length) override;
    void ThrowFailure(int32_t status, const char* what, int64_t address) override;

    int32_t GetLinkRole() override;
    int32_t GetPortIndex() override { return static_cast<int32_t>(portIndex_); }
    int32_t GetAppletPort() override;
    uint32_t GetCameraLinkId() override;
    uint32_t GetAppletLinkId() override;
    int32_t GetLinkSpeed() override { return 0; }
    bool IsConnected() override;
    bool IsTransceiverLocked() override;
    bool HasLinkSignal() override;
    // How the port reads its PHY's link bit anew (the controller owns the PHY).
    void SetLinkSignal(std::function<bool()> signal);
    bool IsLinkConfigRegister(uint64_t) override { return false; }
    int32_t GetControlPacketSize() override { return kControlPacketSize; }
    int32_t GetStreamPacketSize() override { return kMaxFrame; }
    ICameraInfo* GetCameraInfo() override;
    void ReadCameraInfo() override {}
    void ReadUserId() override {}
    bool RereadsUserId() override { return false; }
    int32_t LoadXML(std::string& xml, uint32_t index) override;
    int32_t ReadPacket(uint32_t address, void* buffer, uint32_t length, uint32_t timeoutMs) override;
    int32_t WritePacket(uint32_t address, const void* buffer, uint32_t length, uint32_t timeoutMs) override;
    tools::logging::Logger& GetLogger();

    // Network interface (lwIP).
    void StartNetwork();
    void StopNetwork();
    int32_t TransmitFrame(const uint8_t* frame, uint32_t length);
    bool ReceiveLoop();
    void SetStreamPort(uint16_t udpPort, bool write);
    void SetClSyncLen(uint32_t value);
    void SetCloseImageTimeout(uint32_t value);
    static int8_t InitNetif(struct netif* netif);
    static int8_t NetifOutput(struct netif* netif, struct pbuf* p, const struct ip4_addr* destination);
    static int8_t NetifLinkOutput(struct netif* netif, struct pbuf* p);

    // GVCP client.
    int32_t GvcpTransaction(uint16_t command, uint32_t address, void* data, uint32_t length, uint32_t* answered,
                            uint8_t flags, uint32_t timeoutMs);
    int32_t ReadRegisters(uint32_t address, void* buffer, uint32_t length, uint32_t timeoutMs);
    int32_t ConfigureIp();
    void SetDhcp(bool on);
    void SetAutoIp(bool on);
    bool GetDhcp();
    int32_t ReadDescriptionUrl();
    int32_t SetupStreamChannel(uint16_t udpPort);
    void HeartbeatTick();

    // Fields the controller reports as properties.
    struct Snapshot {
        uint8_t interfaceMac[6];
        uint32_t interfaceIp, interfaceMask, interfaceGateway;
        uint32_t cameraIp, cameraMask, cameraGateway;
        uint8_t cameraMac[6];
        bool dhcp;
        int32_t deviceMode, ipConfigOptions, ipConfigCurrent, gvcpVersion;
        std::string descriptionUrl;
        uint32_t descriptionSize;
        int32_t networkInterfaces, streamChannels, messageChannels, actionSignals, gvcpConfiguration;
        bool actionCommand;
    };
    Snapshot GetSnapshot();
    void WriteRegister(const char* baseName, uint64_t value);

    // Discovery attempts of one address configuration before the port gives
    // up on a camera that does not answer (then the link role stays -1).
    static constexpr int kDiscoveryAttempts = 3;

private:
    void log(int level, const std::string& message);
    static void lwipInit();
    void interfaceAddresses(uint32_t& ip, uint32_t& mask, uint32_t& gateway);
    int32_t lookup(const char* baseName) const;
    void resolveRegisters();
    uint64_t readRegister(int32_t address);
    void writeRegister(int32_t address, uint64_t value);
    void openCapture();
    void forgetCamera();
    void heartbeatThread();
    void deliverFrame(const std::vector<uint8_t>& frame);
    bool waitBound(bool dhcp);
    uint32_t interfaceIp();
    // Sends one request from local port 10001 and waits for the datagram
    // that answers its request id; the bytes received, or a negative code.
    int32_t exchange(const uint8_t* packet, size_t size, uint16_t requestId, uint8_t* reply, size_t replySize,
                     uint32_t timeoutMs);
    int32_t readDescriptionLocation(uint32_t& address, uint32_t& size, std::string* url);
    int32_t read32(uint32_t address, uint32_t& value);
    int32_t write32(uint32_t address, uint32_t value);

    tools::logging::Logger* logger_ = nullptr;
    const uint32_t portIndex_;
    QHalDevice* device_;
    HapDesign* hap_;
    int32_t boardType_ = 0;
    int32_t boardIndex_ = 0;
    uint8_t mac_[6] = {};

    // Camera and link identity (port mutex).
    int32_t appletPort_ = -1;
    uint32_t cameraLinkId_ = kNoLinkId;
    std::function<bool()> linkSignal_;
    uint32_t appletLinkId_ = kNoLinkId;
    int32_t linkRole_ = LinkRoleNotConnected;
    CCameraInfo cameraInfo_;
    uint32_t cameraIp_ = 0xFFFFFFFF, cameraMask_ = 0xFFFFFFFF, cameraGateway_ = 0xFFFFFFFF;
    uint8_t cameraMac_[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    int32_t deviceMode_ = -1, ipConfigOptions_ = -1, ipConfigCurrent_ = -1, gvcpVersion_ = -1;
    int32_t networkInterfaces_ = -1, streamChannels_ = -1, messageChannels_ = -1;
    int32_t actionSignals_ = -1, gvcpConfiguration_ = -1;
    std::string descriptionCache_, descriptionUrl_;
    uint32_t descriptionSize_ = 0;
    uint32_t requestCounter_ = 1;
    std::atomic<int32_t> heartbeatCountdown_{-1};
    bool dhcp_ = false;
    bool autoIp_ = true;
    std::atomic<bool> networkUp_{false};
    std::atomic<bool> controlChannelOpen_{false};
    uint16_t streamPort_ = 0;

    // Design registers of the port; 0 where the design lacks the name.
    struct Registers {
        int32_t bufferReset = 0, writeData = 0, writeComplete = 0, txTransferActive = 0, txDisableCrc = 0;
        int32_t recvErrCnt = 0, recvPktCnt = 0, ctrlPktReceivedCnt = 0, gvspOverflow = 0, gvcpNotEmpty = 0;
        int32_t imagePort = 0, clSyncLen = 0, closeImageTimeout = 0, actionCmdEnable = 0;
    };
    std::unique_ptr<Registers> registers_;
    std::atomic<uint64_t> crcErrorBaseline_{0};  // receive thread and network start
    std::vector<uint8_t> receiveBuffer_;
    std::unique_ptr<gige::LwipRecords, gige::LwipRecordsDeleter> lwip_;

    std::unique_ptr<templates::platform::RecursiveMutex> mutex_;
    std::mutex cameraMacMutex_;  // cameraMac_ for the stack's output callback
    std::mutex transmitMutex_;  // one register sequence per frame at a time
    std::mutex networkMutex_;   // network start and stop against frame delivery
    std::mutex captureMutex_;
    gige::PcapWriter capture_;
    std::unique_ptr<templates::platform::InterProcessLock> portLock_;
    std::unique_ptr<templates::platform::InterProcessLock> readyLock_;

    std::atomic<bool> receiveRun_{false};
    templates::platform::LibraryThread receiveThread_;
    bool heartbeatRun_ = false;
    std::mutex heartbeatMutex_;
    std::condition_variable heartbeatCondition_;
    templates::platform::LibraryThread heartbeatThread_;
    // The heartbeat thread's record of beats that did not get through.
    templates::platform::RepeatedStep heartbeatStep_{"QgcGbeHeartbeat"};
};

}  // namespace quon::genicam
