#pragma once
// The controller of a CoaXPress board: finds the CoaXPress ports the loaded
// applet offers and the transceiver core behind them, owns one CCxpPort per
// port, knows how the applet lays its cameras and links over the board
// ports, switches power over CoaXPress, routes board ports to applet ports
// and answers the board's named properties (power readings, error counters,
// what the ports read from their cameras, a camera's link configuration).
//
// Discovery and the link monitor build on the helpers below; the class is
// completed by them.
#include "ControllerInterface.h"
#include "LinkEventSink.h"
#include "CxpPort.h"
#include "outside/modrun.h"
#include "outside/quon_hal.h"

#include <array>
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

class CxpController : public IControllerInterface {
public:
    // One applet link: applet camera number << 16 | link index, and the board
    // port the applet expects it on.
    struct AppletLink {
        uint32_t appletLinkId;
        int32_t boardPort;
    };

    // Throws std::runtime_error when the board's controller lock cannot be opened.
    CxpController(QHalDevice* device, HapDesign* hap);
    ~CxpController() override;
    CxpController(const CxpController&) = delete;
    CxpController& operator=(const CxpController&) = delete;

    void WaitAfterReset() override {}
    void SetEventCallback(ControllerEventCallback callback, void* context) override;
    void PowerOn(PortMask ports) override;
    void PowerOff(PortMask ports) override;
    int32_t SwitchDiscoverySelector(uint64_t selector) override;
    uint64_t GetPortMap() override;
    void ResetPorts() override;
    int32_t GetProperty(const char* name, void* value, int32_t type, void* extra) override;
    int32_t SetProperty(const char* name, void* value, int32_t type, void* extra) override;
    uint32_t GetPortCount() override;
    IPortInterface* GetPort(uint32_t index) override;
    int32_t SetLinkSpeed(uint32_t index, int32_t speed) override;
    int32_t SetControlCoreReset(PortMask ports, int32_t value) override;

    tools::logging::Logger& GetLogger();
    // Every port back to unconnected, control cores held and restored, the
    // identity port map (the mask is not used: all ports are reset).
    void ResetAllPorts(PortMask ports);
    // The 64-bit value of an applet register; 0 when the applet lacks it.
    uint64_t ReadAppletRegister(const char* name, bool* found);

    int32_t GetCoreType() const { return coreType_; }
    int32_t GetBoardType() const { return boardType_; }
    int32_t GetBoardIndex() const { return boardIndex_; }
    const std::vector<AppletLink>& GetAppletLinks() const { return appletLinks_; }
    const std::array<int32_t, 16>& GetAppletCameraIds() const { return appletCameraIds_; }

    // Port-map word of the applet's discovery configuration value.
    static uint64_t PortMapOfDiscoveryConfig(uint64_t value, uint32_t portCount);

protected:
    CCxpPort* port(size_t index) const { return ports_[index].get(); }
    size_t portListSize() const { return ports_.size(); }

    // Helpers over port masks (bit = the port's index).
    void SetUplinkSpeed(PortMask ports, int32_t speed, PortMask* changed = nullptr);
    int32_t LockPortsAtSpeed(PortMask ports, int32_t speed, PortMask* locked = nullptr);
    uint32_t CountAppletLinks(uint32_t cameraLinkId) const;
    uint32_t CountCameraPorts(uint32_t cameraLinkId) const;
    int32_t HoldControlCores(int32_t state);
    void RestoreControlCores(uint64_t portMap);

    // Named properties.
    int32_t CheckPropertyArguments(const void* value, int32_t type, const void* extra, int32_t expected) const;
    int32_t ReadPortRegister(const void* value, int32_t type, const void* extra, const char* prefix,
                             int32_t expected, uint64_t& raw);
    int32_t PowerStatusOf(uint64_t raw);
    int32_t SetLinkConfig(uint32_t index, uint32_t value);

    void log(int level, const std::string& fields, const std::string& message);
    void log(int level, const std::string& message) { log(level, "", message); }
    static void sleepMs(int32_t ms);
    std::string deviceText(PortMask ports);

    tools::logging::Logger* logger_ = nullptr;
    int32_t coreType_ = 0;
    // Waits and counts, read once at construction.
    int32_t waitAfterLinkResetOnEachPort_ = 0;
    int32_t waitAfterLinkResetDone_ = 200;
    int32_t waitAfterCameraConfigDone_ = 200;
    int32_t waitAfterUplinkSpeedReset_ = 1500;
    int32_t waitAfterPowerup_ = 100;
    int32_t waitAfterPowerdown_ = 100;
    int32_t numResetAttemptsOnPortTrip_ = 3;
    int32_t waitAfterTripReset_ = 1500;
    bool useConnectionConfigDefault_ = false;
    bool receiveAckPacketOnLinkConfig_ = false;
    // Applet registers of discovery and power.
    int32_t masterIdRegister_ = 0;
    int32_t extensionIdRegister_ = 0;
    int32_t discoverySelectWrite_ = 0;
    int32_t discoverySelectRead_ = 0;
    int32_t discoveryConfig_ = 0;
    int32_t powerEnableRead_ = 0;
    int32_t powerEnableWrite_ = 0;
    int32_t boardIndex_ = 0;
    int32_t boardType_ = 0;
    uint32_t portCount_ = 0;
    int32_t nextCameraSlot_ = 0;
    std::array<int32_t, 16> appletCameraIds_{};
    std::vector<AppletLink> appletLinks_;
    std::vector<std::unique_ptr<CCxpPort>> ports_;
    QHalDevice* device_;
    HapDesign* hap_;
    std::unique_ptr<templates::platform::RecursiveMutex> mutex_;
    std::unique_ptr<templates::platform::InterProcessLock> controllerLock_;
    std::array<int32_t, 4> savedCoreResetStates_{};
    PortMask reportedLinkMask_ = 0;
    // Link monitor: poll interval (ms, at least 1) and how many polls make a
    // second; the event callback the monitor reports to.
    uint32_t pollIntervalMs_ = 5;
    uint32_t pollCounter_ = 0;
    uint32_t pollDivider_ = 200;
    LinkEventSink events_;

private:
    void DetectNrPorts();
    // false when the applet offers no power interface.
    bool switchPower(PortMask ports, bool on);
    void readAppletLayout();
};

}  // namespace quon::genicam
