#pragma once
// One connector of a CoaXPress frame grabber as a camera port: the control
// channel to its camera (control packets on the board's register core or on
// its camera-control core's data queues), the per-board named locks it shares
// with other processes, its applet registers, transceiver and control-core
// control and its link indicator.
#include "CameraInfo.h"
#include "PortInterface.h"
#include "outside/modrun.h"
#include "outside/quon_hal.h"

#include <cstdint>
#include <memory>
#include <mutex>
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

class CCxpBufferRW;

// Core type of the board's camera-control core, served through data queues;
// every other non-zero type is a register core of the loaded design.
inline constexpr int32_t kCxpDataQueueCore = 16;

class CCxpPort : public IPortInterface {
public:
    // Acknowledge modes of a transaction.
    enum AckMode : int32_t { AckRequired = 0, AckOptional = 1, AckNone = 2 };

    // Throws std::runtime_error when a named lock of the board cannot be opened.
    CCxpPort(int32_t portIndex, int32_t coreType, QHalDevice* device, HapDesign* hap);
    ~CCxpPort() override;
    CCxpPort(const CCxpPort&) = delete;
    CCxpPort& operator=(const CCxpPort&) = delete;

    // GenApi::IPort: the node map's register access with a 200 ms time-out; a
    // failed transfer throws a GenICam exception (it must not pass as success).
    void ReadRange(void* buffer, uint32_t address, uint32_t length) override;
    void WriteRange(const void* buffer, uint32_t address, uint32_t length) override;
    void ThrowFailure(int32_t status, const char* what, int64_t address) override;

    int32_t GetLinkRole() override;
    int32_t GetPortIndex() override { return portIndex_; }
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
    ICameraInfo* GetCameraInfo() override;
    void ReadCameraInfo() override;
    void ReadUserId() override;
    int32_t LoadXML(std::string& xml, uint32_t index) override;
    int32_t ReadPacket(uint32_t address, void* buffer, uint32_t length, uint32_t timeoutMs) override;
    int32_t WritePacket(uint32_t address, const void* buffer, uint32_t length, uint32_t timeoutMs) override;
    tools::logging::Logger& GetLogger();

    // Link bring-up at one bit rate: 0 when the link locked and the camera
    // answered with the CoaXPress magic number; -1020 no lock, -1200 no or a
    // wrong answer, or the code of the control-core reset or bit-rate change.
    int32_t LockLinksAtSpeed(int32_t megabitsPerSecond);
    int32_t WaitForLinkLock();
    // Not-in-table error count of the receiver (24 bits on cores 10 and 16);
    // all ones in the low half on a core without an error register.
    uint64_t ReadLinkErrorRegister();
    // Starts the health judgement of a newly accepted link from its own
    // error count (what was counted while nobody polled no longer counts).
    void TakeHealthBaseline();

    // The port's place in the camera topology, as discovery finds it.
    void SetAppletPort(int32_t appletPort);
    void SetAppletLinkId(uint32_t appletLinkId);
    void SetLinkRole(int32_t role, uint32_t cameraLinkId);
    void SetCameraLinkId(uint32_t cameraLinkId);
    bool GetSkipRegisterCheck();
    void SetSkipRegisterCheck(bool skip);

    // Where the camera's description lies (manifest entry 0), read during
    // discovery: "version;schema;URL" in hexadecimal, and the manifest size.
    int32_t ReadXmlLocation();
    std::string GetXmlLocation();
    int32_t GetXmlManifestCount();

    // Port state for discovery and the controller.
    void ResetPortState();
    void ResolvePortRegisters(int32_t port);
    int32_t GetControlCoreReset();
    int32_t GetMagicValue();
    int32_t GetCameraRevision();
    int32_t GetCoreType() const { return coreType_; }
    // Tag use and packet size as identification settles them.
    void SetTagMode(bool tagged);
    bool GetTagMode();
    void SetControlPacketSize(uint32_t bytes);

    // Transceivers, control core and indicator.
    void ResolveRegisterNames();
    int32_t SetControlCoreReset(int32_t value);
    int32_t SetDownlinkBitRate(int32_t megabitsPerSecond);
    int32_t SetUplinkBitRate(int32_t megabitsPerSecond, bool* changed);
    // 0, or -1997 when the receiver did not come back from its reset.
    int32_t ResetTransceiver();
    void SetLedMode(int32_t mode);

