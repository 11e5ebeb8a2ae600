#pragma once
// The controller of a board whose applet has Camera Link HS ports: one port
// per channel, the discovery (core and link resets, device ids, pairing of
// camera links with applet ports, the applet's discovery selector, camera
// identities), a monitor thread that reports links coming and going, and the
// board properties of the link type.
#include "LibraryThread.h"
#include "ControllerInterface.h"
#include "LinkEventSink.h"
#include "outside/modrun.h"
#include "outside/quon_hal.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quon::templates::platform {
class InterProcessLock;
class RecursiveMutex;
}  // namespace quon::templates::platform
namespace quon::tools::logging {
class Logger;
}

namespace quon::genicam {

class CClhsPort;

class ClhsController : public IControllerInterface {
public:
    // resetOnFirstDiscovery: bit 0 of the board's open flags. Throws
    // std::runtime_error when a named lock of the board cannot be opened.
    ClhsController(QHalDevice* device, HapDesign* hap, bool resetOnFirstDiscovery);
    ~ClhsController() override;
    ClhsController(const ClhsController&) = delete;
    ClhsController& operator=(const ClhsController&) = delete;

    void WaitAfterReset() override;
    void SetEventCallback(ControllerEventCallback callback, void* context) override;
    void PowerOn(PortMask ports) override;
    void PowerOff(PortMask ports) override;
    int32_t SwitchDiscoverySelector(uint64_t selector) override;
    uint64_t GetPortMap() override;
    int32_t Discovery(PortMask ports, int32_t speed) override;
    void ResetPorts() override;
    int32_t GetProperty(const char* name, void* value, int32_t type, void* extra) override;
    int32_t SetProperty(const char* name, void* value, int32_t type, void* extra) override;
    uint32_t GetPortCount() override;
    IPortInterface* GetPort(uint32_t index) override;
    int32_t SetLinkSpeed(uint32_t port, int32_t speed) override;
    int32_t SetControlCoreReset(PortMask ports, int32_t value) override;
    tools::logging::Logger& GetLogger();

    uint32_t GetBoardKind() const { return boardKind_; }

private:
    // One pass of the monitor thread: events for the links that came or went.
    void PollLinks();
    int32_t PerformCoreReset(PortMask ports);
    int32_t PerformLinkReset(PortMask ports);
    int32_t ScanTopology();
    int32_t SaveCameraInfo();
    void MapPorts();
    int32_t checkLayout();
    int32_t checkArguments(void* value, int32_t type, int32_t expected, void* extra) const;
    uint64_t readRegister(int32_t address);
    void writeRegister(int32_t address, uint64_t value);
    void MonitorThread();
    void log(int level, const std::string& message);
    void trace(int line, const std::string& message);

    tools::logging::Logger* logger_ = nullptr;
    uint32_t portCount_ = 0;
    uint32_t boardKind_ = 0;
    std::vector<std::unique_ptr<CClhsPort>> ports_;
    bool resetOnFirstDiscovery_;
    struct {
        int32_t masterId = 0, extensionId = 0, grabberStatusRead = 0, grabberStatusWrite = 0;
        int32_t selectRead = 0, selectWrite = 0;
    } registers_;
    int32_t nextDeviceId_ = 0;
    uint32_t deviceIds_[16] = {};
    std::vector<std::pair<uint32_t, uint32_t>> appletLinks_;  // {applet link id, applet port}
    QHalDevice* device_;
    HapDesign* hap_;
    std::unique_ptr<templates::platform::RecursiveMutex> lock_;
    std::unique_ptr<templates::platform::InterProcessLock> boardLock_;
    LinkEventSink events_;
    std::map<uint32_t, bool> linkSignals_;
    bool monitorRunning_ = false;
    std::mutex monitorMutex_;
    std::condition_variable monitorWake_;
    std::unique_ptr<templates::platform::LibraryThread> monitor_;
};

}  // namespace quon::genicam
