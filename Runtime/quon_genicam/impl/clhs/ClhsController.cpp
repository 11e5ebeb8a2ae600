/*
 * Finds the cameras behind the connectors of a Camera Link HS board and routes each link to the
 * applet port that the loaded design expects it on. The constructor reads the expected links from
 * applet registers, creates the ports and starts a monitor thread that reports signal changes.
 * Discovery then runs core reset, link reset, topology scan and port mapping in that order, and
 * each step relies on the state the one before left in the ports. lock_ serialises discovery, port
 * lookup and properties, while boardLock_ is a named lock around the selector register. The
 * monitor's poll takes neither itself, so the thread has to end before the ports are destroyed.
 */
#include "ClhsController.h"

#include "ClhsCommon.h"
#include "ClhsPort.h"
#include "board/HalRefusal.h"
#include "InterProcessLock.h"
#include "Logging.h"
#include "ModrunBinding.h"
#include "QuonHalBinding.h"
#include "RecursiveMutex.h"
#include "ThreadId.h"
#include "XmlFileProperty.h"
#include "protocol/PacketUtils.h"
#include "ThreadJoin.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <cstring>

namespace quon::genicam {

using templates::patterns::InterProcessLockGuard;
using templates::patterns::RecursiveMutexGuard;
using templates::platform::InterProcessLock;
using templates::platform::RecursiveMutex;

using clhs::fromBigEndian;
using clhs::hex;

namespace {

constexpr const char* kLoggerName = "quon.genicam.ClhsController";
constexpr const char* kSourceFile = "Runtime/quon_genicam/impl/ClhsController";
// Pause between two signal polls; the destructor's notify cuts it short.
constexpr auto kPollInterval = std::chrono::milliseconds(100);

// Camera registers of the discovery.
constexpr uint32_t kMaxResponseTime = 0x01CC;
constexpr uint32_t kDeviceId = 0x10000;
constexpr uint32_t kLinkIndex = 0x10004;
// Time-outs of single reads and writes during a scan. They are passed explicitly, so they do not
// depend on the command time-out that PerformLinkReset sets from the camera's answer.
constexpr uint32_t kResponseTimeoutMs = 200;
constexpr uint32_t kTopologyTimeoutMs = 500;

constexpr int32_t kErrSpeed = -1200;
constexpr int32_t kErrLayout = -1206;
constexpr int32_t kErrPortMask = -1208;
constexpr int32_t kErrNoPort = -1009;
constexpr int32_t kErrWrongType = -1990;
constexpr int32_t kErrNoPortIndex = -1991;
constexpr int32_t kErrNotServed = -2000;
constexpr int32_t kErrNoAnswer = -1998;

// The camera link id without the board byte of the device id: the applet's
// link table knows master ids of 4 bits and cannot name the board.
uint32_t withoutBoard(uint32_t linkId)
{
    // Example: board 1 and device id 2 give link id 0x01020001 for link index 1; without the board
    // byte it is 0x00020001, which equals the table entry (2 << 16) + 1. kNoLinkId passes through
    // unmasked so that it stays recognisable as "no link".
    return linkId == kNoLinkId ? linkId : (linkId & 0x00FFFFFFu);
}

}  // namespace

// Without a design every register lookup gives 0, so register reads give 0 and writes go nowhere.
// The monitor thread is started last because its poll uses ports_ and linkSignals_, which must be
// complete by then.
ClhsController::ClhsController(QHalDevice* device, HapDesign* hap, bool resetOnFirstDiscovery)
    : resetOnFirstDiscovery_(resetOnFirstDiscovery),
      device_(device),
      hap_(hap),
      lock_(std::make_unique<RecursiveMutex>())
{
    // The board index is part of the lock's name, so controllers of the same board share one lock
    // and different boards do not block each other.
    boardLock_ = std::make_unique<InterProcessLock>(
        "quon_genicam-board_" + std::to_string(boardIndexOrThrow(device_)) + "-ClhsController_lock", true);
    auto lookup = [&](const char* name) { return hap_ ? HapGetRegisterByName(hap_, name) : 0; };
    boardKind_ = CClhsPort::KindNone;
    if (lookup("GtxStatus_0") > 0) {
        portCount_ = 2;
        boardKind_ = CClhsPort::KindOwnGtxStatus;
    }
    // Tested second on purpose of order: when a design has both register names, the shared kind
    // replaces the one set above. With neither name the kind stays KindNone and portCount_ keeps
    // its initial value.
    if (lookup("GtxStatus") > 0) {
        portCount_ = 2;
        boardKind_ = CClhsPort::KindSharedGtxStatus;
    }
    log(3, "Board detected: " + std::to_string(boardKind_));
    registers_.masterId = lookup("DiscoveryAppletMasterID");
    registers_.extensionId = lookup("DiscoveryAppletExtensionID");
    registers_.grabberStatusRead = lookup("GrabberStatusRead");
    registers_.grabberStatusWrite = lookup("GrabberStatusWrite");
    registers_.selectRead = lookup("DiscoverySelectRead");
    registers_.selectWrite = lookup("DiscoverySelectWrite");

    // Both registers pack 4 bits per applet port, port 0 in the lowest. Example: master ids 0x11
    // and extension ids 0x10 describe one camera with two links, 0x10000 on applet port 0 and
    // 0x10001 on applet port 1.
    const uint64_t masterIds = readRegister(registers_.masterId);
    const uint64_t extensionIds = readRegister(registers_.extensionId);
    uint32_t filled = 1;
    deviceIds_[0] = static_cast<uint32_t>(masterIds & 0xF);
    for (uint32_t i = 0; i < portCount_; ++i) {
        const auto master = static_cast<uint32_t>((masterIds >> (4 * i)) & 0xF);
        const auto extension = static_cast<uint32_t>((extensionIds >> (4 * i)) & 0xF);
        // A new id is taken only when it differs from the last one stored, so the neighbouring
        // links of one camera use a single entry. Master ids 0x21 give the entries 1 and 2; 0x11
        // gives just 1.
        if (master != deviceIds_[filled - 1] && filled < std::size(deviceIds_))
            deviceIds_[filled++] = master;
        appletLinks_.emplace_back((master << 16) + extension, i);
        ports_.push_back(std::make_unique<CClhsPort>(static_cast<int32_t>(i), static_cast<int32_t>(boardKind_),
                                                     device_, hap_));
        // The signal at construction is the baseline for PollLinks: a link that is already up is
        // not reported as a change.
        linkSignals_[i] = ports_.back()->CheckForReceiveLinkSignal();
    }
    // The rest of the table counts on from the last id of the design, so more cameras than the
    // design expects still get an id. Entries 1 and 2 are followed by 3.
    for (uint32_t k = filled; k < std::size(deviceIds_); ++k)
        deviceIds_[k] = deviceIds_[k - 1] + 1;
    nextDeviceId_ = 0;
    {
        // The flag must be set before the thread exists, otherwise MonitorThread could find it
        // false and end at once.
        std::lock_guard<std::mutex> guard(monitorMutex_);
        monitorRunning_ = true;
    }
    monitorWake_.notify_all();
    monitor_ = std::make_unique<templates::platform::LibraryThread>("QgcClhsMonitor", [this] { MonitorThread(); });
}

// The flag is cleared under the mutex so that the monitor cannot test it, miss the notify and then
// sleep a full interval. The ports go last because a running poll still uses them.
ClhsController::~ClhsController()
{
    {
        std::lock_guard<std::mutex> guard(monitorMutex_);
        monitorRunning_ = false;
    }
    monitorWake_.notify_all();
    if (monitor_)
        quon::templates::platform::joinUnlessSelf(*monitor_);
    monitor_.reset();
    ports_.clear();
}

tools::logging::Logger& ClhsController::GetLogger()
{
    if (!logger_)
        logger_ = &tools::logging::Logging::getLogger(kLoggerName);
    return *logger_;
}

void ClhsController::log(int level, const std::string& message)
{
    clhs::writeRecord(GetLogger(), level, message);
}

// The level is checked before the prefix is put together, but callers have already built their
// message text by then.
void ClhsController::trace(int line, const std::string& message)
{
    auto& logger = GetLogger();
    if (logger.isEnabled(1))
        logger.log(1, std::string("source-file=") + kSourceFile + ",source-line=" + std::to_string(line)
                          + ",thread-id=" + std::to_string(templates::platform::currentThreadId()) + "|" + message);
}

uint64_t ClhsController::readRegister(int32_t address)
{
    return clhs::readRegister(device_, address);
}

// The result code of the write is dropped; callers here go on in either case.
void ClhsController::writeRegister(int32_t address, uint64_t value)
{
    clhs::writeRegister(device_, address, value);
}

void ClhsController::WaitAfterReset()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

void ClhsController::SetEventCallback(ControllerEventCallback callback, void* context)
{
    events_.Set(callback, context);
}

void ClhsController::PowerOn(PortMask) {}

void ClhsController::PowerOff(PortMask) {}

int32_t ClhsController::SetLinkSpeed(uint32_t, int32_t)
{
    return kErrNotServed;
}

int32_t ClhsController::SetControlCoreReset(PortMask, int32_t)
{
    return kErrNotServed;
}

uint32_t ClhsController::GetPortCount()
{
    RecursiveMutexGuard guard(lock_.get());
    return static_cast<uint32_t>(ports_.size());
}

// The controller keeps ownership. The pointer stays valid until the destructor, because ports_ is
// filled only in the constructor and a discovery resets the port objects without replacing them.
IPortInterface* ClhsController::GetPort(uint32_t index)
{
    RecursiveMutexGuard guard(lock_.get());
    return index < ports_.size() ? ports_[index].get() : nullptr;
}

// ---- Monitor ---------------------------------------------------------------------------

void ClhsController::MonitorThread()
{
    // A poll refused a named lock (its holder stopped) is tried at the next one.
    templates::platform::RepeatedStep poll("QgcClhsMonitor");
    // The mutex protects monitorRunning_ only. It is released during a poll so that the destructor
    // can clear the flag without waiting for the poll, and is held again for each test of the
    // flag.
    std::unique_lock<std::mutex> lock(monitorMutex_);
    while (monitorRunning_) {
        lock.unlock();
        (void)poll.run([this] { PollLinks(); });
        lock.lock();
        // The predicate ignores spurious wake-ups: the wait ends early only when the monitor is to
        // stop.
        monitorWake_.wait_for(lock, kPollInterval, [this] { return !monitorRunning_; });
    }
}

// Compares each signal with the last one seen and collects the changes as port masks. If port 1
// loses its signal, down is 0x2 and up is 0; on the next poll both are 0 again, as linkSignals_
// has been updated.
void ClhsController::PollLinks()
{
    PortMask up = 0, down = 0;
    for (uint32_t i = 0; i < portCount_ && i < ports_.size(); ++i) {
        const bool signal = ports_[i]->CheckForReceiveLinkSignal();
        bool& seen = linkSignals_[i];
        if (signal != seen) {
            (signal ? up : down) |= 1u << i;
            seen = signal;
        }
    }
    events_.Report(up, down);
}

// ---- Discovery -------------------------------------------------------------------------

int32_t ClhsController::Discovery(PortMask ports, int32_t speed)
{
    // The lock has to be recursive: PerformCoreReset calls ResetPorts, which takes it again.
    RecursiveMutexGuard guard(lock_.get());
    trace(__LINE__, "Start Discovery: 0x" + hex(ports));
    int32_t result = 0;
    // Only the two low bits are required. Mask 0x1 is refused and the message suggests 0x3, while
    // 0x7 passes.
    if ((ports & 3u) != 3u) {
        log(5, "Invalid port mask 0x" + hex(ports) +
                   ": a Camera Link HS discovery takes both connectors; scan with 0x" + hex(ports | 3u));
        result = kErrPortMask;
    } else if (speed != 0 && speed != 10000) {
        log(5, "Invalid user speed " + std::to_string(speed) +
                   ": a Camera Link HS link runs at 10000; give 0 or 10000");
        result = kErrSpeed;
    } else {
        // A step runs only if the one before returned 0, and the first error code is the result of
        // the discovery.
        result = PerformCoreReset(ports);
        if (result == 0)
            result = PerformLinkReset(ports);
        if (result == 0)
            result = ScanTopology();
        if (result == 0)
            result = SaveCameraInfo();
    }
    // Runs after a failure or a refused mask too, so the LEDs show the current connection state in
    // every case.
    for (uint32_t i = 0; i < 2 && i < ports_.size(); ++i) {
        const bool connected = ports_[i]->IsConnected();
        ports_[i]->SetLedMode(connected ? 8 : 2);
        if (connected)
            ports_[i]->ReadXmlManifest();
    }
    // The layout is judged only after a complete scan. Its error leaves roles and mapping in
    // place, so a camera with fewer links than the design takes can still be opened.
    if (result == 0)
        result = checkLayout();
    trace(__LINE__, "Ending Discovery " + std::to_string(result));
    return result;
}

// Every camera whose master link was found must have as many connected links
// as the applet expects of it.
int32_t ClhsController::checkLayout()
{
    for (const auto& port : ports_) {
        if (port->GetLinkRole() != LinkRoleMaster)
            continue;
        const uint32_t master = port->GetAppletLinkId();
        // Example: the design lists 0x10000 and 0x10001, but only the master link is connected.
        // Then found is 1, expected is 2, and the result is -1206.
        size_t found = 0, expected = 0;
        for (const auto& other : ports_)
            if (other->IsConnected() && (other->GetAppletLinkId() & master))
                ++found;
        for (const auto& [id, appletPort] : appletLinks_)
            if (id & master)
                ++expected;
        if (found != expected) {
            log(5, "Desired link layout does not match: the camera whose master link is on connector " +
                       std::to_string(port->GetPortIndex()) + " has " + std::to_string(found) +
                       " link(s) connected where the design takes " + std::to_string(expected) +
                       "; the scan found it and its handle can be used with those links; to acquire in the design's "
                       "layout connect its other links and scan again, or open a design for that many links");
            return kErrLayout;
        }
    }
    return 0;
}

int32_t ClhsController::PerformCoreReset(PortMask ports)
{
    log(3, "Board PerformCoreReset: 0x" + hex(ports));
    // Bit 0 of the grabber status records that a core reset was done, and a later discovery then
    // skips it. resetOnFirstDiscovery_ overrides the bit once. If the design lacks the register it
    // reads as 0, so the cores are reset at each discovery.
    const bool resetOnce = !resetOnFirstDiscovery_ && (readRegister(registers_.grabberStatusRead) & 1);
    if (!resetOnce) {
        for (uint32_t i = 0; i < ports_.size(); ++i) {
            if (!((ports >> i) & 1))
                continue;
            ports_[i]->DoCoreReset();
            // Reads before writing to keep the other status bits.
            writeRegister(registers_.grabberStatusWrite, readRegister(registers_.grabberStatusRead) | 1);
        }
        resetOnFirstDiscovery_ = false;
    }
    // Needed even when the core reset was skipped: the scan must start with the identity mapping
    // and without port state from an earlier discovery.
    ResetPorts();
    return 0;
}

// A port without a signal or physical connection is passed over and is no error, so an empty
// connector does not stop the discovery. The LED mode is set on every port, including those
// outside the mask.
int32_t ClhsController::PerformLinkReset(PortMask ports)
{
    trace(__LINE__, "Starting PerformLinkReset");
    for (const auto& port : ports_) {
        port->SetLedMode(3);
        const int32_t index = port->GetPortIndex();
        // A shift by 32 or more would be undefined, hence the test of the index first.
        if (index >= 32 || !((ports >> index) & 1))
            continue;
        bool signal = false;
        for (int i = 0; i < 3 && !signal; ++i)
            signal = port->CheckForReceiveLinkSignal();
        if (!signal || !port->PhyConnect())
            continue;
        uint32_t responseTime = 0;
        if (port->ReadPacket(kMaxResponseTime, &responseTime, 4, kResponseTimeoutMs) == 0) {
            // The camera's value plus a margin of 10 becomes the command time-out: a register
            // value of 200 gives 210. The sum is made in 64 bits and capped, so 0xFFFFFFFF cannot
            // turn into a negative time-out. If the read fails, the port's time-out is left alone.
            const int64_t ms = int64_t{fromBigEndian(responseTime)} + 10;
            port->SetCommandTimeout(static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX)));
        }
    }
    trace(__LINE__, "Ending PerformLinkReset 0");
    return 0;
}

