// The CoaXPress controller: construction (settings, port detection, applet
// layout, ports), power, discovery selector and port map, port resets, link
// speed and control cores. Named properties are in CxpControllerProperties.cpp.
#include "CxpController.h"

#include "board/HalRefusal.h"

#include "InterProcessLock.h"
#include "CxpLog.h"
#include "ModrunBinding.h"
#include "QuonHalBinding.h"
#include "RecursiveMutex.h"
#include "TweakProperties.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace quon::genicam {

using templates::patterns::InterProcessLockGuard;
using templates::patterns::RecursiveMutexGuard;
using templates::platform::InterProcessLock;
using templates::platform::RecursiveMutex;

namespace {

constexpr int32_t kErrUnsupported = -1998;
constexpr int32_t kErrOutOfRange = -1991;

// Lower-case digits without a prefix; 24 characters hold the 16 digits of a full 64-bit value and
// the terminator.
std::string hex(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
    return text;
}

// Both ends belong to the range.
bool inRange(int32_t v, int32_t low, int32_t high)
{
    return v >= low && v <= high;
}

// The three groups do not overlap, and DetectNrPorts looks for different registers in each. A type
// put in the wrong group may end up with no ports.
bool isGroupA(int32_t type)
{
    return inRange(type, 2641, 2650);
}

bool isGroupB(int32_t type)
{
    return inRange(type, 1872, 1881) || type == 29968 || type == 29969 || type == 30016 || type == 30017
        || type == 30097;
}

bool isGroupC(int32_t type)
{
    return type == 2657 || type == 2658 || inRange(type, 2660, 2663) || type == 2913 || type == 2915 || type == 2920;
}

// Board types whose discovery selector the applet register switches.
bool hasDiscoverySelect(int32_t type)
{
    return isGroupA(type) || isGroupB(type) || isGroupC(type) || inRange(type, 2896, 2899) || type == 2911
        || type == 46336 || type == 46337;
}

// Counts four-bit fields from the low end: nibble(0x1320, 1) is 2. k must stay below 16, or the
// shift exceeds the word.
uint32_t nibble(uint64_t word, uint32_t k)
{
    return static_cast<uint32_t>((word >> (4 * k)) & 0xF);
}

}  // namespace

