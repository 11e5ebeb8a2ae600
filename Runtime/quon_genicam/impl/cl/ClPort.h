#pragma once
// One Camera Link connector of a frame grabber as a camera port: GenCP
// requests over the connector's serial channel (the board's two byte queues),
// a receive thread that cuts the camera's answers into acknowledges, the
// serial rate the camera answers at, its identity strings and the GenICam
// description named by its manifest.
#include "LibraryThread.h"
#include "CameraInfo.h"
#include "ClAckReceiver.h"
#include "PortInterface.h"
#include "outside/quon_hal.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quon::templates::platform {
class InterProcessLock;
class RecursiveMutex;
}  // namespace quon::templates::platform
namespace quon::tools::logging {
class Logger;
}

namespace quon::genicam {

class CClPort : public IPortInterface {
public:
    // The GenCP serial rates in ascending order; bit n of the camera's rate
    // registers stands for rate n.
    static constexpr std::array<int32_t, 8> kBaudRates = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    // Data bytes of one exchange, and what the port says it moves.
    static constexpr uint32_t kMaxExchangeBytes = 480;
    static constexpr int32_t kPacketSize = 992;

    // Opens the serial channel at 9600 and probes the camera's rate (about
    // eight seconds when no camera answers). Throws std::runtime_error when
    // the board's register lock cannot be created.
    CClPort(int32_t portIndex, QHalDevice* device);
    ~CClPort() override;
    CClPort(const CClPort&) = delete;
    CClPort& operator=(const CClPort&) = delete;

    // GenApi::IPort: the node map's access; a failed transfer throws a
    // GenICam exception (it must not pass as success).
    void ReadRange(void* buffer, uint32_t address, uint32_t length) override;
    void WriteRange(const void* buffer, uint32_t address, uint32_t length) override;
    void ThrowFailure(int32_t status, const char* what, int64_t address) override;

    int32_t GetLinkRole() override;
    int32_t GetPortIndex() override;
    int32_t GetAppletPort() override;
    uint32_t GetCameraLinkId() override;
    uint32_t GetAppletLinkId() override;
    // The serial rate in bit/s; -1 without an answering camera.
    int32_t GetLinkSpeed() override;
    bool IsConnected() override;
    bool IsTransceiverLocked() override;
    bool HasLinkSignal() override { return IsCameraPresent(); }
    bool IsLinkConfigRegister(uint64_t) override { return false; }
    int32_t GetControlPacketSize() override;
    int32_t GetStreamPacketSize() override;
    ICameraInfo* GetCameraInfo() override { return &cameraInfo_; }
    void ReadCameraInfo() override;
    void ReadUserId() override;
    int32_t LoadXML(std::string& xml, uint32_t index) override;
    // Camera memory in exchanges of at most 480 bytes; timeoutMs is not used
    // (every exchange waits the port's command time-out).
    int32_t ReadPacket(uint32_t address, void* buffer, uint32_t length, uint32_t timeoutMs) override;
    int32_t WritePacket(uint32_t address, const void* buffer, uint32_t length, uint32_t timeoutMs) override;
    tools::logging::Logger& GetLogger();

    // For the controller.
    // 0 when the camera answered at one of the rates, else -1200.
    int32_t PerformSpeedDetect();
    bool IsCameraPresent();
    // No camera on the link; clearRates also forgets the rates it supports.
    void ResetPortState(bool clearRates);
    void SetLinkRole(int32_t role, int32_t cameraLinkId);
    void SetAppletLinkId(int32_t id);
    void SetAppletPort(int32_t port);
    // Reads the manifest: the URL and size of the camera's description.
    int32_t GetXmlInfo();
    std::string GetXmlFile();
    uint32_t GetXmlSize();
    // Only logged: the board's indicators are not touched.
    void SetLEDState(int32_t state);

    // The serial channel.
    // Switches camera and board to a supported rate (0: the highest one).
    int32_t SelectBaudRate(int32_t rate);
    // The board side only.
    int32_t SetHostBaudRate(int32_t rate);
    // Rates the camera said it supports, bit n for kBaudRates[n].
    uint32_t GetSupportedRates();

protected:
    // One request and its acknowledge: at most 480 data bytes.
    int32_t ExecCmd(uint32_t address, uint8_t* buffer, uint32_t length, bool write);
    // The request id of the next exchange (tests start it anywhere).
    void SetNextRequestId(uint16_t id);

private:
    int32_t sendPacket(const std::vector<uint8_t>& packet);
    bool receiveBytes(std::vector<uint8_t>& scratch);
    void receiveThread();
    // Waits up to the command time-out for the acknowledge of requestId.
    std::optional<std::vector<uint8_t>> waitForAck(uint16_t requestId);
    int32_t readManifest(uint64_t& fileAddress, uint64_t& fileSize, uint32_t& typeWord, uint32_t& version,
                         uint64_t& entries);
    void readString(uint32_t address, void (CCameraInfo::*setter)(const char*), const char* label);
    void log(int level, const std::string& message);
    void trace(int line, const std::string& message);

    tools::logging::Logger* logger_ = nullptr;
    std::once_flag loggerOnce_;
    QHalDevice* device_;
    int32_t portIndex_;
    std::atomic<int32_t> receiveQueue_{-1};
    std::atomic<int32_t> transmitQueue_{-1};
    uint16_t requestId_ = 1;
    uint32_t commandTimeoutMs_ = 1000;
    uint32_t supportedRates_ = 0;
    int32_t linkSpeed_ = -1;
    uint64_t sbrmAddress_ = ~uint64_t{0};
    int32_t linkRole_ = LinkRoleNotConnected;
    int32_t cameraLinkId_ = -1;
    int32_t appletPort_ = -1;
    int32_t appletLinkId_ = -1;
    CCameraInfo cameraInfo_;
    std::string xmlFile_;
    uint32_t xmlSize_ = 0;

    std::unique_ptr<templates::platform::RecursiveMutex> mutex_;
    std::unique_ptr<templates::platform::InterProcessLock> registerLock_;

    // Acknowledges the receive thread found, oldest first.
    std::mutex ackMutex_;
    std::condition_variable ackArrived_;
    std::deque<std::vector<uint8_t>> acks_;
    ClAckReceiver receiver_;
    std::atomic<bool> receiveRunning_{false};
    templates::platform::LibraryThread receiveThread_;
};

}  // namespace quon::genicam