// Works in two passes. The first reads each link index and writes a device id through the master
// link, index 0; the second reads the id back on every link. In a single pass, an extension link
// on a lower connector than its master would be read before the id was written.
int32_t ClhsController::ScanTopology()
{
    trace(__LINE__, "Start ScanTopology ");
    int32_t result = 0;
    std::vector<std::pair<CClhsPort*, uint32_t>> found;  // connected port, its link index
    const auto board = static_cast<uint32_t>(boardIndexOrThrow(device_));
    for (size_t i = 0; i < ports_.size() && result == 0; ++i) {
        CClhsPort& port = *ports_[i];
        if (!port.IsConnected())
            continue;
        // Any non-zero value lets the attempt loop start; the first read replaces it.
        result = kErrNoAnswer;
        uint32_t value = 0;
        for (int attempt = 0; attempt < 3 && result != 0; ++attempt) {
            result = port.ReadPacket(kLinkIndex, &value, 4, kTopologyTimeoutMs);
            if (result != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                trace(__LINE__, "ScanTopology ReadPacket retry: " + std::to_string(attempt) + " " +
                                    std::to_string(result));
            }
        }
        if (result != 0)
            break;
        const uint32_t linkIndex = fromBigEndian(value);
        found.emplace_back(&port, linkIndex);
        if (linkIndex == 0) {
            // The board index goes above the low byte: board 1 with table entry 2 gives 0x102.
            // ResetPorts sets the counter back, so each discovery hands out the ids from the start
            // of the table, and the modulo keeps the index inside it.
            const uint32_t deviceId = (board << 8) | deviceIds_[nextDeviceId_ % std::size(deviceIds_)];
            ++nextDeviceId_;
            const uint32_t be = fromBigEndian(deviceId);
            port.WritePacket(kDeviceId, &be, 4, kTopologyTimeoutMs);
        }
    }
    if (result != 0)
        return result;
    for (const auto& [port, linkIndex] : found) {
        uint32_t value = 0;
        result = port->ReadPacket(kDeviceId, &value, 4, kTopologyTimeoutMs);
        if (result != 0)
            break;
        const uint32_t deviceId = fromBigEndian(value);
        // Device id in the upper half, link index in the lower: 0x102 and index 1 give 0x01020001,
        // the form that MapPorts looks up.
        port->SetLinkRole(linkIndex == 0 ? LinkRoleMaster : LinkRoleExtension, (deviceId << 16) + linkIndex);
        trace(__LINE__, "ScanTopology detect device: 0x" + hex(deviceId) + " 0x" + hex(linkIndex));
    }
    return result;
}

