#pragma once
// The board object behind a camera-control board handle: the controller of
// the board's link type, the cameras of the last scan, board properties,
// power, direct port access, the low-level link profile and the
// application's board event callback.
//
// Ownership: owns the controller (and through it the ports), the cameras and
// its monitoring thread. The grabber it was made on stays the runtime's and
// must stay open until the board object is destroyed.
//
// Threads: the application's threads, the controller's link-monitor thread
// (events) and the board's own monitoring thread. The camera list and the
// callback pair have a lock each; the two are never held together.
#include "LibraryThread.h"
#include "BoardControllers.h"
#include "CameraInterface.h"
#include "ControllerInterface.h"

#include <genicam.h>

#include <atomic>
#include <string>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct Zu_Struct_s;

namespace quon::tools::logging {
class Logger;
}

namespace quon::genicam {

enum BoardCode : int32_t {
    kInvalidBoard = -1001,
    kBoardTypeNotServed = -1011,
    kBlockedByCaller = -1015,
    kNoEventHandler = -1016,
    kInvalidPortMask = -1208,
};

class IMonitorInterface {
public:
    virtual ~IMonitorInterface() = default;
    virtual void OnMonitor() = 0;
};

class CDriver : public IMonitorInterface {
public:
    CDriver();
    ~CDriver() override;
    CDriver(const CDriver&) = delete;
    CDriver& operator=(const CDriver&) = delete;

    // Reads the board type through the grabber's device and makes its
    // controller: 0, -1991 for a null grabber, -1011 when no controller
    // serves the type. Throws what a controller's constructor throws.
    int32_t Init(const Zu_Struct_s* grabber, uint32_t clhsFlag);
    // The steps of Init after the controller is made: reset the ports, take
    // the controller's events, start the monitoring thread.
    int32_t Start(std::unique_ptr<IControllerInterface> controller);

    void OnMonitor() override {}
    tools::logging::Logger& GetLogger();
    IControllerInterface* GetController() const { return controller_.get(); }

    // Discovery and the new camera list: the discovery's code (0 and -1206
    // rebuild the list), -1017 without a controller.
    int32_t ScanPorts(PortMask ports, int32_t speed);
    uint32_t GetCameraCount();
    uint32_t GetNrOfCameras() { return GetCameraCount(); }
    CCameraInterface* GetCameraByIndex(uint32_t index);
    // The camera whose master link is on that board port.
    CCameraInterface* GetCameraByPort(int32_t boardPort);

    int32_t GetBoardProperty(const char* name, void* value, int32_t type, void* extra);
    int32_t SetBoardProperty(const char* name, void* value, int32_t type, void* extra);
    // -1017 when the controller has no port at that index.
    // Whether the board port's link is there at this moment (IPortInterface::HasLinkSignal);
    // false without a port at that index.
    bool PortHasLinkSignal(uint32_t port);
    int32_t ReadPort(uint32_t port, uint32_t address, void* buffer, uint32_t length, uint32_t timeoutMs);
    int32_t WritePort(uint32_t port, uint32_t address, const void* buffer, uint32_t length, uint32_t timeoutMs);
    // 0 off, 1 on, 2 off, one second, on; other commands do nothing.
    int32_t PowerSwitch(PortMask ports, uint32_t command);

    // A null callback silences the board's events.
    int32_t RegisterEventCallback(QgcEventCallback callback, void* context);
    // -1016 without a callback, -1999 when it throws, else its result.
    int32_t InvokeEventCallback(QgcBoardEvent* event, int32_t value);
    // True on the thread that runs the application's event callback of this
    // board: the board cannot be destroyed there, as destruction waits for
    // that thread.
    bool IsInsideEventCallback() const { return callbackThread_.load() == std::this_thread::get_id(); }

    // The low-level link profile: port map, applet link ids and link speeds.
    // 0, -1001 without a controller, -1006 when the file is not written, the
    // hardware library's code when a value could not be read (the old file
    // then stays; why in `failure`).
    int32_t StoreLowLevelLinkProfile(const char* fileName, std::string& failure);
    // Checks that the file opens and applies nothing: -1991, or -1006, -1001.
    int32_t RestoreLowLevelLinkProfile(const char* fileName);

    // The controller's event sink (context: the board object).
    static void OnControllerEvent(int32_t event, PortMask ports, void* context);

    // Made by the process this one was forked from, whose threads (the link
    // monitor, a callback) and locks it uses: a fork child can neither use
    // nor free it.
    bool IsInherited() const;

private:
    uint64_t forkGeneration_;
    void MonitorLoop();
    void StopMonitor();
    void RebuildCameras(int32_t speed);

    tools::logging::Logger* logger_ = nullptr;
    std::recursive_mutex callbackLock_;
    std::recursive_mutex cameraLock_;
    QgcEventCallback callback_ = nullptr;
    void* context_ = nullptr;
    std::atomic<std::thread::id> callbackThread_{};
    std::unique_ptr<IControllerInterface> controller_;
    std::vector<std::unique_ptr<CCameraInterface>> cameras_;

    templates::platform::LibraryThread monitor_;
    std::mutex monitorMutex_;
    std::condition_variable monitorWake_;
    bool monitorStop_ = false;
};

}  // namespace quon::genicam
