/*
 * Runs the GigE ports of one board: the constructor reads the board's data, pulses the port reset,
 * builds a port object per connector and then starts a monitor thread. On boards with a PHY object
 * that thread polls the links, starts or stops the network of a port whose link changed, and
 * reports the changes to the event callback. Properties are read and written by name, on the port
 * whose index the caller passes along. The property calls are serialized by the recursive mutex,
 * while the monitor's run flag has a mutex of its own. The ports and the PHY must outlive the
 * thread, which fixes the order of construction and destruction.
 */
#include "GbeController.h"

#include "board/HalRefusal.h"

#include "ModrunBinding.h"
#include "QuonHalBinding.h"
#include "RecursiveMutex.h"
#include "TweakProperties.h"
#include "XmlFileProperty.h"
#include "ThreadJoin.h"

#include <chrono>
#include <cstring>
#include <string_view>

namespace quon::genicam {

using templates::patterns::RecursiveMutexGuard;

namespace {

// The first four are the answers of check(); kUnknown is for a null name or one the property call
// does not list.
constexpr int32_t kNullValue = -1017;
constexpr int32_t kWrongType = -1990;
constexpr int32_t kNoPortIndex = -1991;
constexpr int32_t kBadPort = -1009;
constexpr int32_t kUnknown = -2000;

// Decides two things in the constructor: the default stream port, 4135 or 20000, and the flag
// passed with it to SetStreamPort.
bool usesImagePort4135(int32_t type) { return type == 2897 || type == 2898 || type == 2899 || type == 2913; }

// No length is passed, so the caller's buffer must hold as many 32-bit words as the list: 12 bytes
// for an address, mask and gateway.
void putWords(void* value, std::initializer_list<uint32_t> words)
{
    auto* out = static_cast<uint32_t*>(value);
    for (uint32_t w : words)
        *out++ = w;
}

// Writes 8 bytes, not 6: the address and two zero bytes, which fill two 32-bit words.
void putMac(void* value, const uint8_t* mac)
{
    auto* out = static_cast<uint8_t*>(value);
    std::memcpy(out, mac, 6);
    out[6] = out[7] = 0;
}

}  // namespace

CGbeController::CGbeController(QHalDevice* device, HapDesign* hap)
    : device_(device), hap_(hap), mutex_(std::make_unique<templates::platform::RecursiveMutex>())
{
    boardIndex_ = boardIndexOrThrow(device_);
    boardType_ = boardInfoOrThrow(device_, "board/type");
    const int32_t ports = boardInfoOrThrow(device_, "ports/gige");
    // A count of zero or below gives a controller without ports instead of a huge unsigned number.
    portCount_ = ports > 0 ? static_cast<uint32_t>(ports) : 0;
    // The ports' reset pulse (bits 0-3 low, then high again).
    if (hap_) {
        const int32_t reset = HapGetRegisterByName(hap_, "GigE_Reset");
        if (reset > 0) {
            throwIfRefused(QHalRegisterWrite(device_, reset, ~uint64_t{15}), "the ports' reset register", reset);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            throwIfRefused(QHalRegisterWrite(device_, reset, 15), "the ports' reset register", reset);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // The cast keeps the low 16 bits, so a setting of 65536 becomes 0 and takes the board's
    // default like an explicit 0.
    streamPort_ = static_cast<uint16_t>(templates::platform::readTweakInt("GIGE::StreamChannelUdpDestinationPort"));
    if (streamPort_ == 0)
        streamPort_ = usesImagePort4135(boardType_) ? 4135 : 20000;
    // Other board types get no PHY object: their ports start as link down, no network is started
    // here, and Poll() returns at once.
    if (boardType_ == 3650 || boardType_ == 3652)
        phy_ = std::make_unique<CPhyMarvel88E>(device_, hap_);
    // A port that cannot be built throws; the unique pointers release the
    // ports built before it.
    for (uint32_t i = 0; i < portCount_; ++i) {
        auto port = std::make_unique<CGbePort>(i, device_, hap_);
        port->SetStreamPort(streamPort_, !usesImagePort4135(boardType_));
        port->SetClSyncLen(1024);
        port->SetCloseImageTimeout(1000);
        bool up = false;
        if (phy_) {
            // The lambda keeps a plain pointer to the PHY, so phy_ must stay alive as long as the
            // port does.
            port->SetLinkSignal([phy = phy_.get(), i] { return phy->IsLinkUp(i); });
            phy_->Init(i);
            up = phy_->IsLinkUp(i);
            if (up)
                port->StartNetwork();
        }
        // A link that is already up has its network started here and is recorded as up, so the
        // first poll sees no change and neither starts it again nor reports it.
        linkStates_[i] = up;
        ports_.push_back(std::move(port));
    }
    {
        // monitor() leaves its loop as soon as the flag is false, so it has to be set before the
        // thread exists.
        std::lock_guard<std::mutex> lock(monitorMutex_);
        monitorRun_ = true;
    }
    monitorCondition_.notify_all();
    // Started last because the thread uses ports_, phy_ and linkStates_ without taking mutex_.
    monitorThread_ = templates::platform::LibraryThread("QgcGbeMonitor", [this] { monitor(); });
}

CGbeController::~CGbeController()
{
    {
        // Changing the flag under the mutex keeps the wake-up from falling between the monitor's
        // test of the flag and its wait.
        std::lock_guard<std::mutex> lock(monitorMutex_);
        monitorRun_ = false;
    }
    monitorCondition_.notify_all();
    quon::templates::platform::joinUnlessSelf(monitorThread_);
    // The ports read the PHY: they go first.
    ports_.clear();
    phy_.reset();
}

void CGbeController::SetEventCallback(ControllerEventCallback callback, void* context)
{
    events_.Set(callback, context);
}

// There is nothing to search for here: any mask and speed succeed, after waiting for a property
// call in progress.
int32_t CGbeController::Discovery(PortMask, int32_t)
{
    RecursiveMutexGuard guard(mutex_.get());
    return 0;
}

uint32_t CGbeController::GetPortCount()
{
    RecursiveMutexGuard guard(mutex_.get());
    return portCount_;
}

// The controller keeps ownership, so the pointer is valid only until its destructor; an index past
// the last port gives null.
IPortInterface* CGbeController::GetPort(uint32_t index)
{
    return index < ports_.size() ? ports_[index].get() : nullptr;
}

int32_t CGbeController::SetLinkSpeed(uint32_t, int32_t)
{
    RecursiveMutexGuard guard(mutex_.get());
    return -1991;
}

int32_t CGbeController::SetControlCoreReset(PortMask, int32_t)
{
    RecursiveMutexGuard guard(mutex_.get());
    return -2000;
}

void CGbeController::monitor()
{
    // A poll refused a named lock (its holder stopped) is tried at the next one.
    templates::platform::RepeatedStep poll("QgcGbeMonitor");
    std::unique_lock<std::mutex> lock(monitorMutex_);
    while (monitorRun_) {
        // The mutex is released during the poll because Poll() locks it again itself, and so that
        // the destructor can clear the flag meanwhile.
        lock.unlock();
        (void)poll.run([this] { Poll(); });
        lock.lock();
        // The 100 ms run from the end of one poll to the start of the next; clearing the flag ends
        // the wait early.
        monitorCondition_.wait_for(lock, std::chrono::milliseconds(100), [this] { return !monitorRun_; });
    }
}

void CGbeController::Poll()
{
    if (!phy_)
        return;
    // One bit per port: if port 2 came up and port 0 went down in the same pass, up is 4 and down
    // is 1.
    PortMask up = 0, down = 0;
    for (uint32_t i = 0; i < portCount_; ++i) {
        {
            // A stop request ends the pass: a network start takes seconds.
            std::lock_guard<std::mutex> lock(monitorMutex_);
            if (!monitorRun_)
                return;
        }
        const bool now = phy_->IsLinkUp(i);
        const bool before = linkStates_.count(i) ? linkStates_[i] : false;
        if (now != before && i < ports_.size()) {
            if (now) {
                up |= 1u << i;
                ports_[i]->StartNetwork();
            } else {
                down |= 1u << i;
                ports_[i]->StopNetwork();
            }
        }
        linkStates_[i] = now;
    }
    // Reached only after a full pass, so the networks are started or stopped before the callback
    // hears of it. A pass cut short by a stop request reports nothing.
    events_.Report(up, down);
}

// The order of the tests decides which code a call with several faults gets: value, type, missing
// index, index out of range. With 4 ports, index 3 passes and 4 gives kBadPort.
int32_t CGbeController::check(const char*, const void* value, int32_t type, int32_t wanted, void* extra, uint32_t& port)
{
    if (!value)
        return kNullValue;
    if (type != wanted)
        return kWrongType;
    if (!extra)
        return kNoPortIndex;
    port = *static_cast<const uint32_t*>(extra);
    if (port >= portCount_ || port >= ports_.size())
        return kBadPort;
    return 0;
}

int32_t CGbeController::GetProperty(const char* name, void* value, int32_t type, void* extra)
{
    RecursiveMutexGuard guard(mutex_.get());
    if (!name)
        return kUnknown;
    const std::string_view n(name);
    // Names are compared letter for letter, odd spellings included. A name added here also needs a
    // branch below, or the call returns 0 with the value untouched.
    static constexpr std::string_view kIntegerNames[] = {
        "GbeNrLinks", "GbeMaskLinks", "GbeAggregLinks", "GbeAlgorothm", "GbeMacSource", "GbeIpSource", "GbeIpDest",
        "GbeIpStatic", "GbeMacDest", "GbeDHCP", "GbeTimeOut", "GbeDevMode", "GbeConfOpt", "GbeConfCur", "GbeGvcpVer",
        "GbeActionCmd", "XmlSize", "GbeNrNetIntf", "GbeStreamCh", "GbeNrMsgCh", "GbeActionSgn", "GbeGvcpConf"};
    const bool xmlFile = n == "XmlFile";
    bool known = xmlFile;
    for (auto k : kIntegerNames)
        known = known || n == k;
    // An unknown name is refused before the other arguments are looked at, so it gives -2000 even
    // with a null value.
    if (!known)
        return kUnknown;
    uint32_t index = 0;
    // Addresses are requested as PropertyInt32 too, although they fill two or three words; only
    // XmlFile takes the text type.
    if (int32_t status = check(name, value, type, xmlFile ? PropertyText : PropertyInt32, extra, index))
        return status;
    // The whole answer is built from this one copy, so an address, its mask and its gateway belong
    // to the same snapshot.
    const CGbePort::Snapshot s = ports_[index]->GetSnapshot();
    auto put = [&](int32_t v) { *static_cast<int32_t*>(value) = v; };
    if (n == "GbeNrLinks" || n == "GbeMaskLinks")
        put(1);
    else if (n == "GbeAggregLinks" || n == "GbeAlgorothm")
        put(0);
    else if (n == "GbeMacSource")
        putMac(value, s.interfaceMac);
    else if (n == "GbeIpSource")
        putWords(value, {s.interfaceIp, s.interfaceMask, s.interfaceGateway});
    else if (n == "GbeIpDest")
        putWords(value, {s.cameraIp, s.cameraMask, s.cameraGateway});
    else if (n == "GbeIpStatic")
        putWords(value, {CGbePort::kStaticIp, CGbePort::kStaticMask, 0});
    else if (n == "GbeMacDest")
        putMac(value, s.cameraMac);
    else if (n == "GbeDHCP")
        put(s.dhcp ? 1 : 0);
    else if (n == "GbeTimeOut")
        put(1000);
    else if (n == "GbeDevMode")
        put(s.deviceMode);
    else if (n == "GbeConfOpt")
        put(s.ipConfigOptions);
    else if (n == "GbeConfCur")
        put(s.ipConfigCurrent);
    else if (n == "GbeGvcpVer")
        put(s.gvcpVersion);
    else if (n == "GbeActionCmd")
        put(s.actionCommand ? 1 : 0);
    else if (n == "XmlSize")
        put(static_cast<int32_t>(s.descriptionSize));
    else if (n == "GbeNrNetIntf")
        put(s.networkInterfaces);
    else if (n == "GbeStreamCh")
        put(s.streamChannels);
    else if (n == "GbeNrMsgCh")
        put(s.messageChannels);
    else if (n == "GbeActionSgn")
        put(s.actionSignals);
    else if (n == "GbeGvcpConf")
        put(s.gvcpConfiguration);
    else if (xmlFile)
        CopyXmlFileText(value, s.descriptionUrl);
    return 0;
}

int32_t CGbeController::SetProperty(const char* name, void* value, int32_t type, void* extra)
{
    RecursiveMutexGuard guard(mutex_.get());
    if (!name)
        return kUnknown;
    const std::string_view n(name);
    if (n != "GbeStreamChannel" && n != "GbeCLSyncLen" && n != "GbeDHCP" && n != "GbeRestartIp" && n != "GbeAutoIp")
        return kUnknown;
    uint32_t index = 0;
    if (int32_t status = check(name, value, type, PropertyInt32, extra, index))
        return status;
    // Read as unsigned, so a caller's -1 counts as nonzero and switches the on/off properties on.
    const uint32_t v = *static_cast<const uint32_t*>(value);
    CGbePort& port = *ports_[index];
    // Works as a switch: 1 and 5 both pass 20000, and 0 passes 0. This is the one property whose
    // result comes from the port; the others return 0 once the checks pass.
    if (n == "GbeStreamChannel")
        return port.SetupStreamChannel(v ? 20000 : 0);
    if (n == "GbeCLSyncLen")
        port.SetClSyncLen(v);
    else if (n == "GbeDHCP")
        port.SetDhcp(v != 0);
    else if (n == "GbeAutoIp")
        port.SetAutoIp(v != 0);
    else if (n == "GbeRestartIp")
        port.ConfigureIp();
    return 0;
}

}  // namespace quon::genicam