int32_t ClhsController::SaveCameraInfo()
{
    trace(__LINE__, "Starting SaveCameraInfo");
    // Mapping comes first, as it resets the ports whose link the design does not know. Camera
    // information is then read once per master link, not on extension links.
    MapPorts();
    for (const auto& port : ports_)
        if (port->GetLinkRole() == LinkRoleMaster)
            port->ReadCameraInfo();
    return 0;
}

void ClhsController::MapPorts()
{
    // Pairs each connected port with the applet port that expects its link id. With crossed
    // cables, connector 0 carries 0x10001 and connector 1 carries 0x10000, so the pairs are applet
    // 1 with connector 0 and applet 0 with connector 1.
    std::vector<PortPair> pairs;
    for (const auto& port : ports_) {
        if (!port->IsConnected())
            continue;
        const uint32_t linkId = withoutBoard(port->GetCameraLinkId());
        const auto entry = std::find_if(appletLinks_.begin(), appletLinks_.end(),
                                        [&](const auto& e) { return e.first == linkId; });
        if (entry != appletLinks_.end()) {
            pairs.push_back(PortPair{static_cast<int>(entry->second), port->GetPortIndex()});
            port->SetAppletLinkId(entry->first);
            trace(__LINE__, "Found map port: " + std::to_string(port->GetPortIndex()) + " To OM Port "
                                + std::to_string(entry->second));
        } else {
            trace(__LINE__, "Found map port notconnected: " + std::to_string(port->GetPortIndex())
                                + " Logical port ID: " + std::to_string(static_cast<int32_t>(port->GetCameraLinkId())));
            // A link that is not in the design's table gets no pair and no applet port.
            port->ResetPortState();
        }
    }
    const uint64_t selector = MakePortMapWord(pairs);
    trace(__LINE__, "New Selector: 0x" + hex(selector));
    SwitchDiscoverySelector(selector);
    for (const PortPair& pair : pairs)
        for (const auto& port : ports_)
            if (port->GetPortIndex() == pair.boardPort) {
                port->SetAppletPort(pair.appletPort);
                // Registers are looked up by applet port, not by connector, so this has to wait
                // until the pairs are known.
                port->ResolveLinkRegisters(pair.appletPort);
                break;
            }
}

