/*
 * Finds the cameras on a CoaXPress board by driving the host through stages in a fixed order, from
 * recovering tripped ports to writing the final link configuration. Run owns that order, and later
 * stages rely on the link speed, role and camera link id that earlier ones left in the host.
 * nextCameraSlot_ and connectionNumbers_ carry the camera numbering along the way. Port masks hold
 * their bits by PortIndex while the per-port host calls take the list position, so the loops
 * translate between the two.
 */
#include "CxpDiscovery.h"

#include "Logging.h"
#include "ThreadId.h"
#include "protocol/PacketUtils.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <locale>
#include <sstream>

namespace quon::genicam {
namespace {

enum : int32_t { kInvalidSpeed = -1200, kInvalidPorts = -1208, kNoCameraFound = -1210 };

constexpr uint32_t kRegisterTimeoutMs = 200;
// The same core value LockLinksAtSpeed sets before it changes the bit rate and returns to between
// lock attempts.
constexpr int32_t kHeldCore = 6;

std::string hex(uint64_t value)
{
    // Sixteen hex digits and the terminator are the most a 64-bit value needs, so nothing is cut
    // off.
    char digits[24];
    std::snprintf(digits, sizeof digits, "%" PRIx64, value);
    return digits;
}

std::string gigabits(int32_t megabits)
{
    std::ostringstream stream;
    // The classic locale keeps the decimal separator a point whatever the process locale is: 3125
    // gives 3.125 and 5000 gives 5.
    stream.imbue(std::locale::classic());
    stream << megabits / 1000.0;
    return stream.str();
}

void sleepMs(int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

CxpDiscovery::CxpDiscovery(ICxpDiscoveryHost& host) : host_(host) {}

CxpDiscovery::~CxpDiscovery() { StopMonitor(); }

void CxpDiscovery::record(int level, const std::string& text)
{
    tools::logging::Logger& logger = host_.Logger();
    if (logger.isEnabled(level))
        logger.log(level, "thread-id=" + std::to_string(templates::platform::currentThreadId()) + "|" + text);
}

void CxpDiscovery::trace(const std::string& text)
{
    tools::logging::Logger& logger = host_.Logger();
    if (logger.isEnabled(tools::logging::LevelTrace))
        logger.log(tools::logging::LevelTrace,
                   std::string("source-file=Runtime/quon_genicam/impl/cxp/") + __FILE_NAME__ +
                       ",thread-id=" + std::to_string(templates::platform::currentThreadId()) + "|" + text);
}

// A setting of zero or less skips both the message and the sleep, which is how a pause is switched
// off.
void CxpDiscovery::wait(const char* key, const char* word)
{
    const int32_t ms = host_.Setting(key);
    if (ms <= 0)
        return;
    record(tools::logging::LevelInfo, word + std::to_string(ms) + " milliseconds");
    sleepMs(ms);
}

// CoaXPress registers travel big-endian, so the four bytes are swapped on the way in. On failure
// *value stays as the caller left it; it must be initialised all the same, because it is read
// before the transfer.
bool CxpDiscovery::readRegister(uint32_t port, uint32_t address, uint32_t* value)
{
    uint32_t wire = *value;
    if (host_.ReadPacket(port, address, &wire, 4, kRegisterTimeoutMs) != 0)
        return false;
    *value = __builtin_bswap32(wire);
    return true;
}

// Counterpart of readRegister: the value 1 leaves as the bytes 00 00 00 01. True means that
// WritePacket returned 0; some callers go on without looking.
bool CxpDiscovery::writeRegister(uint32_t port, uint32_t address, uint32_t value)
{
    const uint32_t wire = __builtin_bswap32(value);
    return host_.WritePacket(port, address, &wire, 4, kRegisterTimeoutMs) == 0;
}

// Boards of these types accept 10000 and 12500, and PerformLinkReset first puts their requested
// ports back to 3125. Other types get neither.
bool CxpDiscovery::wideSpeeds()
{
    switch (host_.BoardType()) {
    case 2657: case 2658: case 2660: case 2661: case 2662: case 2663: case 2913: case 2915: case 2920:
        return true;
    default:
        return false;
    }
}

// Zero is accepted as no preference; PerformSpeedDetect then keeps its own order.
bool CxpDiscovery::IsValidSpeed(int32_t speed)
{
    switch (speed) {
    case 0: case 1250: case 2500: case 3125: case 5000: case 6250:
        return true;
    case 10000: case 12500:
        return wideSpeeds();
    default:
        return false;
    }
}

// The two argument checks return before a port is touched and before the monitor starts. Past them
// a failed stage does not end the method early: the LEDs are still set, the time is logged and the
// monitor is started.
int32_t CxpDiscovery::Run(PortMask ports, int32_t speed)
{
    trace("Starting Discovery ");
    std::lock_guard<templates::platform::RecursiveMutex> lock(host_.Mutex());
    const auto start = std::chrono::steady_clock::now();
    if (!IsValidSpeed(speed)) {
        record(tools::logging::LevelError,
               "Invalid user speed " + std::to_string(speed) + ": give 0 (the fastest the link takes) or 1250, 2500, "
               "3125, 5000, 6250" + (wideSpeeds() ? ", 10000, 12500" : ""));
        return kInvalidSpeed;
    }
    const uint32_t count = host_.PortCount();
    // Shifting a 32-bit value by 32 is undefined, so 32 or more ports take the full mask directly;
    // four ports give 0xF. Bits beyond that are dropped without an error as long as one usable bit
    // is left: 0x13 becomes 0x3.
    const PortMask all = count >= 32 ? ~0u : (1u << count) - 1;
    const PortMask mask = ports & all;
    if (mask == 0) {
        record(tools::logging::LevelError, "Invalid port mask 0x" + hex(ports) + ": the board has " +
                                               std::to_string(count) + " port(s) (mask 0x" + hex(all) +
                                               "); bit k of the mask for connector k");
        return kInvalidPorts;
    }
    record(tools::logging::LevelInfo,
           "Starting discovery; port mask 0x" + hex(mask) + "; links " + std::to_string(count));

    PortMask found = 0;
    // Power comes first, and a failure here skips the resets, the speed search and the topology,
    // leaving found at 0.
    int32_t result = ResetTrippedPorts();
    if (result == 0) {
        PerformCoreReset(mask);
        PerformLinkReset(mask);
        PerformSpeedDetect(speed, 0xF, &found);
        // Taken right after the speed search, so a port that a later stage gives up is still in
        // this mask.
        reportedLinkMask_ = found;
        if (found) {
            ScanTopology();
            result = SaveCameraInfo();
            if (result == 0)
                SetFinalLinkConfig();
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!(mask & (1u << host_.PortIndex(i))))
            continue;
        // The host is asked again instead of using found, because later stages may have reset
        // ports or locked further ones.
        const bool connected = host_.IsConnected(i);
        host_.SetLedMode(i, connected ? 8 : 2);
        if (connected && host_.GetLinkRole(i) == LinkRoleMaster)
            host_.ReadXmlLocation(i);
    }
    // Without a lock this code replaces whatever result stood before, so a power status failure
    // also comes out as -1210. Failures after a lock keep their own code.
    if (found == 0) {
        record(tools::logging::LevelError,
               "No physical connections found: no camera answered on port mask 0x" + hex(mask) +
                   "; plug the camera in, switch power over the link on (Qgc_powerSwitchExt) and scan again "
                   "once it has started");
        record(tools::logging::LevelNotice, "Try waiting for the camera to fully power up");
        record(tools::logging::LevelNotice, "If there were errors try connecting the camera links 1:1 to the frame "
                                            "grabber ports, or try using reverse order");
        result = kNoCameraFound;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    record(tools::logging::LevelNotice, "Discovery Time: " + std::to_string(elapsed.count()));
    trace("Ending Discovery " + std::to_string(result));
    // The mutex is still held here, so the monitor's first poll has to wait at least until Run
    // returns.
    StartMonitor();
    return result;
}

// Each pass reads all ports again and power-cycles just those whose state is 5 to 10. A port whose
// state cannot be read is logged and not counted as tripped.
int32_t CxpDiscovery::ResetTrippedPorts()
{
    int32_t attempts = host_.Setting("CXP::NumResetAttemptsOnPortTrip");
    for (;;) {
        PortMask tripped = 0;
        int32_t result = 0;
        for (uint32_t i = 0; i < host_.PortCount(); ++i) {
            const int32_t index = host_.PortIndex(i);
            int32_t status = 10;
            result = host_.PowerStatus(index, &status);
            if (result != 0)
                record(tools::logging::LevelInfo, "Failed to get power state for port " + std::to_string(index));
            else if (status >= 5 && status <= 10)
                tripped |= 1u << index;
        }
        if (tripped == 0)
            return result;
        record(tools::logging::LevelInfo,
               "Some ports are in a tripped state; port mask 0x" + hex(tripped) + "; resetting ports");
        host_.PowerOff(tripped);
        sleepMs(1);
        host_.PowerOn(tripped);
        wait("CXP::WaitAfterTripReset");
        // The count is tested after the power cycle, so a setting of 3 allows three cycles, while
        // 1, 0 or less still gives one. After the last cycle the states are not read again; the
        // warning shows the mask from before it.
        if (--attempts > 0)
            continue;
        record(tools::logging::LevelWarning, "Some ports are in a tripped state; port mask 0x" + hex(tripped));
        return result;
    }
}

// The host resets all its ports, requested or not; the core value is then set on the requested
// ones alone.
void CxpDiscovery::PerformCoreReset(PortMask ports)
{
    host_.ResetAllPorts();
    // Camera slots restart at 0, so a repeated discovery numbers its cameras from the beginning
    // again.
    nextCameraSlot_ = 0;
    for (uint32_t i = 0; i < host_.PortCount(); ++i)
        if (ports & (1u << host_.PortIndex(i)))
            host_.SetPortControlCoreReset(i, kHeldCore);
}

// Works in two passes, so that rate changes on all requested ports are made, and one shared wait
// for them is over, before the first connection reset goes out.
void CxpDiscovery::PerformLinkReset(PortMask ports)
{
    bool uplinkChanged = false;
    const uint32_t count = host_.PortCount();
    for (uint32_t i = 0; i < count; ++i) {
        if (!(ports & (1u << host_.PortIndex(i))))
            continue;
        host_.SetLedMode(i, 3);
        // Tags stay off until identification settles with the camera whether it answers tagged
        // packets.
        host_.SetTagMode(i, false);
        if (wideSpeeds()) {
            record(tools::logging::LevelInfo, "Resetting link speed");
            host_.SetUplinkBitRate(i, 3125, &uplinkChanged);
            host_.SetDownlinkBitRate(i, 3125);
        }
    }
    if (uplinkChanged)
        wait("CXP::WaitAfterUplinkSpeedReset");
    for (uint32_t i = 0; i < count; ++i) {
        const PortMask bit = 1u << host_.PortIndex(i);
        if (!(ports & bit))
            continue;
        record(tools::logging::LevelInfo, "Performing link reset on port " + std::to_string(bit));
        // The outcome is not checked: a port without a camera has nobody to answer, and the speed
        // search decides later which links exist.
        writeRegister(i, kCxpConnectionReset, 1);
        wait("CXP::WaitAfterLinkResetOnEachPort");
    }
    record(tools::logging::LevelInfo, "Link reset done on all requested ports");
    wait("CXP::WaitAfterLinkResetDone");
}

// Tries one speed after another on the ports still unlocked and gathers those that lock. With an
// empty mask *found is left untouched, so the caller has to initialise it.
void CxpDiscovery::PerformSpeedDetect(int32_t speed, PortMask ports, PortMask* found)
{
    if (ports == 0)
        return;
    std::vector<int32_t> candidates = {3125, 1250, 6250, 5000, 2500};
    // A requested speed is a preference and not a limit: it moves to the front and the others
    // follow. 5000 gives 5000, 3125, 1250, 6250, 2500, while 12500 is not in the list and becomes
    // a sixth candidate.
    if (speed != 0) {
        if (auto same = std::find(candidates.begin(), candidates.end(), speed); same != candidates.end())
            candidates.erase(same);
        candidates.insert(candidates.begin(), speed);
    }
    PortMask remaining = ports;
    PortMask locked = 0;
    for (int32_t candidate : candidates) {
        if (remaining == 0)
            break;
        record(tools::logging::LevelInfo, "Trying to lock links at " + gigabits(candidate) + " Gbps");
        host_.SetUplinkSpeed(remaining, candidate, nullptr);
        PortMask now = 0;
        host_.LockPortsAtSpeed(remaining, candidate, &now);
        // Ports that locked leave the search and keep their speed; another round would train them
        // at a different rate. If 0xF was open and 0x3 locked, 0xC goes on to the next candidate.
        remaining &= ~now;
        locked |= now;
    }
    *found = locked;
}

// Two passes are needed because an extension may stand before its master in the port list: all
// masters get their host id first, and only then is it read back on every connected port to tell
// which camera the port belongs to.
void CxpDiscovery::ScanTopology()
{
    const uint32_t count = host_.PortCount();
    connectionNumbers_.assign(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        if (!host_.IsConnected(i))
            continue;
        uint32_t number = 0xFFFFFFFFu;
        bool ok = readRegister(i, kCxpDeviceConnectionId, &number);
        if (ok) {
            connectionNumbers_[i] = number;
            // Connection number 0 marks a camera's master connection. Its host id joins board
            // index and applet camera number: board 1 and camera 2 make 0x102.
            if (number == 0) {
                const uint32_t hostId = static_cast<uint32_t>(host_.BoardIndex()) << 8 |
                                        host_.AppletCameraId(nextCameraSlot_);
                ok = writeRegister(i, kCxpMasterHostConnectionId, hostId);
                // The slot is used up even if the write failed, so no two cameras of one scan
                // share a slot.
                ++nextCameraSlot_;
            }
        }
        if (!ok) {
            record(tools::logging::LevelError, "Failed to set camera master id - Port: " +
                                                   std::to_string(host_.PortIndex(i)) +
                                                   " Speed: " + std::to_string(host_.GetLinkSpeed(i)));
            host_.ResetPortState(i);
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!host_.IsConnected(i))
            continue;
        uint32_t hostId = 0;
        if (!readRegister(i, kCxpMasterHostConnectionId, &hostId))
            continue;
        const uint32_t number = connectionNumbers_[i];
        // The low byte of the host id goes into the link id above the connection number: 0x102
        // with connection 1 gives 0x20001. Ports of one camera thus share the upper part, which
        // SetFinalLinkConfig groups them by.
        host_.SetLinkRole(i, number != 0 ? LinkRoleExtension : LinkRoleMaster, ((hostId & 0xFF) << 16) + number);
    }
}

// Further connections come before the port map, because the map covers connected ports only.
// Cameras are identified last, through their master ports, once the routing stands.
int32_t CxpDiscovery::SaveCameraInfo()
{
    trace("Starting SaveCameraInfo");
    const int32_t result = ConnectUnconnectedPorts();
    if (result != 0)
        return result;
    ApplyPortMap();
    if (host_.PortCount() > 1)
        sleepMs(256);
    for (uint32_t i = 0; i < host_.PortCount(); ++i)
        if (host_.GetLinkRole(i) == LinkRoleMaster)
            host_.ReadCameraInfo(i);
    return 0;
}

// Where the applet expects more connections than are up, the camera is asked for more links at its
// master's speed and further ports are tried. One connected port at the end is enough for success,
// whatever came of those attempts.
int32_t CxpDiscovery::ConnectUnconnectedPorts()
{
    const uint32_t count = host_.PortCount();
    for (uint32_t m = 0; m < count; ++m) {
        if (host_.GetLinkRole(m) != LinkRoleMaster)
            continue;
        const uint32_t id = host_.GetCameraLinkId(m);
        const uint32_t appletLinks = host_.CountAppletLinks(id);
        const uint32_t connected = host_.CountCameraPorts(id);
        trace("Applet links " + std::to_string(appletLinks) + ", connected " + std::to_string(connected));
        if (appletLinks <= connected)
            continue;
        record(tools::logging::LevelNotice, "ConnectUnconnectedPorts Detect open port on: 0x" + hex(id));
        uint32_t config = 0;
        if (!readRegister(m, kCxpConnectionConfigDefault, &config))
            continue;
        const uint32_t cameraLinks = GetConnectionConfigLinks(config);
        trace("Camera links " + std::to_string(cameraLinks));
        // Cameras with more links than the applet offers, or with none beyond those already up,
        // stay as they are. With 4 applet links, 1 connected and a camera of 2, the camera is
        // configured for 2.
        if (cameraLinks > appletLinks || cameraLinks <= connected)
            continue;
        const uint32_t n = std::min(appletLinks, cameraLinks);
        const int32_t speed = host_.GetLinkSpeed(m);
        const bool written =
            writeRegister(m, kCxpConnectionConfig, MakeConnectionConfig(static_cast<uint32_t>(speed), n));
        trace(std::string("ConnectionConfig ") + (written ? "written" : "not written"));
        wait("CXP::WaitAfterCameraConfigDone", "Wait ");
        for (uint32_t k = 0; k + connected < n; ++k) {
            const uint32_t wanted = id + connected + 1 + k;
            for (uint32_t j = 0; j < count; ++j)
                if (host_.GetCameraLinkId(j) == wanted && host_.LockLinksAtSpeed(j, speed) == 0)
                    break;
        }
    }
    for (uint32_t i = 0; i < count; ++i)
        if (host_.IsConnected(i))
            return 0;
    return kInvalidPorts;
}

// Pairs each connected port with the applet link that expects its camera link id, then switches
// the board's routing to match. A port no applet link expects is reset and gets no pair.
void CxpDiscovery::ApplyPortMap()
{
    const std::vector<ICxpDiscoveryHost::AppletLink> links = host_.AppletLinks();
    std::vector<PortPair> pairs;
    const uint32_t count = host_.PortCount();
    for (uint32_t i = 0; i < count; ++i) {
        if (!host_.IsConnected(i))
            continue;
        const uint32_t id = host_.GetCameraLinkId(i);
        auto match = std::find_if(links.begin(), links.end(),
                                  [id](const ICxpDiscoveryHost::AppletLink& link) { return link.appletLinkId == id; });
        if (match != links.end()) {
            pairs.push_back({match->appletPort, host_.PortIndex(i)});
            host_.SetAppletLinkId(i, id);
            trace("Port " + std::to_string(host_.PortIndex(i)) + " routed to applet port " +
                  std::to_string(match->appletPort));
        } else {
            trace("Port " + std::to_string(host_.PortIndex(i)) + " with camera link id 0x" + hex(id) +
                  " matches no applet link");
            host_.ResetPortState(i);
        }
    }
    const uint64_t selector = MakePortMapWord(pairs);
    trace("New Selector: 0x" + hex(selector));
    // The cores are held while the routing switches and restored only after each port has its new
    // applet port and registers, as both follow from the selector.
    host_.HoldControlCores(kHeldCore);
    host_.SwitchDiscoverySelector(selector);
    for (uint32_t i = 0; i < count; ++i) {
        // The upper half of the selector holds one hex digit per port, lowest first: an upper half
        // of 0x21 gives port 0 applet port 1 and port 1 applet port 2. The word has room for eight
        // ports, i from 0 to 7.
        const int32_t appletPort = static_cast<int32_t>((selector >> (32 + 4 * i)) & 0xF);
        host_.SetAppletPort(i, appletPort);
        host_.ResolvePortRegisters(i, appletPort);
    }
    host_.RestoreControlCores(selector);
}

// Brings each camera to the faster of its default and its current speed over the links actually
// connected. Nothing is written when speed and link count already equal the camera's default.
void CxpDiscovery::SetFinalLinkConfig()
{
    const uint32_t count = host_.PortCount();
    for (uint32_t m = 0; m < count; ++m) {
        if (host_.GetLinkRole(m) != LinkRoleMaster)
            continue;
        uint32_t config = 0;
        if (!readRegister(m, kCxpConnectionConfigDefault, &config))
            continue;
        // The upper 16 bits carry the number of connections, so 0x0004 there means four links.
        const uint32_t defaultLinks = config >> 16;
        const uint32_t defaultSpeed = GetConnectionConfigSpeed(config);
        const uint32_t currentSpeed = static_cast<uint32_t>(host_.GetLinkSpeed(m));
        const uint32_t target = std::max(defaultSpeed, currentSpeed);
        const uint32_t master = LinkMasterId(host_.GetCameraLinkId(m));
        PortMask cameraMask = 0;
        uint32_t n = 0;
        for (uint32_t j = 0; j < count; ++j) {
            if (LinkMasterId(host_.GetCameraLinkId(j)) == master && host_.IsConnected(j)) {
                cameraMask |= 1u << host_.PortIndex(j);
                ++n;
            }
        }
        if (defaultSpeed == currentSpeed && n == defaultLinks)
            continue;
        // The camera is told over the link as it still runs; only then does the host change its
        // own uplink, wait, and lock at the new speed.
        writeRegister(m, kCxpConnectionConfig, MakeConnectionConfig(target, n));
        host_.SetUplinkSpeed(cameraMask, static_cast<int32_t>(target), nullptr);
        wait("CXP::WaitAfterCameraConfigDone", "Wait ");
        PortMask locked = 0;
        host_.LockPortsAtSpeed(cameraMask, static_cast<int32_t>(target), &locked);
        // All ports of the camera must lock; a partial lock counts as failure and sends the whole
        // group to the lower speed. With default 6250 and current 3125 the target is 6250 and the
        // fallback 3125.
        if (locked == cameraMask)
            continue;
        const int32_t fallback = static_cast<int32_t>(std::min(defaultSpeed, currentSpeed));
        bool changed = false;
        host_.SetUplinkSpeed(cameraMask, fallback, &changed);
        if (changed)
            wait("CXP::WaitAfterUplinkSpeedReset");
        PortMask relocked = 0;
        host_.LockPortsAtSpeed(cameraMask, fallback, &relocked);
    }
}

}  // namespace quon::genicam
