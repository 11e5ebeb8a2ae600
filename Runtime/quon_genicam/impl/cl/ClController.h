#pragma once
// The controller of a Camera Link board: one port per camera position (one
// Base camera on each of the two connectors, or one Medium or Full camera
// over both, as the loaded applet tells), discovery at a serial rate, and a
// monitor thread that watches each connector's camera-present signal.
#include "LibraryThread.h"
#include "ClPort.h"
#include "ControllerInterface.h"
#include "LinkEventSink.h"
#include "outside/modrun.h"
#include "outside/quon_hal.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quon::templates::platform {
class RecursiveMutex;
}
namespace quon::tools::logging {
class Logger;
}

namespace quon::genicam {

class CClController : public IControllerInterface {
public:
    enum CameraMode : int32_t { ModeUnknown = -1, ModeBase = 0, ModeMedium = 1, ModeFull = 2 };

    // Probes every port's camera (about eight seconds for a connector without
    // one) and starts the monitor thread. Throws when a port cannot be built.
    CClController(QHalDevice* device, HapDesign* hardwareApplet);
    ~CClController() override;
    CClController(const CClController&) = delete;
    CClController& operator=(const CClController&) = delete;

    void WaitAfterReset() override {}
    void SetEventCallback(ControllerEventCallback callback, void* context) override;
    void PowerOn(PortMask) override {}
    void PowerOff(PortMask) override {}
    int32_t SwitchDiscoverySelector(uint64_t selector) override;
    uint64_t GetPortMap() override;
    // speed: the serial rate in bit/s for every camera; 0 the highest each supports.
    int32_t Discovery(PortMask ports, int32_t speed) override;
    void ResetPorts() override;
    // "MagicValue" and "XmlSize" (type 1) and "XmlFile" (type 3, the URL
    // copied by CopyXmlFileText); extra points to the port index.
    int32_t GetProperty(const char* name, void* value, int32_t type, void* extra) override;
    int32_t SetProperty(const char*, void*, int32_t, void*) override { return kUnsupported; }
    uint32_t GetPortCount() override;
    IPortInterface* GetPort(uint32_t index) override;
    int32_t SetLinkSpeed(uint32_t, int32_t) override { return kUnsupported; }
    int32_t SetControlCoreReset(PortMask, int32_t) override { return kUnsupported; }
    tools::logging::Logger& GetLogger();

    int32_t GetBoardIndex();
    int32_t GetBoardType();
    int32_t GetCameraMode() const { return cameraMode_; }

private:
    static constexpr int32_t kUnsupported = -2000;

    void detectCameraMode();
    int32_t performSpeedDetect(int32_t speed, PortMask ports);
    void scanTopology();
    void pollCameraPresence();
    void monitorThread();
    // False when the controller is being destroyed meanwhile.
    bool waitMonitor(std::chrono::milliseconds period);
    void log(int level, const std::string& message);
    void trace(int line, const std::string& message);

    tools::logging::Logger* logger_ = nullptr;
    std::once_flag loggerOnce_;
    QHalDevice* device_;
    HapDesign* hardwareApplet_;
    int32_t boardIndex_;
    int32_t boardType_;
    int32_t camPortConfigRegister_ = 0;
    int32_t cameraMode_ = ModeUnknown;
    uint32_t portCount_ = 1;
    std::vector<std::unique_ptr<CClPort>> ports_;
    std::unique_ptr<templates::platform::RecursiveMutex> lock_;

    LinkEventSink events_;

    std::mutex monitorMutex_;
    std::condition_variable monitorWake_;
    bool monitorRunning_ = false;
    templates::platform::LibraryThread monitor_;
    std::map<uint32_t, bool> cameraPresent_;
};

}  // namespace quon::genicam