    // One control transaction: the words of buffer (length bytes) from or to
    // the camera at address, in as many packets as the packet size needs.
    int32_t ExecuteTransaction(bool write, uint32_t address, uint32_t* buffer, uint32_t length, int32_t mode,
                               uint32_t timeoutMs);

private:
    struct Registers;
    int32_t transfer(bool write, uint32_t address, void* buffer, uint32_t length, int32_t mode, uint32_t timeoutMs);
    int32_t cleanDataBuffer();
    int32_t waitForPacketData(uint32_t timeoutMs, std::vector<uint32_t>& words);
    int32_t readPacketData(uint32_t timeoutMs, std::vector<uint32_t>& words);
    int32_t sendPacket(const std::vector<uint32_t>& packet, uint32_t timeoutMs);
    // What a transaction has achieved so far.
    struct Progress {
        uint32_t done = 0;         // words moved
        int32_t repeatBudget = 4;  // packets that may still be sent again
        bool goOn = true;
        bool resent = false;       // the last packet is to be sent again
    };
    int32_t handleAcknowledges(bool write, const CCxpBufferRW& codec, uint32_t* buffer, uint32_t words,
                               uint32_t& packetDataWords, uint8_t tag, uint32_t timeoutMs, Progress& p);
    int32_t lookup(const char* name) const;
    int32_t lookup(const char* prefix, int32_t number) const;
    // A field read under the port's mutex.
    template <typename T>
    T locked(const T& field);
    void writeRegister(int32_t address, uint64_t value);
    bool waitForBit(int32_t address, uint32_t bit, bool set, const char* what);
    void trace(const std::string& message);
    // Whether trace records are written: callers build their text only then.
    bool tracing();
    int32_t readRegister32(uint32_t address, uint32_t& value);
    int32_t writeRegister32(uint32_t address, uint32_t value);
    int32_t readText(uint32_t address, uint32_t bytes, std::string& text);
    int32_t readManifestUrl(uint32_t index, std::string& url);
    void negotiateVersion();
    void negotiateTags();
    void log(int level, const std::string& fields, const std::string& message);

    tools::logging::Logger* logger_ = nullptr;
    int32_t portIndex_;
    int32_t appletPort_;
    uint32_t cameraLinkId_ = kNoLinkId;
    uint32_t appletLinkId_ = kNoLinkId;
    int32_t linkRole_ = LinkRoleNotConnected;
    int32_t linkSpeed_ = -1;
    int32_t uplinkSpeed_ = 2;
    int32_t commandAckTimeout_ = 500;
    int32_t waitAfterLinkLockFound_ = 0;
    bool skipRegisterCheckOnLinkConfig_ = false;
    bool enableCxp2Extensions_ = true;
    int32_t magicValue_ = -1;
    int32_t xmlManifestCount_ = -1;
    std::string xmlLocation_;
    // Link health: the error count seen by the last poll and how many polls
    // in a row saw too many new errors (guarded by healthMutex_, as the link
    // monitor and application threads poll the same port).
    uint32_t toleratedNitErrorsPerInterval_ = 5;
    uint32_t toleratedIntervalsOverNitThreshold_ = 30;
    uint32_t lastNitCount_ = 0;
    uint32_t criticalIntervalCount_ = 0;
    std::mutex healthMutex_;
    std::mutex xmlLocationMutex_;
    HapDesign* hap_;
    CCameraInfo cameraInfo_;
    bool tagged_ = false;
    uint8_t nextTag_ = 0;
    QHalDevice* device_;
    int32_t receiveQueue_ = -1;
    int32_t sendQueue_ = -1;
    bool receiveQueueHeld_ = false;
    bool sendQueueHeld_ = false;
    int32_t coreType_;
    std::unique_ptr<Registers> registers_;
    int32_t controlCoreReset_ = 0;
    uint32_t streamPacketSize_ = 2048;
    uint32_t controlPacketSize_ = 128;
    std::unique_ptr<templates::platform::RecursiveMutex> mutex_;
    std::mutex cameraInfoMutex_;
    std::unique_ptr<templates::platform::InterProcessLock> transceiverLock_;
    std::unique_ptr<templates::platform::InterProcessLock> communicationLock_;
    // This port's transactions across processes: the board's lock is let go
    // while a packet waits, and another process's packet to the same camera
    // must not take its acknowledge then. Taken before communicationLock_.
    std::unique_ptr<templates::platform::InterProcessLock> transactionLock_;
    // Words of the packet being sent and of its acknowledges, reused from
    // packet to packet under mutex_.
    std::vector<uint32_t> packetWords_;
    std::vector<uint32_t> ackWords_;
};

}  // namespace quon::genicam
