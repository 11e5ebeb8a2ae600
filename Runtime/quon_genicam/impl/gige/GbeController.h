#pragma once
// The controller of a GigE frame grabber: one CGbePort per board port, the
// board's Ethernet PHYs where it has them, a link monitor that starts a
// port's network (address configuration and discovery) when its link comes
// up and stops it when the link goes, and the board properties of the ports.
#include "LibraryThread.h"
#include "ControllerInterface.h"
#include "LinkEventSink.h"
#include "GbePort.h"
#include "PhyMarvel88E.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quon::templates::platform {
class RecursiveMutex;
}

namespace quon::genicam {

class CGbeController : public IControllerInterface {
public:
    // Builds the ports and the PHY access, starts the networks of the ports
    // whose links are up and the monitor. Throws when a port cannot be built
    // (its named locks); the ports built before it are released.
    CGbeController(QHalDevice* device, HapDesign* hap);
    ~CGbeController() override;
    CGbeController(const CGbeController&) = delete;
    CGbeController& operator=(const CGbeController&) = delete;

    void WaitAfterReset() override {}
    void SetEventCallback(ControllerEventCallback callback, void* context) override;
    void PowerOn(PortMask) override {}
    void PowerOff(PortMask) override {}
    int32_t SwitchDiscoverySelector(uint64_t) override { return -2000; }
    uint64_t GetPortMap() override { return kIdentityPortMap; }
    int32_t Discovery(PortMask ports, int32_t speed) override;
    void ResetPorts() override {}
    int32_t GetProperty(const char* name, void* value, int32_t type, void* extra) override;
    int32_t SetProperty(const char* name, void* value, int32_t type, void* extra) override;
    uint32_t GetPortCount() override;
    IPortInterface* GetPort(uint32_t index) override;
    int32_t SetLinkSpeed(uint32_t port, int32_t speed) override;
    int32_t SetControlCoreReset(PortMask ports, int32_t value) override;

    // One pass of the link monitor.
    void Poll();
    uint16_t GetStreamPort() const { return streamPort_; }

private:
    void monitor();
    int32_t check(const char* name, const void* value, int32_t type, int32_t wanted, void* extra, uint32_t& port);

    QHalDevice* device_;
    HapDesign* hap_;
    int32_t boardIndex_ = 0;
    int32_t boardType_ = 0;
    uint32_t portCount_ = 0;
    uint16_t streamPort_ = 0;
    std::vector<std::unique_ptr<CGbePort>> ports_;
    std::unique_ptr<IPhyInterface> phy_;
    std::map<uint32_t, bool> linkStates_;
    std::unique_ptr<templates::platform::RecursiveMutex> mutex_;
    LinkEventSink events_;
    bool monitorRun_ = false;
    std::mutex monitorMutex_;
    std::condition_variable monitorCondition_;
    templates::platform::LibraryThread monitorThread_;
};

}  // namespace quon::genicam