// Sets the bits 0x32 in the control word of up to two ports, changes the selector and then puts
// the saved words back; a saved 0x01 becomes 0x33 in between. The named lock keeps GetPortMap,
// which takes it too, from reading in the middle of a switch.
int32_t ClhsController::SwitchDiscoverySelector(uint64_t selector)
{
    InterProcessLockGuard guard(boardLock_.get());
    trace(__LINE__, "SwitchDiscoverySelector - New Selector: 0x" + hex(selector));
    const size_t count = std::min<size_t>(2, ports_.size());
    uint64_t saved[2] = {};
    int32_t result = 0;
    for (size_t i = 0; i < count && result == 0; ++i) {
        saved[i] = ports_[i]->GetResetReg();
        result = ports_[i]->ResetCtrlCore(static_cast<uint32_t>(saved[i] | 0x32));
    }
    writeRegister(registers_.selectWrite, selector);
    for (size_t i = 0; i < count && result == 0; ++i)
        result = ports_[i]->ResetCtrlCore(static_cast<uint32_t>(saved[i]));
    return result;
}

uint64_t ClhsController::GetPortMap()
{
    InterProcessLockGuard guard(boardLock_.get());
    return readRegister(registers_.selectRead);
}

void ClhsController::ResetPorts()
{
    RecursiveMutexGuard guard(lock_.get());
    nextDeviceId_ = 0;
    SwitchDiscoverySelector(kIdentityPortMap);
    for (const auto& port : ports_)
        port->ResetPortState();
}

