#pragma once
// Discovery and link monitor of a CoaXPress board: how the controller finds
// its cameras (tripped power, core and link resets, speed detection, camera
// numbering, further connections, port map, identification, final link
// configuration) and how it watches the links afterwards.
//
// The controller and its ports are reached through ICxpDiscoveryHost, which
// the CoaXPress controller implements; ports are addressed by their position
// in the controller's port list.
//
// Threads: Run holds the host's mutex throughout; the monitor thread takes
// it for each poll, so the two never overlap. Events are raised from the
// monitor thread while the mutex is held.
#include "LibraryThread.h"
#include "PortInterface.h"
#include "RecursiveMutex.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quon::tools::logging {
class Logger;
}

namespace quon::genicam {

class ICxpDiscoveryHost {
public:
    virtual ~ICxpDiscoveryHost() = default;

    // The board.
    virtual int32_t BoardType() = 0;
    virtual int32_t BoardIndex() = 0;
    // The controller's mutex (recursive): held by a discovery and by each poll.
    virtual templates::platform::RecursiveMutex& Mutex() = 0;
    virtual tools::logging::Logger& Logger() = 0;
    virtual int32_t Setting(const char* key) = 0;

    // The ports, by list position.
    virtual uint32_t PortCount() = 0;
    virtual int32_t PortIndex(uint32_t port) = 0;
    virtual bool IsConnected(uint32_t port) = 0;
    virtual bool IsTransceiverLocked(uint32_t port) = 0;
    virtual int32_t GetLinkRole(uint32_t port) = 0;
    virtual uint32_t GetCameraLinkId(uint32_t port) = 0;
    virtual int32_t GetLinkSpeed(uint32_t port) = 0;
    virtual void ResetPortState(uint32_t port) = 0;
    virtual void SetLedMode(uint32_t port, int32_t mode) = 0;
    virtual void SetTagMode(uint32_t port, bool tagged) = 0;
    virtual void SetUplinkBitRate(uint32_t port, int32_t megabits, bool* changed) = 0;
    virtual void SetDownlinkBitRate(uint32_t port, int32_t megabits) = 0;
    virtual void SetPortControlCoreReset(uint32_t port, int32_t value) = 0;
    // 0 when the link locked at that speed.
    virtual int32_t LockLinksAtSpeed(uint32_t port, int32_t megabits) = 0;
    virtual int32_t ReadPacket(uint32_t port, uint32_t address, void* buffer, uint32_t length, uint32_t ms) = 0;
    virtual int32_t WritePacket(uint32_t port, uint32_t address, const void* buffer, uint32_t length,
                                uint32_t ms) = 0;
    virtual void SetLinkRole(uint32_t port, int32_t role, uint32_t cameraLinkId) = 0;
    virtual void SetAppletLinkId(uint32_t port, uint32_t appletLinkId) = 0;
    virtual void SetAppletPort(uint32_t port, int32_t appletPort) = 0;
    virtual void ResolvePortRegisters(uint32_t port, int32_t appletPort) = 0;
    virtual void ReadCameraInfo(uint32_t port) = 0;
    virtual void ReadXmlLocation(uint32_t port) = 0;

    // The controller.
    // Every port unconnected, control cores released to their remembered
    // states, identity discovery selector.
    virtual void ResetAllPorts() = 0;
    virtual void PowerOn(PortMask ports) = 0;
    virtual void PowerOff(PortMask ports) = 0;
    // The port's power-over-CoaXPress state (1-10); 0 or a failure code.
    virtual int32_t PowerStatus(int32_t boardPort, int32_t* status) = 0;
    virtual int32_t SwitchDiscoverySelector(uint64_t selector) = 0;
    virtual void SetUplinkSpeed(PortMask ports, int32_t megabits, bool* changed) = 0;
    virtual void LockPortsAtSpeed(PortMask ports, int32_t megabits, PortMask* locked) = 0;
    // Connections the applet expects for the camera of that link id, and the
    // ports found on it.
    virtual uint32_t CountAppletLinks(uint32_t cameraLinkId) = 0;
    virtual uint32_t CountCameraPorts(uint32_t cameraLinkId) = 0;
    virtual void HoldControlCores(int32_t value) = 0;
    virtual void RestoreControlCores(uint64_t selector) = 0;
    // The applet's links: applet port and the applet link id it expects.
    struct AppletLink {
        int32_t appletPort;
        uint32_t appletLinkId;
    };
    virtual std::vector<AppletLink> AppletLinks() = 0;
    // The applet's camera number of the slot-th camera found.
    virtual uint32_t AppletCameraId(uint32_t slot) = 0;
    // Hands an event to the board's sink (kCxpLinksUp, kCxpLinksLost).
    virtual void RaiseEvent(int32_t event, PortMask ports) = 0;
};

// The controller's events (as the board object's sink numbers them).
enum CxpLinkEvent : int32_t { kCxpLinksUp = 0, kCxpLinksLost = 1 };

// CoaXPress bootstrap registers used by discovery.
enum CxpBootstrap : uint32_t {
    kCxpConnectionReset = 0x4000,
    kCxpDeviceConnectionId = 0x4004,
    kCxpMasterHostConnectionId = 0x4008,
    kCxpConnectionConfig = 0x4014,
    kCxpConnectionConfigDefault = 0x4018,
};

class CxpDiscovery {
public:
    explicit CxpDiscovery(ICxpDiscoveryHost& host);
    ~CxpDiscovery();  // stops the monitor
    CxpDiscovery(const CxpDiscovery&) = delete;
    CxpDiscovery& operator=(const CxpDiscovery&) = delete;

    // 0, -1200 speed not allowed, -1208 no port of the board in the mask (or
    // none left connected), -1210 no link locked.
    int32_t Run(PortMask ports, int32_t speed);
    bool IsValidSpeed(int32_t speed);

    // The link monitor: one poll, and the thread's state.
    void PollLinks();
    bool IsMonitorRunning();
    void StopMonitor();
    PortMask ReportedLinkMask() const { return reportedLinkMask_; }
    uint32_t PollCounter() const { return pollCounter_; }

    // Steps (members for tests).
    int32_t ResetTrippedPorts();
    void PerformSpeedDetect(int32_t speed, PortMask ports, PortMask* found);

private:
    void PerformCoreReset(PortMask ports);
    void PerformLinkReset(PortMask ports);
    void ScanTopology();
    int32_t SaveCameraInfo();
    int32_t ConnectUnconnectedPorts();
    void ApplyPortMap();
    void SetFinalLinkConfig();
    void StartMonitor();
    void MonitorLoop();

    bool readRegister(uint32_t port, uint32_t address, uint32_t* value);
    bool writeRegister(uint32_t port, uint32_t address, uint32_t value);
    void wait(const char* key, const char* word = "Waiting ");
    void record(int level, const std::string& text);
    void trace(const std::string& text);
    bool wideSpeeds();

    ICxpDiscoveryHost& host_;
    // Written under the host's mutex; read by tests from other threads.
    std::atomic<PortMask> reportedLinkMask_{0};
    uint32_t nextCameraSlot_ = 0;
    std::atomic<uint32_t> pollCounter_{0};
    uint32_t pollDivider_ = 200;
    uint32_t pollIntervalMs_ = 5;
    std::vector<uint32_t> connectionNumbers_;

    std::mutex threadStateLock_;
    std::condition_variable threadWake_;
    bool monitorRunning_ = false;
    templates::platform::LibraryThread monitorThread_;
};

}  // namespace quon::genicam
