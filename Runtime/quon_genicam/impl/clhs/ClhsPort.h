#pragma once
// One channel of a Camera Link HS frame grabber as a camera port: GenCP
// requests and acknowledges through the applet's command registers of the
// channel, the channel's transceivers, control core, link detection and
// indicator, and the camera's identity and description file.
#include "CameraInfo.h"
#include "PortInterface.h"
#include "outside/modrun.h"
#include "outside/quon_hal.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quon::templates::platform {
class InterProcessLock;
class RecursiveMutex;
}  // namespace quon::templates::platform
namespace quon::tools::logging {
class Logger;
}

namespace quon::genicam {

// Codes of the command channel.
inline constexpr int32_t kErrClhsAckTimeout = -1501;
inline constexpr int32_t kErrClhsTxBufferFull = -1502;
inline constexpr int32_t kErrClhsRxError = -1503;
inline constexpr int32_t kErrClhsTxTimeout = -1504;
inline constexpr int32_t kErrClhsTxSendError = -1505;
inline constexpr int32_t kErrClhsRetriesFailed = -1602;
inline constexpr int32_t kErrClhsShortRead = -1606;
inline constexpr int32_t kErrClhsWrongRequestId = -1609;
inline constexpr int32_t kErrClhsUnknownStatus = -1610;
inline constexpr int32_t kErrClhsUnexpectedAck = -1611;
inline constexpr int32_t kErrClhsLongRead = -1012;

// What one acknowledge means for its exchange: done (with the code), a
// pending acknowledge (wait for the next), or a status that sends the
// request again.
struct ClhsAckVerdict {
    enum Next { Done, Pending, Retry };
    int32_t code;
    Next next;
};

class CClhsPort : public IPortInterface {
public:
    // Board kinds as the controller detects them from the applet.
    enum BoardKind : int32_t { KindNone = 0, KindOwnGtxStatus = 2, KindSharedGtxStatus = 3 };

    // Throws std::runtime_error ("can not open the requested lock") when the
    // board's register lock cannot be opened.
    CClhsPort(int32_t portIndex, int32_t boardKind, QHalDevice* device, HapDesign* hap);
    ~CClhsPort() override;
    CClhsPort(const CClhsPort&) = delete;
    CClhsPort& operator=(const CClhsPort&) = delete;

    // GenApi::IPort: reads with 200 ms, writes with 2000 ms per acknowledge; a
    // failed transfer throws a GenICam exception.
    void ReadRange(void* buffer, uint32_t address, uint32_t length) override;
    void WriteRange(const void* buffer, uint32_t address, uint32_t length) override;
    void ThrowFailure(int32_t status, const char* what, int64_t address) override;

    int32_t GetLinkRole() override;
    int32_t GetPortIndex() override;
    int32_t GetAppletPort() override;
    uint32_t GetCameraLinkId() override;
    uint32_t GetAppletLinkId() override;
    int32_t GetLinkSpeed() override;
    bool IsConnected() override;
    bool IsTransceiverLocked() override;
    bool HasLinkSignal() override;
    bool IsLinkConfigRegister(uint64_t address) override;
    int32_t GetControlPacketSize() override;
    int32_t GetStreamPacketSize() override;
    int32_t GetMaxPacketSize();
    ICameraInfo* GetCameraInfo() override;
    void ReadCameraInfo() override;
    void ReadUserId() override;
    bool RereadsUserId() override { return false; }
    int32_t LoadXML(std::string& xml, uint32_t index) override;
    int32_t ReadPacket(uint32_t address, void* buffer, uint32_t length, uint32_t timeoutMs) override;
    int32_t WritePacket(uint32_t address, const void* buffer, uint32_t length, uint32_t timeoutMs) override;

