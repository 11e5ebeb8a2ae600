/*
 * Runs the camera ports of a Camera Link board. Construction works out from the board type and the
 * applet whether there are one or two ports, creates them and then starts a monitor thread. A
 * discovery finds a baud rate for each port, makes every connected port the master of its own
 * camera and reads that camera's data. Meanwhile the monitor polls for cameras that come or go,
 * prepares or resets their ports and reports the changes as port masks through the event callback.
 * Destruction stops the monitor before it releases the ports, because the poll uses them.
 */
#include "ClController.h"

#include "board/HalRefusal.h"

#include "ClLog.h"
#include "Logging.h"
#include "ModrunBinding.h"
#include "QuonHalBinding.h"
#include "RecursiveMutex.h"
#include "XmlFileProperty.h"
#include "ThreadJoin.h"

#include <cstdio>
#include <cstring>

namespace quon::genicam {

using templates::patterns::RecursiveMutexGuard;
using templates::platform::RecursiveMutex;

namespace {

constexpr const char* kLoggerName = "quon.genicam.CClController";
constexpr const char* kSourceFile = "Runtime/quon_genicam/impl/ClController";
constexpr auto kMonitorPeriod = std::chrono::milliseconds(100);
// A camera that appears needs this long to power up before it answers.
constexpr auto kPowerUpWait = std::chrono::milliseconds(2000);
constexpr int32_t kErrPortMask = -1208;
// The board object keeps its camera list as it was when a scan ends with this code.
constexpr int32_t kErrNoCamera = -1210;
constexpr int32_t kErrNullValue = -1017;
constexpr int32_t kErrWrongType = -1990;
constexpr int32_t kErrNullIndex = -1991;
constexpr int32_t kErrNoPort = -1009;
constexpr int32_t kLedConnected = 8;
constexpr int32_t kLedNoLink = 2;

// Gives the digits without 0x, which the messages add themselves. A 64-bit value needs at most 16
// digits and the closing null, so 24 characters are enough.
std::string hex(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
    return text;
}

// Both ends belong to the range.
bool inRange(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }

// Board types whose applet tells the camera mode in "AACamPortConfig".
bool modeFromPortConfig(int32_t type)
{
    return inRange(type, 2624, 2629) || type == 2881 || type == 2882 || type == 3650 || type == 3652;
}

// Board types whose applet tells the camera mode by the registers it has.
bool modeFromRegisterNames(int32_t type)
{
    return inRange(type, 1872, 1881) || inRange(type, 2641, 2650) || inRange(type, 2896, 2899) || type == 2911
        || type == 29968 || type == 29969 || type == 30016 || type == 30017 || type == 30097 || type == 46336
        || type == 46337;
}

}  // namespace

// A refused read of the board's index or type, or of the port register in detectCameraMode, leaves
// the constructor as a HalRefusal. All of these come before the thread is started, so none is left
// running on a half-built object.
CClController::CClController(QHalDevice* device, HapDesign* hardwareApplet)
    : device_(device),
      hardwareApplet_(hardwareApplet),
      boardIndex_(boardIndexOrThrow(device)),
      boardType_(boardInfoOrThrow(device, "board/type")),
      lock_(std::make_unique<RecursiveMutex>())
{
    // Without an applet the register is 0, which detectCameraMode takes as not there.
    camPortConfigRegister_ = hardwareApplet_ ? HapGetRegisterByName(hardwareApplet_, "AACamPortConfig") : 0;
    detectCameraMode();
    // The presence found here is the monitor's starting point: a camera already plugged in is not
    // reported as new by the first poll. The number of ports must be known by now, so the mode is
    // detected first.
    for (uint32_t i = 0; i < portCount_; ++i) {
        ports_.push_back(std::make_unique<CClPort>(static_cast<int32_t>(i), device_));
        cameraPresent_[i] = ports_.back()->IsCameraPresent();
    }
    // Set before the thread starts, since the monitor ends as soon as it finds this false. The
    // thread comes last because its poll uses the ports and the presence table.
    monitorRunning_ = true;
    monitor_ = templates::platform::LibraryThread("QgcClMonitor", [this] { monitorThread(); });
}

CClController::~CClController()
{
    {
        // The flag is changed under the mutex of the wait. Otherwise the monitor could test it,
        // miss the notification and sleep on for its whole period, up to two seconds during a
        // power-up wait.
        std::lock_guard<std::mutex> guard(monitorMutex_);
        monitorRunning_ = false;
    }
    monitorWake_.notify_all();
    // The ports may go once the monitor has ended, as a poll still running would use them.
    quon::templates::platform::joinUnlessSelf(monitor_);
    ports_.clear();
}

tools::logging::Logger& CClController::GetLogger()
{
    // Both callers and the monitor thread log, so the first use, on whichever thread, looks the
    // logger up exactly once.
    std::call_once(loggerOnce_, [this] { logger_ = &tools::logging::Logging::getLogger(kLoggerName); });
    return *logger_;
}

void CClController::log(int level, const std::string& message) { WriteLinkRecord(GetLogger(), level, message); }

void CClController::trace(int line, const std::string& message) { WriteLinkTrace(GetLogger(), kSourceFile, line, message); }

// Starts from one port and an unknown mode, which stay for board types in neither list and for
// applets without the registers looked for. It must run after the board type and the port register
// are known.
void CClController::detectCameraMode()
{
    portCount_ = 1;
    cameraMode_ = ModeUnknown;
    // A register the applet lacks resolves to 0 or less.
    if (modeFromPortConfig(boardType_) && camPortConfigRegister_ > 0) {
        uint64_t value = 0;
        throwIfRefused(QHalRegisterRead(device_, camPortConfigRegister_, &value), "the camera port's register",
                       camPortConfigRegister_);
        // Register value 0 means base mode with two cameras. Values 1 and 2 are taken as the mode
        // number itself with one port, and a larger value such as 3 counts as base mode with one
        // port.
        if (value == 0) {
            portCount_ = 2;
            cameraMode_ = ModeBase;
        } else {
            cameraMode_ = value <= 2 ? static_cast<int32_t>(value) : ModeBase;
        }
    } else if (modeFromRegisterNames(boardType_) && hardwareApplet_) {
        const std::pair<const char*, int32_t> names[] = {
            {"Device1\\Process0\\Camera\\BaseMode", ModeBase},
            {"Device1\\Process0\\Camera\\MediumMode", ModeMedium},
            {"Device1\\Process0\\Camera\\FullMode", ModeFull},
            {"Device1\\Process0\\Cam\\FullMode", ModeFull},
        };
        // The presence of a register is the answer; its value is not read. The search goes through
        // the whole table, so with both MediumMode and FullMode there the later entry, full, sets
        // the mode.
        for (const auto& [name, mode] : names)
            if (HapGetRegisterByName(hardwareApplet_, name) > 0) {
                cameraMode_ = mode;
                if (mode == ModeBase)
                    portCount_ = 2;
            }
    }
    log(3, "Board detected: " + std::to_string(cameraMode_));
}

void CClController::SetEventCallback(ControllerEventCallback callback, void* context)
{
    events_.Set(callback, context);
}

// The selector is traced and success answered; no hardware is touched, in keeping with the fixed
// port map below.
int32_t CClController::SwitchDiscoverySelector(uint64_t selector)
{
    trace(__LINE__, "SwitchDiscoverySelector - New Selector: 0x" + hex(selector));
    return 0;
}

uint64_t CClController::GetPortMap()
{
    // Discovery puts the camera of board port i on applet port i.
    return kIdentityPortMap;
}

void CClController::ResetPorts()
{
    SwitchDiscoverySelector(kIdentityPortMap);
    for (auto& port : ports_)
        port->ResetPortState(false);
}

uint32_t CClController::GetPortCount()
{
    RecursiveMutexGuard guard(lock_.get());
    return static_cast<uint32_t>(ports_.size());
}

// The controller keeps ownership of the port, so the pointer is good until the controller is
// destroyed. An index past the last port answers null.
IPortInterface* CClController::GetPort(uint32_t index)
{
    RecursiveMutexGuard guard(lock_.get());
    return index < portCount_ && index < ports_.size() ? ports_[index].get() : nullptr;
}

int32_t CClController::GetBoardIndex()
{
    RecursiveMutexGuard guard(lock_.get());
    return boardIndex_;
}

int32_t CClController::GetBoardType()
{
    RecursiveMutexGuard guard(lock_.get());
    return boardType_;
}

// Steps run in order while the result is 0: mask check, speed detection, topology, camera data.
// The lock is held throughout, so a getter called from another thread waits until the discovery
// has ended.
int32_t CClController::Discovery(PortMask ports, int32_t speed)
{
    RecursiveMutexGuard guard(lock_.get());
    trace(__LINE__, "Start Discovery: 0x" + hex(ports));
    // Every camera position of the board takes part in a discovery.
    const PortMask all = (1u << portCount_) - 1;
    // With two ports the full mask is 3: a request of 1 is refused with -1208, while 0xF passes
    // because extra bits do no harm. The message then suggests the union of both masks, here 3.
    int32_t result = (ports & all) == all ? 0 : kErrPortMask;
    if (result != 0)
        log(5, "Invalid port mask 0x" + hex(ports) + ": a Camera Link discovery takes every camera position of the "
               "board (mask 0x" + hex(all) + "); scan with 0x" + hex(all | ports) + " (bit k for connector k)");
    if (result == 0) {
        trace(__LINE__, "Starting PerformCoreReset - no action.");
        trace(__LINE__, "Starting PerformLinkReset - no action.");
        result = performSpeedDetect(speed, ports);
    }
    // The topology must come first, since it gives the ports the master role that the loop below
    // looks for.
    if (result == 0) {
        scanTopology();
        trace(__LINE__, "Starting SaveCameraInfo");
        for (auto& port : ports_)
            if (port->GetLinkRole() == LinkRoleMaster)
                port->ReadCameraInfo();
    }
    // Runs after a failed discovery as well, so the lights show the state of each connector even
    // when the mask was refused or no camera answered.
    for (uint32_t i = 0; i < portCount_ && i < 2; ++i) {
        CClPort& port = *ports_[i];
        const bool connected = port.IsConnected();
        port.SetLEDState(connected ? kLedConnected : kLedNoLink);
        if (connected)
            port.GetXmlInfo();
    }
    trace(__LINE__, "Ending Discovery " + std::to_string(result));
    return result;
}

// One answering camera is enough for success. With mask 3 and a camera on port 1 alone, found
// becomes 2 and the result is 0; the port without a camera simply stays unconnected.
int32_t CClController::performSpeedDetect(int32_t speed, PortMask ports)
{
    trace(__LINE__, "Starting PerformSpeedDetect");
    if (ports == 0)
        return 0;
    PortMask found = 0;
    for (auto& port : ports_) {
        const PortMask bit = 1u << port->GetPortIndex();
        if ((ports & bit) && port->SelectBaudRate(speed) == 0) {
            found |= bit;
            // The mask is this function's own copy, so the caller's is not changed. When nothing
            // was found no bit has been cleared, and the messages below name the full mask asked
            // for.
            ports &= ~bit;
        }
    }
    int32_t result = 0;
    if (found == 0) {
        log(5, "No physical connections found: no camera answered on port mask 0x" + hex(ports) +
                   "; plug the camera in and scan again once it has started");
        log(3, "Try waiting for the camera to fully power up: 0x" + hex(ports));
        log(3, "If there were errors try connecting the camera links 1:1 to the frame grabber ports, or try using "
               "reverse order");
        result = kErrNoCamera;
    }
    trace(__LINE__, "Ending PerformSpeedDetect " + std::to_string(result));
    return result;
}

// Each connected port carries a camera of its own, so there are no extension links to sort out.
void CClController::scanTopology()
{
    for (uint32_t i = 0; i < portCount_; ++i) {
        CClPort& port = *ports_[i];
        if (!port.IsConnected())
            continue;
        // The upper half holds the camera's number and the lower half the link index, which is 0
        // for a master: port 1 gives 0x10000.
        const int32_t id = port.GetPortIndex() << 16;
        port.SetLinkRole(LinkRoleMaster, id);
        port.SetAppletLinkId(id);
        // The applet port equals the board port, which agrees with the identity map that
        // GetPortMap answers.
        port.SetAppletPort(port.GetPortIndex());
        trace(__LINE__, "ScanTopology detect device: 0x" + hex(static_cast<uint32_t>(id)));
    }
}

// Here extra points to the port's index as an unsigned 32-bit number. The name is judged first, so
// an unknown one answers kUnsupported even when the other arguments are wrong too; then come the
// null value, the type, the null index and the index's range, and the first that fails decides the
// code.
int32_t CClController::GetProperty(const char* name, void* value, int32_t type, void* extra)
{
    if (!name)
        return kUnsupported;
    const auto check = [&](int32_t expected) {
        if (!value)
            return kErrNullValue;
        if (type != expected)
            return kErrWrongType;
        if (!extra)
            return kErrNullIndex;
        return *static_cast<const uint32_t*>(extra) < portCount_ ? 0 : kErrNoPort;
    };
    const bool magic = std::strcmp(name, "MagicValue") == 0;
    const bool file = std::strcmp(name, "XmlFile") == 0;
    const bool size = std::strcmp(name, "XmlSize") == 0;
    if (!magic && !file && !size)
        return kUnsupported;
    if (int32_t status = check(file ? PropertyText : PropertyInt32))
        return status;
    const uint32_t index = *static_cast<const uint32_t*>(extra);
    if (index >= GetPortCount())
        return 0;
    CClPort& port = *ports_[index];
    if (magic) {
        uint32_t raw = 0;
        // The register at address 0 arrives with its highest byte first: bytes 12 34 56 78 read as
        // 0x78563412 on a little-endian host and are swapped to 0x12345678. A failed read gives
        // the value 0, and the call itself still answers 0.
        const int32_t status = port.ReadPacket(0, &raw, 4, 200);
        *static_cast<int32_t*>(value) = status == 0 ? static_cast<int32_t>(__builtin_bswap32(raw)) : 0;
    } else if (file) {
        CopyXmlFileText(value, port.GetXmlFile());
    } else {
        *static_cast<int32_t*>(value) = static_cast<int32_t>(port.GetXmlSize());
    }
    return 0;
}

// True means the monitor goes on. The condition is tested before sleeping and after each wake-up,
// so a stop already asked for returns at once and a chance wake-up does not shorten the wait. A
// period of 0 just reads the flag under its mutex.
bool CClController::waitMonitor(std::chrono::milliseconds period)
{
    std::unique_lock<std::mutex> lock(monitorMutex_);
    monitorWake_.wait_for(lock, period, [this] { return !monitorRunning_; });
    return monitorRunning_;
}

void CClController::monitorThread()
{
    // A poll refused a named lock (its holder stopped) is tried at the next one.
    templates::platform::RepeatedStep poll("QgcClMonitor");
    while (waitMonitor(std::chrono::milliseconds(0))) {
        (void)poll.run([this] { pollCameraPresence(); });
        // The answer can be ignored, because the loop's condition reads the flag again before the
        // next poll.
        waitMonitor(kMonitorPeriod);
    }
}

// Compares each port with its last known presence and gathers the changes of one pass into two
// masks. A camera that came on port 1 while the one on port 0 went gives up = 2 and down = 1.
void CClController::pollCameraPresence()
{
    PortMask up = 0, down = 0;
    for (uint32_t c = 0; c < portCount_ && c < ports_.size(); ++c) {
        CClPort& port = *ports_[c];
        const bool present = port.IsCameraPresent();
        const auto seen = cameraPresent_.find(c);
        // A port without an entry counts as having had no camera.
        const bool previous = seen != cameraPresent_.end() && seen->second;
        if (present != previous) {
            if (present) {
                up |= 1u << c;
                // The wait ends early when the controller is destroyed.
                if (!waitMonitor(kPowerUpWait))
                    return;
                // Comes after the power-up wait, as a camera asked too early would not answer at
                // any speed.
                port.PerformSpeedDetect();
            } else {
                down |= 1u << c;
                port.ResetPortState(true);
            }
        }
        // Stored after the port was handled: if a step above throws, the old state remains and the
        // next poll sees the same change again.
        cameraPresent_[c] = present;
    }
    // Reported after the ports were prepared or reset, so a callback meets them in their new
    // state.
    events_.Report(up, down);
}

}  // namespace quon::genicam