// The order of the steps matters: the board type decides how ports are detected, and the detected
// count and core type decide which ports readAppletLayout builds. Settings are read once here, so
// later changes to them do not reach this controller's waits.
CxpController::CxpController(QHalDevice* device, HapDesign* hap)
    : device_(device), hap_(hap), mutex_(std::make_unique<RecursiveMutex>())
{
    using templates::platform::readTweakBool;
    using templates::platform::readTweakInt;
    // An interval of 0 would poll without pause and leave no whole number of
    // polls per second: the shortest interval is 1 ms, the longest a second.
    pollIntervalMs_ = static_cast<uint32_t>(std::clamp(readTweakInt("CXP::ReadyThreadSleepTimeMs"), 1, 1000));
    pollCounter_ = 0;
    // Whole polls per second, rounded down: 300 ms gives 3, 1000 ms gives 1. The clamp above keeps
    // the result at 1 or more.
    pollDivider_ = 1000 / pollIntervalMs_;
    boardIndex_ = boardIndexOrThrow(device_);
    boardType_ = boardInfoOrThrow(device_, "board/type");
    // The board index in the name gives each board its own lock, shared by the processes that use
    // that board.
    controllerLock_ = std::make_unique<InterProcessLock>(
        "quon_genicam-board_" + std::to_string(boardIndex_) + "-CxpController_lock", true);

    waitAfterLinkResetOnEachPort_ = readTweakInt("CXP::WaitAfterLinkResetOnEachPort");
    waitAfterLinkResetDone_ = readTweakInt("CXP::WaitAfterLinkResetDone");
    waitAfterCameraConfigDone_ = readTweakInt("CXP::WaitAfterCameraConfigDone");
    waitAfterUplinkSpeedReset_ = readTweakInt("CXP::WaitAfterUplinkSpeedReset");
    waitAfterPowerup_ = readTweakInt("CXP::WaitAfterPowerup");
    waitAfterPowerdown_ = readTweakInt("CXP::WaitAfterPowerdown");
    numResetAttemptsOnPortTrip_ = readTweakInt("CXP::NumResetAttemptsOnPortTrip");
    waitAfterTripReset_ = readTweakInt("CXP::WaitAfterTripReset");
    useConnectionConfigDefault_ = readTweakBool("CXP::UseConnectionConfigDefault");
    receiveAckPacketOnLinkConfig_ = readTweakBool("CXP::ReceiveAckPacketOnLinkConfig");
    auto onOff = [](bool b) { return std::string(b ? "On" : "Off"); };
    log(3, "Using QUON_CXP_WAIT_AFTER_LINK_RESET_ON_EACH_PORT        (ms) = "
               + std::to_string(waitAfterLinkResetOnEachPort_));
    log(3, "Using QUON_CXP_WAIT_AFTER_LINK_RESET_DONE                (ms) = " + std::to_string(waitAfterLinkResetDone_));
    log(3, "Using QUON_CXP_WAIT_AFTER_CAMERA_CONFIG_CHANGED          (ms) = "
               + std::to_string(waitAfterCameraConfigDone_));
    log(3, "Using QUON_CXP_WAIT_AFTER_UPLINK_SPEED_RESET             (ms) = "
               + std::to_string(waitAfterUplinkSpeedReset_));
    log(3, "Using QUON_CXP_WAIT_AFTER_AFTER_POWERUP                  (ms) = " + std::to_string(waitAfterPowerup_));
    log(3, "Using QUON_CXP_WAIT_AFTER_AFTER_POWERDOWN                (ms) = " + std::to_string(waitAfterPowerdown_));
    log(3, "Using QUON_CXP_NUM_RETRIES_ON_OVERCURRENT_TRIP                = "
               + std::to_string(numResetAttemptsOnPortTrip_));
    log(3, "Using QUON_CXP_WAIT_AFTER_TRIP_RESET                     (ms) = " + std::to_string(waitAfterTripReset_));
    log(3, "Using QUON_CXP_USE_CONNECTION_CONFIG_DEFAULT                  = " + onOff(useConnectionConfigDefault_));
    log(3, "Using QUON_CXP_RECEIVE_ACK_PACKET_AFTER_CAMERA_CONFIG_CHANGED = "
               + onOff(receiveAckPacketOnLinkConfig_));

    DetectNrPorts();
    // Without a loaded design each lookup gives 0, which the methods below take as "no such
    // register".
    auto lookup = [&](const char* name) { return hap_ ? HapGetRegisterByName(hap_, name) : 0; };
    masterIdRegister_ = lookup("DiscoveryAppletMasterID");
    extensionIdRegister_ = lookup("DiscoveryAppletExtensionID");
    discoverySelectWrite_ = lookup("wDiscoverySelect");
    discoverySelectRead_ = lookup("rDiscoverySelect");
    discoveryConfig_ = lookup("CxpDiscoveryConfig");
    powerEnableRead_ = lookup("rCxpPowerEnablePower");
    powerEnableWrite_ = lookup("wCxpPowerEnablePower");
    // Needs portCount_, coreType_ and masterIdRegister_, so it comes after detection and the
    // lookups.
    readAppletLayout();
    nextCameraSlot_ = 0;
    reportedLinkMask_ = 0;
}

// The ports go first, while the other members, such as the mutex and the lock, still exist.
CxpController::~CxpController()
{
    ports_.clear();
}