// ---- Properties ------------------------------------------------------------------------

int32_t ClhsController::checkArguments(void* value, int32_t type, int32_t expected, void* extra) const
{
    // The order of the tests decides which code a call with several mistakes gets: null value,
    // wrong type, missing port number, port out of range. extra must point to a uint32_t; with two
    // ports, port 2 gives -1009.
    if (!value)
        return kErrInvalidPointer;
    if (type != expected)
        return kErrWrongType;
    if (!extra)
        return kErrNoPortIndex;
    if (*static_cast<const uint32_t*>(extra) >= portCount_)
        return kErrNoPort;
    return 0;
}

int32_t ClhsController::GetProperty(const char* name, void* value, int32_t type, void* extra)
{
    RecursiveMutexGuard guard(lock_.get());
    if (!name)
        return kErrNotServed;
    const std::string property(name);
    const int32_t expected = property == "XmlFile" ? PropertyText : PropertyInt32;
    // Names are matched exactly, including case, and before the arguments: an unknown name gives
    // -2000 even with a null value.
    if (property != "CLHSLinkState" && property != "CLHSLinkDetectionEnable" && property != "MagicValue"
        && property != "XmlFile" && property != "XmlSize")
        return kErrNotServed;
    if (const int32_t check = checkArguments(value, type, expected, extra))
        return check;
    const uint32_t index = *static_cast<const uint32_t*>(extra);
    if (index >= ports_.size())
        return kErrNoPort;
    CClhsPort& port = *ports_[index];
    auto* out = static_cast<uint32_t*>(value);
    // The port holds the magic value in camera byte order, so it alone is swapped for the caller.
    if (property == "CLHSLinkState")
        *out = port.IsConnected() ? 1 : 0;
    else if (property == "CLHSLinkDetectionEnable")
        *out = 0;
    else if (property == "MagicValue")
        *out = fromBigEndian(port.GetMagicValue());
    else if (property == "XmlSize")
        *out = port.GetXmlSize();
    else
        CopyXmlFileText(value, port.GetXmlFile());
    return 0;
}

int32_t ClhsController::SetProperty(const char* name, void* value, int32_t type, void* extra)
{
    RecursiveMutexGuard guard(lock_.get());
    if (!name || std::strcmp(name, "CLHSLinkDetectionEnable") != 0)
        return kErrNotServed;
    // The switch is accepted once the arguments pass, but its value is not stored: GetProperty
    // reports 0 for it.
    return checkArguments(value, type, PropertyInt32, extra);
}

}  // namespace quon::genicam
