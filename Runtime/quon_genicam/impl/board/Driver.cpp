/*
 * Runs one board: picks the controller by board type, scans its ports into a list of cameras,
 * answers board properties and passes link events to the application. Init leads to Start, which
 * stores the controller that scans and port access go through; without one those calls only return
 * a code. Cameras are built on raw pointers to the controller and its ports, so the controller
 * must outlive the list. The callback pair and the camera list each have a recursive lock, and a
 * separate mutex guards the monitoring thread's stop flag.
 */
#include "board/HalRefusal.h"
#include "Driver.h"

#include "ForkSafety.h"
#include "Logging.h"
#include "ModelCodes.h"
#include "outside/quon_hal.h"
#include "ThreadJoin.h"

#include <tavrik5_handle.h>

#include <chrono>
#include <cstdio>

namespace quon::genicam {

// The application's callback receives this record by pointer and reads it by its layout, so a
// change in size has to fail the build.
static_assert(sizeof(QgcBoardEvent) == 6, "QgcBoardEvent is packed");

// The comma operator runs countForks() first and drops its result; the generation stored is the
// one read after it.
CDriver::CDriver() : forkGeneration_((templates::platform::countForks(), templates::platform::forkGeneration())) {}

bool CDriver::IsInherited() const { return forkGeneration_ != templates::platform::forkGeneration(); }

CDriver::~CDriver()
{
    // The controller's link monitor may be calling the application: wait for
    // a callback that runs, and let none start after it.
    {
        // Blocks while another thread is inside InvokeEventCallback, which holds this lock for the
        // whole call. An event that comes later finds a null callback and gets kNoEventHandler.
        std::lock_guard<std::recursive_mutex> lock(callbackLock_);
        callback_ = nullptr;
        context_ = nullptr;
    }
    // The monitoring thread calls OnMonitor on this object, so it is stopped before the cameras
    // and the controller go.
    StopMonitor();
    {
        std::lock_guard<std::recursive_mutex> lock(cameraLock_);
        cameras_.clear();
    }
    // Ends the controller's link monitor before the callback lock goes.
    controller_.reset();
}

tools::logging::Logger& CDriver::GetLogger()
{
    if (!logger_)
        logger_ = &tools::logging::Logging::getLogger("quon.genicam.QGCInterface");
    return *logger_;
}

int32_t CDriver::Init(const Zu_Struct_s* grabber, uint32_t clhsFlag)
{
    if (!grabber)
        return kOutOfRange;
    QHalDevice* device = grabber->device;
    HapDesign* hap = grabber->hapHandle;
    const templates::platform::HalResult<int32_t> type = templates::hal::boardInfoInt(device, QHAL_INFO_BOARD_TYPE);
    // A negative code from the hardware library is kept; zero or a positive code becomes -1, so
    // that a refusal cannot pass for success.
    if (!type.ok())
        throw HalRefusal(type.refusal().code < 0 ? type.refusal().code : -1,
                         "the board's type could not be read (" + type.refusal().text() + ")");
    const BoardLinkType link = LinkTypeOfBoard(type.value());
    std::unique_ptr<IControllerInterface> controller = MakeBoardController(link, device, hap, clhsFlag & 1u);
    if (!controller)
        return kBoardTypeNotServed;
    return Start(std::move(controller));
}

// The controller must not be null, as it is used at once. The ports are reset and settled before
// events are taken, and the thread starts last, when controller_ is already set.
int32_t CDriver::Start(std::unique_ptr<IControllerInterface> controller)
{
    controller_ = std::move(controller);
    controller_->ResetPorts();
    controller_->WaitAfterReset();
    controller_->SetEventCallback(&CDriver::OnControllerEvent, this);
    monitor_ = templates::platform::LibraryThread("QgcDriverMon", [this] { MonitorLoop(); });
    return kOk;
}

void CDriver::MonitorLoop()
{
    std::unique_lock<std::mutex> lock(monitorMutex_);
    // A pass refused a named lock (its holder stopped) is tried at the next one.
    templates::platform::RepeatedStep pass("QgcDriverMon");
    while (!monitorStop_) {
        // The pass runs unlocked, so StopMonitor can set the flag meanwhile. The wait below tests
        // the flag before it sleeps, so a stop during a pass ends the loop without the one-second
        // pause.
        lock.unlock();
        (void)pass.run([this] { OnMonitor(); });
        lock.lock();
        monitorWake_.wait_for(lock, std::chrono::seconds(1), [this] { return monitorStop_; });
    }
}

void CDriver::StopMonitor()
{
    if (!monitor_.joinable())
        return;
    {
        // Under the mutex the flag cannot change between the thread's test and its sleep, where
        // the notification would be lost and the join would wait for the timeout.
        std::lock_guard<std::mutex> lock(monitorMutex_);
        monitorStop_ = true;
    }
    monitorWake_.notify_all();
    quon::templates::platform::joinUnlessSelf(monitor_);
}

int32_t CDriver::ScanPorts(PortMask ports, int32_t speed)
{
    if (!controller_)
        return kNullValue;
    // The discovery runs without the camera-list lock: the controller raises
    // its events under its own lock, and a callback that looks a camera up
    // would otherwise wait for a scan that waits for the controller.
    const int32_t result = controller_->Discovery(ports, speed);
    // With -1206 the list is still rebuilt, and the caller gets that code; any other failure
    // leaves the previous list as it was.
    if (result != kOk && result != -1206)
        return result;
    RebuildCameras(speed);
    return result;
}

// Replaces cameras port by port, under the list's lock throughout. If ports 0 and 1 share a master
// id and only port 0 has the master role, port 0 gets one new camera with two links and port 1
// gets none.
void CDriver::RebuildCameras(int32_t speed)
{
    std::lock_guard<std::recursive_mutex> lock(cameraLock_);
    const uint32_t count = controller_->GetPortCount();
    for (uint32_t i = 0; i < count; ++i) {
        IPortInterface* port = controller_->GetPort(i);
        if (!port)
            continue;
        const uint32_t masterId = LinkMasterId(port->GetCameraLinkId());
        // The old camera goes even when its port is no longer a master, so a lost role leaves no
        // stale entry. Erasing destroys the object, and pointers to it from GetCameraByIndex or
        // GetCameraByPort end here.
        for (auto it = cameras_.begin(); it != cameras_.end(); ++it) {
            if ((*it)->GetMasterPort() == port) {
                cameras_.erase(it);
                break;
            }
        }
        if (port->GetLinkRole() != LinkRoleMaster)
            continue;
        auto camera = std::make_unique<CCameraInterface>(port, controller_.get());
        camera->SetDiscoverySpeed(speed);
        int32_t links = 0;
        for (uint32_t j = 0; j < count; ++j) {
            IPortInterface* link = controller_->GetPort(j);
            if (!link || LinkMasterId(link->GetCameraLinkId()) != masterId)
                continue;
            // Links are filed by their index in the link id, not by the order in which the ports
            // are met.
            const int32_t index = static_cast<int32_t>(LinkIndex(link->GetCameraLinkId()));
            const uint32_t appletLinkId = link->GetAppletLinkId();
            camera->SetLinkAppletPort(index, link->GetAppletPort());
            camera->SetLinkAppletMasterId(index, static_cast<int32_t>(LinkMasterId(appletLinkId)));
            camera->SetLinkAppletLinkIndex(index, static_cast<int32_t>(LinkIndex(appletLinkId)));
            camera->SetLinkBoardPort(index, link->GetPortIndex());
            ++links;
        }
        camera->SetNrOfLinks(links);
        cameras_.push_back(std::move(camera));
    }
}

uint32_t CDriver::GetCameraCount()
{
    std::lock_guard<std::recursive_mutex> lock(cameraLock_);
    return static_cast<uint32_t>(cameras_.size());
}

CCameraInterface* CDriver::GetCameraByIndex(uint32_t index)
{
    std::lock_guard<std::recursive_mutex> lock(cameraLock_);
    return index < cameras_.size() ? cameras_[index].get() : nullptr;
}

CCameraInterface* CDriver::GetCameraByPort(int32_t boardPort)
{
    std::lock_guard<std::recursive_mutex> lock(cameraLock_);
    for (const auto& camera : cameras_) {
        int32_t port = -1;
        // Link 0 stands for the master link; a camera that cannot tell its board port is passed
        // over.
        if (camera->GetMasterPort() && camera->GetLinkBoardPort(0, &port) == kOk && port == boardPort)
            return camera.get();
    }
    return nullptr;
}

int32_t CDriver::GetBoardProperty(const char* name, void* value, int32_t type, void* extra)
{
    // The controller is asked first, and any result but kUnknownProperty is final, errors
    // included. Only names it does not know reach the three answered below.
    if (controller_) {
        const int32_t result = controller_->GetProperty(name, value, type, extra);
        if (result != kUnknownProperty)
            return result;
    }
    if (!name)
        return kUnknownProperty;
    const std::string key = name;
    // The name is checked before the pointer and the type, so an unknown name gives
    // kUnknownProperty even with a null value.
    if (key != "NrOfCameras" && key != "TransceiversLockedMask" && key != "NrOfPorts")
        return kUnknownProperty;
    if (!value)
        return kNullValue;
    if (type != PropertyInt32)
        return kWrongPropertyType;
    int32_t answer = 0;
    if (key == "NrOfCameras") {
        answer = static_cast<int32_t>(GetCameraCount());
    } else if (key == "NrOfPorts") {
        answer = controller_ ? static_cast<int32_t>(controller_->GetPortCount()) : 0;
    } else if (controller_) {
        const uint32_t count = controller_->GetPortCount();
        uint32_t mask = 0;
        // Bit i stands for port i: locked transceivers on ports 0 and 2 give 1 | 4 = 5. The limit
        // of 32 keeps the shift within the mask's width; ports beyond it are left out.
        for (uint32_t i = 0; i < count && i < 32; ++i)
            if (IPortInterface* port = controller_->GetPort(i); port && port->IsTransceiverLocked())
                mask |= 1u << i;
        answer = static_cast<int32_t>(mask);
    }
    *static_cast<int32_t*>(value) = answer;
    return kOk;
}

int32_t CDriver::SetBoardProperty(const char* name, void* value, int32_t type, void* extra)
{
    return controller_ ? controller_->SetProperty(name, value, type, extra) : kUnknownProperty;
}

bool CDriver::PortHasLinkSignal(uint32_t port)
{
    IPortInterface* p = controller_ ? controller_->GetPort(port) : nullptr;
    return p && p->HasLinkSignal();
}

int32_t CDriver::ReadPort(uint32_t port, uint32_t address, void* buffer, uint32_t length, uint32_t timeoutMs)
{
    // A missing controller and a missing port end in the same null pointer, hence the same
    // kNullValue.
    IPortInterface* p = controller_ ? controller_->GetPort(port) : nullptr;
    return p ? p->ReadPacket(address, buffer, length, timeoutMs) : kNullValue;
}

int32_t CDriver::WritePort(uint32_t port, uint32_t address, const void* buffer, uint32_t length,
                           uint32_t timeoutMs)
{
    IPortInterface* p = controller_ ? controller_->GetPort(port) : nullptr;
    return p ? p->WritePacket(address, buffer, length, timeoutMs) : kNullValue;
}

int32_t CDriver::PowerSwitch(PortMask ports, uint32_t command)
{
    if (!controller_)
        return kOk;
    switch (command) {
    case 0:
        controller_->PowerOff(ports);
        break;
    case 1:
        controller_->PowerOn(ports);
        break;
    case 2:
        controller_->PowerOff(ports);
        // The calling thread sleeps through the whole second between off and on.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        controller_->PowerOn(ports);
        break;
    default:
        break;
    }
    // A camera switched off and on again starts from its defaults.
    for (uint32_t i = 0, n = controller_->GetPortCount(); i < n && i < 32; ++i)
        if (IPortInterface* port = controller_->GetPort(i); port && ((ports >> i) & 1))
            port->GetWriteLog()->RecordEverything();
    return kOk;
}

// Waits for a callback running on another thread, so after the return the old pair is no longer in
// use there. Called from inside the callback, the recursive lock lets it through at once.
int32_t CDriver::RegisterEventCallback(QgcEventCallback callback, void* context)
{
    std::lock_guard<std::recursive_mutex> lock(callbackLock_);
    callback_ = callback;
    context_ = context;
    return kOk;
}

int32_t CDriver::InvokeEventCallback(QgcBoardEvent* event, int32_t value)
{
    std::lock_guard<std::recursive_mutex> lock(callbackLock_);
    if (!callback_)
        return kNoEventHandler;
    // The previous id is kept for nested events: one raised inside the callback on the same thread
    // stores the same id again and restores it on return, so IsInsideEventCallback stays true
    // until the outer call ends.
    const std::thread::id outer = callbackThread_.exchange(std::this_thread::get_id());
    int32_t result = kException;
    // An exception from the application stops here and does not unwind into the thread that raised
    // the event; result then still holds kException.
    try {
        result = callback_(reinterpret_cast<QgcBoardHandle*>(this), value, event, context_);
    } catch (...) {
    }
    callbackThread_.store(outer);
    return result;
}

void CDriver::OnControllerEvent(int32_t event, PortMask ports, void* context)
{
    auto* board = static_cast<CDriver*>(context);
    if (!board)
        return;
    // Any code other than ControllerLinksUp is reported as lost links. The record lives on this
    // stack, so the pointer the callback gets is good only during the call.
    QgcBoardEvent record{};
    record.eventCode = event == ControllerLinksUp ? QGC_EVENT_LINKS_UP : QGC_EVENT_LINKS_LOST;
    record.portMask = ports;
    board->InvokeEventCallback(&record, 0);
}

}  // namespace quon::genicam