// Works out the core type and port count from the board's group and from which registers the
// loaded design has. If nothing matches, or no design is loaded, both stay 0 and the controller
// has no ports.
void CxpController::DetectNrPorts()
{
    coreType_ = 0;
    portCount_ = 0;
    auto present = [&](const char* name) { return hap_ && HapGetRegisterByName(hap_, name) > 0; };
    // Looks up the prefix with 0 to 3 appended, one answer per possible port.
    auto perPort = [&](const char* prefix) {
        std::array<bool, 4> p{};
        for (int i = 0; i < 4; ++i)
            p[i] = present((prefix + std::to_string(i)).c_str());
        return p;
    };
    auto any = [](const std::array<bool, 4>& p) { return p[0] || p[1] || p[2] || p[3]; };
    if (hap_) {
        const auto a = perPort("CxpTransceiverGtxDrpAddress_");
        const auto b = perPort("CxpTransceiverGtxDrpWriteData_");
        const auto c = perPort("CxpTransceiverStatus_");
        const auto d = perPort("CxpTransceiverGtxSetBitRate_");
        const bool e = present("CxpTransceiverGtxSetBitRateDone");
        const bool f = present("CxpTransceiverRxStatus");
        const auto g = perPort("CxpTransceiverDownLinkBitRate_");
        // For this core one register of each kind is enough, and the count is fixed at four.
        if (isGroupA(boardType_) && any(a) && any(b)) {
            coreType_ = 1;
            portCount_ = 4;
        } else if (isGroupB(boardType_)) {
            if (any(a) && any(b)) {
                coreType_ = 2;
                portCount_ = 4;
            } else if (e && d[0]) {
                coreType_ = f ? 6 : 3;
                // Only 1, 2 or 4 ports are reported: registers for ports 0, 1 and 2 without 3 give
                // 2.
                portCount_ = d[1] ? (d[2] && d[3] ? 4 : 2) : 1;
            }
        } else if (isGroupC(boardType_) && c[0]) {
            // Port 0 must have a status register; without one this group reports no ports.
            if (g[0]) {
                coreType_ = 10;
                // A port counts only with both its status and its bit rate register. Four status
                // registers with bit rate registers for ports 0 and 1 give 2.
                portCount_ = c[1] && g[1] ? (c[2] && c[3] && g[2] && g[3] ? 4 : 2) : 1;
            } else if (QHalCameraCtrlIsAvailable(device_) == 0) {
                throwIfRefused(QHalCameraCtrlReset(device_), "the camera controller's reset on board", boardType_);
                coreType_ = kCxpDataQueueCore;
                portCount_ = c[1] ? (c[2] && c[3] ? 4 : 2) : 1;
            }
        }
    }
    log(2, "DetectNrPorts - NrPorts " + std::to_string(portCount_) + "GtxIf" + std::to_string(coreType_)
               + " Board Type:" + std::to_string(boardType_));
}

// Builds the port objects, the applet link of each port and the list of applet camera numbers.
// Each nibble of the two layout words belongs to the port with that number.
void CxpController::readAppletLayout()
{
    uint64_t masters = 0, extensions = 0;
    if (masterIdRegister_ == 0) {
        // Without the applet's layout: port 0 feeds applet camera 1, the rest camera 0.
        masters = 1;
    } else {
        masters = ReadAppletRegister("DiscoveryAppletMasterID", nullptr);
        extensions = ReadAppletRegister("DiscoveryAppletExtensionID", nullptr);
    }
    size_t listed = 0;
    for (uint32_t i = 0; i < portCount_; ++i) {
        const int32_t camera = static_cast<int32_t>(nibble(masters, i));
        // Lists a camera once per run of neighbouring ports: master nibbles 0, 0, 1, 1 for ports 0
        // to 3 list 0 and 1. Only the last entry is compared, so 1, 0, 1, 0 lists all four.
        if (listed == 0 || appletCameraIds_[listed - 1] != camera)
            appletCameraIds_[listed++] = camera;
        // The camera number goes in the upper 16 bits and the extension in the lower: camera 1
        // with extension 2 becomes 0x10002.
        appletLinks_.push_back({static_cast<uint32_t>(camera) << 16 | nibble(extensions, i), static_cast<int32_t>(i)});
        ports_.push_back(std::make_unique<CCxpPort>(static_cast<int32_t>(i), coreType_, device_, hap_));
    }
    // The remaining slots count on from the last listed camera, so after 0 and 1 comes 2. With no
    // ports the list starts at 0.
    for (; listed < appletCameraIds_.size(); ++listed)
        appletCameraIds_[listed] = listed ? appletCameraIds_[listed - 1] + 1 : 0;
}

tools::logging::Logger& CxpController::GetLogger()
{
    return cxpLogger(logger_);
}