    // Link bring-up and state, driven by the controller.
    bool CheckForReceiveLinkSignal();
    void DoCoreReset();
    bool PhyConnect();
    int32_t ResetCLHSCommandPort();
    int32_t ResetCtrlCore(uint32_t value);
    uint64_t GetResetReg();
    int32_t SetLedMode(uint32_t mode);
    bool WaitForGtxStatus(uint32_t setup, uint32_t mask, uint32_t expected);
    void ResolveLinkRegisters(int32_t channel);
    void ResetPortState();
    void SetAppletLinkId(uint32_t id);
    void SetCameraLinkId(uint32_t id);
    void SetAppletPort(int32_t appletPort);
    void SetLinkRole(int32_t role, uint32_t cameraLinkId);
    void SetCommandTimeout(int32_t ms);
    int32_t GetCommandTimeout();
    uint32_t GetMasterMask() const { return masterMask_; }
    tools::logging::Logger& GetLogger();

    // The camera's description-file entry (manifest entry 0).
    int32_t ReadXmlManifest();
    uint32_t GetMagicValue();
    std::string GetXmlFile();
    uint32_t GetXmlSize();

    // One GenCP exchange and its two halves (port mutex held by the caller).
    int32_t ExecCmd(uint32_t address, uint32_t* words, uint32_t length, uint32_t ackTimeoutMs, bool write);
    int32_t SendPacket(const uint32_t* words, size_t count, uint32_t timeoutMs);
    int32_t GetAckPacket(std::vector<uint32_t>& words, uint32_t timeoutMs);
    // Judges an acknowledge of the exchange with that request id; a read's
    // data (whole words) goes to buffer. Pure: no port state.
    static ClhsAckVerdict EvaluateAck(const uint32_t* ack, size_t count, uint16_t requestId, uint32_t* buffer,
                                      uint32_t length, bool write);
    static int32_t GenCpStatusToError(uint16_t status);
    static bool IsGenCpCommandError(int32_t code);
    uint16_t GetRequestId();

private:
    struct Registers {
        int32_t gtxSetup = 0;
        int32_t gtxStatus = 0;
        int32_t pcsSetup = 0;
        int32_t pcsPacketCounter = 0;
        int32_t controlCoreReset = 0;
        int32_t txData = 0;
        int32_t txCommand = 0;
        int32_t txStatus = 0;
        int32_t txRevision = 0;
        int32_t rxData = 0;
        int32_t rxStatus = 0;
        int32_t linkRxStatus = 0;
        int32_t ledMode = 0;
    };
    struct GtxWait {
        uint32_t setup, mask, expected;
    };
    enum GtxStep { ResetStart, ResetEnd, ConnectStart, ConnectEnd };
    GtxWait gtxWait(GtxStep step) const;
    uint32_t linkStatusMask() const;
    void ResolveRegisterNames();
    void resolveChannelRegisters(int32_t channel);
    void readMasterMask();
    int32_t lookup(const char* prefix, int32_t number) const;
    uint64_t readRegister(int32_t address);
    int32_t writeRegister(int32_t address, uint64_t value);
    int32_t transfer(bool write, uint32_t address, uint8_t* bytes, uint32_t length, uint32_t timeoutMs);
    int32_t waitForTransmitter(uint32_t timeoutMs);
    int32_t readManifestEntry(uint32_t index, uint8_t* entry, uint32_t& count);
    uint32_t commandValue(uint32_t operation) const;
    void log(int level, const std::string& message);
    // A field read under the port's mutex.
    template <typename T>
    T locked(const T& field);

    tools::logging::Logger* logger_ = nullptr;
    uint16_t commandSelector_[2] = {2, 0};
    int32_t portIndex_;
    uint32_t cameraLinkId_ = kNoLinkId;
    int32_t appletPort_ = -1;
    uint32_t appletLinkId_ = kNoLinkId;
    int32_t linkRole_ = LinkRoleNotConnected;
    int32_t linkSpeed_ = -1;
    QHalDevice* device_;
    int32_t boardKind_;
    Registers registers_;
    uint32_t lastPacketCounterByte_ = 0;
    uint16_t requestId_ = 0;
    int32_t commandTimeout_ = 1000;
    uint32_t masterMask_ = 1;
    HapDesign* hap_;
    std::unique_ptr<templates::platform::InterProcessLock> registerLock_;
    std::unique_ptr<templates::platform::RecursiveMutex> mutex_;
    CCameraInfo cameraInfo_;
    std::string xmlFile_;
    uint32_t xmlSize_ = 0;
    uint32_t magicValue_ = 0xFFFFFFFFu;
};

}  // namespace quon::genicam