void CxpController::log(int level, const std::string& fields, const std::string& message)
{
    writeCxpRecord(GetLogger(), level, fields, message);
}

// A wait configured as 0 or less is skipped.
void CxpController::sleepMs(int32_t ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Starts with a comma because it is a run of further fields for a log record. Serial and type are
// written in hex, the port mask in decimal.
std::string CxpController::deviceText(PortMask ports)
{
    char pointer[32];
    std::snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(device_));
    return ",handle=(QHalDevice*)" + std::string(pointer) + ",board-index=" + boardIndexText(device_)
        + ",board-serial=" + boardInfoText(device_, "board/serial", [](int32_t serial) { return hex(static_cast<uint32_t>(serial)); })
        + ",board-type=" + hex(static_cast<uint32_t>(boardType_)) + ",port-mask=" + std::to_string(ports);
}

void CxpController::SetEventCallback(ControllerEventCallback callback, void* context)
{
    events_.Set(callback, context);
}

// Returns false only if the applet has no power interface; the callers then skip their wait. It
// takes no lock itself: PowerOn and PowerOff hold mutex_ around it, which keeps the read and write
// of the register together.
bool CxpController::switchPower(PortMask ports, bool on)
{
    // One bit per existing port, 0xF for four, so the register write below never sets bits beyond
    // them.
    const uint64_t all = (1ull << portCount_) - 1;
    if (coreType_ == kCxpDataQueueCore) {
        // The camera controller switches one port at a time; mask bits past the last port are
        // ignored.
        for (uint32_t i = 0; i < portCount_; ++i)
            if ((ports >> i) & 1)
                throwIfRefused(QHalCameraCtrlSetPortPowerState(device_, static_cast<int>(i), on ? 2 : 1),
                               "the power switch of port", i);
        return true;
    }
    if (powerEnableRead_ <= 0 || powerEnableWrite_ <= 0) {
        // Nothing to switch: the applet has no power interface.
        log(4, deviceText(ports), "No power over CXP interface");
        return false;
    }
    uint64_t enabled = 0;
    throwIfRefused(QHalRegisterRead(device_, powerEnableRead_, &enabled), "the power register", powerEnableRead_);
    enabled &= 0xFFFFFFFFull;
    // Ports outside the mask keep their state: with 0x3 enabled, switching on 0x4 writes 0x7, and
    // switching off 0x1 writes 0x2.
    throwIfRefused(
        QHalRegisterWrite(device_, powerEnableWrite_, (on ? enabled | ports : enabled & ~uint64_t{ports}) & all),
        "the power register", powerEnableWrite_);
    return true;
}

void CxpController::PowerOn(PortMask ports)
{
    RecursiveMutexGuard guard(mutex_.get());
    const std::string device = deviceText(ports);
    log(2, device, "Enabling power over CXP");
    if (!switchPower(ports, true))
        return;
    sleepMs(waitAfterPowerup_);
    log(2, device, "Power state changed; waiting " + std::to_string(waitAfterPowerup_)
                       + " ms for camera(s) to power up");
}

// The wait runs under the mutex, so other calls that lock it are held back until the power-down
// time has passed.
void CxpController::PowerOff(PortMask ports)
{
    RecursiveMutexGuard guard(mutex_.get());
    if (switchPower(ports, false))
        sleepMs(waitAfterPowerdown_);
}

// Sets the port map by the way this core offers: through the camera controller, or through the
// applet's register if the design has one. A design without the register gives 0, so callers go on
// as after a switch.
int32_t CxpController::SwitchDiscoverySelector(uint64_t selector)
{
    if (coreType_ == kCxpDataQueueCore)
        return QHalCameraCtrlSetPortMap(device_, selector);
    if (discoverySelectWrite_ < 1 || discoverySelectRead_ < 1) {
        log(2, "No Discovery Select interface");
        return 0;
    }
    // Held over the read, the comparison and the write, so that no other process taking this lock
    // can change the selector in between.
    InterProcessLockGuard guard(controllerLock_.get());
    if (!hasDiscoverySelect(boardType_)) {
        log(2, "Board Type not supported");
        return kErrUnsupported;
    }
    uint64_t current = 0;
    if (const int code = QHalRegisterRead(device_, discoverySelectRead_, &current); code < 0)
        return code;
    // The register is written only if its value differs. A positive return code from the write
    // counts as success and becomes 0.
    if (current != selector)
        return std::min(0, QHalRegisterWrite(device_, discoverySelectWrite_, selector));
    return 0;
}

// Turns the short configuration number into the same kind of word the discovery register holds.
// Numbers without a meaning give all ones, whose nibbles name no port.
uint64_t CxpController::PortMapOfDiscoveryConfig(uint64_t value, uint32_t portCount)
{
    if (portCount == 2) {
        if (value == 0)
            return kIdentityPortMap;
        // With two ports the only other order is the swap: the lowest nibbles of both halves
        // become 1 and 0.
        return value == 1 ? 0x7654320176543201ull : ~0ull;
    }
    if (portCount != 4)
        return kIdentityPortMap;
    // Four ports have 24 orders, numbered 0 to 23.
    if (value > 23)
        return ~0ull;
    // The number counts steps through the orders in ascending sequence. Value 3 goes 0123, 0132,
    // 0213, 0231 and so ends at p = {0, 2, 3, 1}.
    std::array<uint32_t, 4> p{0, 1, 2, 3};
    for (uint64_t i = 0; i < value; ++i)
        std::next_permutation(p.begin(), p.end());
    // Keeps the identity's upper four nibbles in each half and clears the lower four for the loop
    // to fill.
    uint64_t word = kIdentityPortMap & 0xFFFF0000FFFF0000ull;
    for (uint32_t k = 0; k < 4; ++k) {
        // The low half holds the order itself, the high half its inverse. For p = {0, 2, 3, 1} the
        // low 16 bits become 0x1320, and the 16 bits from bit 32 become 0x2130.
        word |= uint64_t{p[k]} << (4 * k);
        word |= uint64_t{static_cast<uint32_t>(std::find(p.begin(), p.end(), k) - p.begin())} << (32 + 4 * k);
    }
    return word;
}

// Prefers the selector register, whose value already is a port map, then the translated
// configuration number. A design with neither has the ports in plain order.
uint64_t CxpController::GetPortMap()
{
    InterProcessLockGuard guard(controllerLock_.get());
    uint64_t value = 0;
    if (discoverySelectRead_ > 0) {
        throwIfRefused(QHalRegisterRead(device_, discoverySelectRead_, &value), "the discovery register",
                       discoverySelectRead_);
        return value;
    }
    if (discoveryConfig_ > 0) {
        throwIfRefused(QHalRegisterRead(device_, discoveryConfig_, &value), "the discovery register", discoveryConfig_);
        return PortMapOfDiscoveryConfig(value, portCount_);
    }
    return kIdentityPortMap;
}

// Acts on every port; the mask is not used. The control cores are held while the selector changes
// and get their earlier states back afterwards, so the hold must come before the switch and the
// restore after it.
void CxpController::ResetAllPorts(PortMask)
{
    nextCameraSlot_ = 0;
    for (auto& p : ports_)
        p->ResetPortState();
    HoldControlCores(6);
    SwitchDiscoverySelector(kIdentityPortMap);
    RestoreControlCores(kIdentityPortMap);
}

void CxpController::ResetPorts()
{
    ResetAllPorts(0xF);
}

uint32_t CxpController::GetPortCount()
{
    return portCount_;
}

// Gives null for an index past the ports. The controller keeps ownership, so the pointer must not
// outlive it.
IPortInterface* CxpController::GetPort(uint32_t index)
{
    return index < portCount_ && index < ports_.size() ? ports_[index].get() : nullptr;
}

// Sets the uplink first and, if that changed the rate, waits before touching the downlink. The
// mutex is held during the wait. The returned code is the downlink's.
int32_t CxpController::SetLinkSpeed(uint32_t index, int32_t speed)
{
    RecursiveMutexGuard guard(mutex_.get());
    if (index >= ports_.size())
        return kErrOutOfRange;
    bool changed = false;
    ports_[index]->SetUplinkBitRate(speed, &changed);
    if (changed) {
        log(2, "Waiting " + std::to_string(waitAfterUplinkSpeedReset_) + " milliseconds");
        sleepMs(waitAfterUplinkSpeedReset_);
    }
    return ports_[index]->SetDownlinkBitRate(speed);
}

// Stops at the first port that reports a code other than 0; ports handled before it keep the new
// value.
int32_t CxpController::SetControlCoreReset(PortMask ports, int32_t value)
{
    RecursiveMutexGuard guard(mutex_.get());
    for (auto& p : ports_)
        if ((ports >> p->GetPortIndex()) & 1)
            if (int32_t code = p->SetControlCoreReset(value))
                return code;
    return 0;
}

// An unknown register reads as 0, so a caller who must tell it from a register holding 0 has to
// pass found.
uint64_t CxpController::ReadAppletRegister(const char* name, bool* found)
{
    const int32_t address = hap_ && name ? HapGetRegisterByName(hap_, name) : 0;
    uint64_t value = 0;
    // An address below 0 is a failed lookup as well, not a register.
    if (address > 0)
        throwIfRefused(QHalRegisterRead(device_, address, &value), "the applet's register", address);
    if (found)
        *found = address > 0;
    return value;
}

// ---- Helpers over port masks ------------------------------------------------------

void CxpController::SetUplinkSpeed(PortMask ports, int32_t speed, PortMask* changed)
{
    for (auto& p : ports_) {
        if (!((ports >> p->GetPortIndex()) & 1))
            continue;
        bool portChanged = false;
        p->SetUplinkBitRate(speed, &portChanged);
        if (changed && portChanged)
            *changed |= 1u << p->GetPortIndex();
    }
}

// The result is in the mask, not in the return value, which is 0 even if no port locked. Bits are
// only added, so the mask must start at 0.
int32_t CxpController::LockPortsAtSpeed(PortMask ports, int32_t speed, PortMask* locked)
{
    for (auto& p : ports_)
        if ((ports >> p->GetPortIndex()) & 1)
            if (p->LockLinksAtSpeed(speed) == 0 && locked)
                *locked |= 1u << p->GetPortIndex();
    return 0;
}

// Both sides go through LinkMasterId, so links that differ only in their extension count for the
// same camera.
uint32_t CxpController::CountAppletLinks(uint32_t cameraLinkId) const
{
    return static_cast<uint32_t>(std::count_if(appletLinks_.begin(), appletLinks_.end(), [&](const AppletLink& l) {
        return LinkMasterId(l.appletLinkId) == LinkMasterId(cameraLinkId);
    }));
}

// The counterpart for the camera side: compares the link id each port currently holds, so the
// count follows what discovery has stored.
uint32_t CxpController::CountCameraPorts(uint32_t cameraLinkId) const
{
    return static_cast<uint32_t>(std::count_if(ports_.begin(), ports_.end(), [&](const auto& p) {
        return LinkMasterId(p->GetCameraLinkId()) == LinkMasterId(cameraLinkId);
    }));
}

// Saves each core's state before overwriting it. A second hold without a restore in between would
// save the held state and lose the original one.
int32_t CxpController::HoldControlCores(int32_t state)
{
    for (size_t i = 0; i < ports_.size() && i < savedCoreResetStates_.size(); ++i) {
        savedCoreResetStates_[i] = ports_[i]->GetControlCoreReset();
        ports_[i]->SetControlCoreReset(state);
    }
    return 0;
}

void CxpController::RestoreControlCores(uint64_t portMap)
{
    // Each port gets back the state remembered at its own list position;
    // nibbles that name no port of the board are skipped.
    for (size_t i = 0; i < ports_.size() && i < savedCoreResetStates_.size(); ++i) {
        // The map only decides whether a position is restored, not which state it gets. With four
        // ports, a nibble of 4 or more leaves that port's core in its held state.
        if (nibble(portMap, static_cast<uint32_t>(i)) >= portCount_)
            continue;
        ports_[i]->SetControlCoreReset(savedCoreResetStates_[i]);
    }
}

}  // namespace quon::genicam
