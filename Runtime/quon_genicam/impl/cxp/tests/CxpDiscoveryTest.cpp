// CoaXPress discovery and link monitor on a scripted four-port board: each
// board port may carry one connection of a camera (camera, connection
// number, the speed it sends at); the board locks a port only at that speed
// and answers the cameras' bootstrap registers through connected ports.
#include "CxpDiscovery.h"
#include "LogCapture.h"
#include "Logging.h"
#include "protocol/PacketUtils.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include "WaitFor.h"

#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace quon::genicam {
namespace {

using namespace std::chrono;
using testing::within;

// Runs CxpDiscovery against a simulated board and checks what it leaves behind: link roles and
// ids, routing to applet ports, the camera's host id, power switching, LEDs, log records and
// events. A test cables Camera objects to ports with Plug; discovery then works through the
// ICxpDiscoveryHost methods of FakeBoard, which change or record the state that the test reads
// afterwards. A Run that is not refused also starts a monitor that keeps calling the board. Tests
// therefore hold the board's mutex or stop the monitor before they read plain fields, and
// otherwise use the atomics and Events().
struct Camera {
    int32_t speed = 6250;       // what it sends at
    uint32_t defaultLinks = 1;  // ConnectionConfigDefault
    int32_t defaultSpeed = 6250;
    uint32_t hostId = 0;
    uint32_t connectionConfig = 0;
};

// The first four fields are the physical side, set up by the tests; the rest is what the board
// believes and changes as discovery calls it. Two ports may point to the same Camera, which makes
// them two links of one camera. The pointer is not owned, so the Camera must live as long as
// discovery can use the board.
struct BoardPort {
    Camera* camera = nullptr;
    uint32_t connection = 0;
    bool plugged = true;
    // PowerOn treats 5 and above as a trip that switching the power on clears; it then puts back
    // 1.
    int32_t powerStatus = 1;
    // The board's view.
    bool connected = false;
    int32_t role = LinkRoleNotConnected;
    uint32_t cameraLinkId = kNoLinkId;
    uint32_t appletLinkId = kNoLinkId;
    int32_t appletPort = -1;
    int32_t speed = -1;
    int32_t led = 0;
};

// The host methods do not take the mutex themselves; only Plug, Unplug and Replug do, because
// tests call those while the monitor may be running. The two atomics can be read without it, and
// the events have a lock of their own.
class FakeBoard : public ICxpDiscoveryHost {
public:
    explicit FakeBoard(int32_t type = 2915) : type_(type) {}

    void Plug(uint32_t port, Camera& camera, uint32_t connection = 0)
    {
        std::lock_guard<templates::platform::RecursiveMutex> lock(mutex_);
        ports[port].camera = &camera;
        ports[port].connection = connection;
        ports[port].plugged = true;
    }
    // Only the cable state changes. The port keeps its connected flag, speed and role, so the loss
    // shows up solely through IsTransceiverLocked, and Replug can bring the same camera back.
    void Unplug(uint32_t port)
    {
        std::lock_guard<templates::platform::RecursiveMutex> lock(mutex_);
        ports[port].plugged = false;
    }
    void Replug(uint32_t port)
    {
        std::lock_guard<templates::platform::RecursiveMutex> lock(mutex_);
        ports[port].plugged = true;
    }

    int32_t BoardType() override { return type_; }
    int32_t BoardIndex() override { return 3; }
    templates::platform::RecursiveMutex& Mutex() override { return mutex_; }
    tools::logging::Logger& Logger() override
    {
        return tools::logging::Logging::getLogger("quon.genicam.CxpController");
    }
    // Tests depend on both values: 3 attempts give the six power entries of the stuck port, and 5
    // ms per poll gives the 1000 / 5 = 200 polls between retries.
    int32_t Setting(const char* key) override
    {
        const std::string k = key;
        if (k == "CXP::NumResetAttemptsOnPortTrip")
            return 3;
        if (k == "CXP::ReadyThreadSleepTimeMs")
            return 5;
        return 0;
    }

    uint32_t PortCount() override { return 4; }
    int32_t PortIndex(uint32_t port) override { return static_cast<int32_t>(port); }
    bool IsConnected(uint32_t port) override { return ports[port].connected; }
    bool IsTransceiverLocked(uint32_t port) override
    {
        if (port == 3)
            ++polls;  // every poll asks each port once
        return ports[port].connected && ports[port].plugged && ports[port].camera &&
               ports[port].camera->speed == ports[port].speed;
    }
    int32_t GetLinkRole(uint32_t port) override { return ports[port].role; }
    uint32_t GetCameraLinkId(uint32_t port) override { return ports[port].cameraLinkId; }
    int32_t GetLinkSpeed(uint32_t port) override { return ports[port].speed; }
    // Forgets the link but leaves the cabling, the applet port and the LED mode as they are, so a
    // port that is still plugged can be locked again.
    void ResetPortState(uint32_t port) override
    {
        BoardPort& p = ports[port];
        p.connected = false;
        p.role = LinkRoleNotConnected;
        p.cameraLinkId = p.appletLinkId = kNoLinkId;
        p.speed = -1;
    }
    void SetLedMode(uint32_t port, int32_t mode) override { ports[port].led = mode; }
    void SetTagMode(uint32_t, bool) override {}
    void SetUplinkBitRate(uint32_t, int32_t, bool*) override {}
    void SetDownlinkBitRate(uint32_t, int32_t) override {}
    void SetPortControlCoreReset(uint32_t port, int32_t value) override { coreResets[port] = value; }
    // Only an exact match locks: a camera sending at 6250 is refused at 3125 and at 12500. A
    // refusal changes nothing, so an earlier connection stays recorded.
    int32_t LockLinksAtSpeed(uint32_t port, int32_t megabits) override
    {
        BoardPort& p = ports[port];
        if (!p.camera || !p.plugged || p.camera->speed != megabits)
            return -1207;
        p.connected = true;
        p.speed = megabits;
        return 0;
    }
    int32_t ReadPacket(uint32_t port, uint32_t address, void* buffer, uint32_t length, uint32_t) override
    {
        BoardPort& p = ports[port];
        if (!p.connected || !p.camera || length != 4)
            return -256;
        uint32_t value = 0;
        switch (address) {
        case kCxpDeviceConnectionId: value = p.connection; break;
        // The host id belongs to the camera, not to the cable, so an extension link reads back
        // what was written through the master. The connection number above differs from port to
        // port.
        case kCxpMasterHostConnectionId: value = p.camera->hostId; break;
        case kCxpConnectionConfigDefault:
            value = MakeConnectionConfig(static_cast<uint32_t>(p.camera->defaultSpeed), p.camera->defaultLinks);
            break;
        default: return -64;
        }
        // Registers travel with the high byte first. On a little-endian machine the swap turns the
        // value 1 into the bytes 00 00 00 01; WritePacket swaps back the same way.
        value = __builtin_bswap32(value);
        std::memcpy(buffer, &value, 4);
        return 0;
    }
    int32_t WritePacket(uint32_t port, uint32_t address, const void* buffer, uint32_t length, uint32_t) override
    {
        BoardPort& p = ports[port];
        if (!p.connected || !p.camera || length != 4)
            return -256;
        uint32_t value = 0;
        std::memcpy(&value, buffer, 4);
        value = __builtin_bswap32(value);
        // Each accepted write is logged, also one to an address that the fake does not model; such
        // a write succeeds without further effect.
        writes.push_back({port, address, value});
        // The camera takes its host id only over connection 0. The same write through an extension
        // link is logged but leaves the id unchanged.
        if (address == kCxpMasterHostConnectionId && p.connection == 0)
            p.camera->hostId = value;
        if (address == kCxpConnectionConfig)
            p.camera->connectionConfig = value;
        return 0;
    }
    void SetLinkRole(uint32_t port, int32_t role, uint32_t id) override
    {
        ports[port].role = role;
        ports[port].cameraLinkId = id;
    }
    void SetAppletLinkId(uint32_t port, uint32_t id) override { ports[port].appletLinkId = id; }
    void SetAppletPort(uint32_t port, int32_t appletPort) override { ports[port].appletPort = appletPort; }
    void ResolvePortRegisters(uint32_t, int32_t) override {}
    void ReadCameraInfo(uint32_t port) override { ++identified[port]; }
    void ReadXmlLocation(uint32_t) override {}

    void ResetAllPorts() override
    {
        for (uint32_t i = 0; i < 4; ++i)
            ResetPortState(i);
    }
    void PowerOn(PortMask mask) override
    {
        power.push_back("on " + std::to_string(mask));
        for (uint32_t i = 0; i < 4; ++i)
            if (mask & (1u << i) && ports[i].powerStatus >= 5)
                ports[i].powerStatus = 1;
    }
    void PowerOff(PortMask mask) override { power.push_back("off " + std::to_string(mask)); }
    int32_t PowerStatus(int32_t port, int32_t* status) override
    {
        *status = ports[static_cast<uint32_t>(port)].powerStatus;
        return 0;
    }
    int32_t SwitchDiscoverySelector(uint64_t value) override
    {
        selector = value;
        return 0;
    }
    void SetUplinkSpeed(PortMask, int32_t megabits, bool*) override { uplinkSpeeds.push_back(megabits); }
    // Counts one attempt per call however many ports the mask has, so one pass over five speeds
    // adds 5. Ports that lock are added to the caller's mask; bits already in it are kept.
    void LockPortsAtSpeed(PortMask mask, int32_t megabits, PortMask* locked) override
    {
        ++lockAttempts;
        for (uint32_t i = 0; i < 4; ++i)
            if (mask & (1u << i) && LockLinksAtSpeed(i, megabits) == 0)
                *locked |= 1u << i;
    }
    // Both sides are reduced to their master id, so the links of one camera are counted together
    // whichever of their ids is passed in.
    uint32_t CountAppletLinks(uint32_t id) override
    {
        uint32_t n = 0;
        for (const AppletLink& link : appletLinks)
            n += LinkMasterId(link.appletLinkId) == LinkMasterId(id);
        return n;
    }
    uint32_t CountCameraPorts(uint32_t id) override
    {
        uint32_t n = 0;
        for (const BoardPort& p : ports)
            n += p.connected && LinkMasterId(p.cameraLinkId) == LinkMasterId(id);
        return n;
    }
    void HoldControlCores(int32_t) override {}
    void RestoreControlCores(uint64_t) override {}
    std::vector<AppletLink> AppletLinks() override { return appletLinks; }
    uint32_t AppletCameraId(uint32_t slot) override { return slot; }
    // Keeps the poll count at the moment of the event, so that tests can measure a delay in polls
    // rather than in time, which depends on the load of the machine.
    void RaiseEvent(int32_t event, PortMask mask) override
    {
        std::lock_guard<std::mutex> lock(eventMutex);
        events.push_back({event, mask, steady_clock::now(), polls.load()});
    }

    struct Write {
        uint32_t port;
        uint32_t address;
        uint32_t value;
    };
    struct Event {
        int32_t event;
        PortMask mask;
        steady_clock::time_point at;
        int poll;  // polls counted when it was raised
    };
    // Returns a copy, so a test can go through the events while the monitor adds more.
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(eventMutex);
        return events;
    }

    BoardPort ports[4];
    // Four one-link cameras by default, on applet ports 0-3.
    std::vector<AppletLink> appletLinks = {{0, 0x00000}, {1, 0x10000}, {2, 0x20000}, {3, 0x30000}};
    std::map<uint32_t, int32_t> coreResets;
    std::map<uint32_t, int> identified;
    std::vector<Write> writes;
    std::vector<std::string> power;
    std::vector<int32_t> uplinkSpeeds;
    std::atomic<int> lockAttempts{0};
    std::atomic<int> polls{0};
    uint64_t selector = 0;
    std::mutex eventMutex;
    std::vector<Event> events;

private:
    int32_t type_;
    templates::platform::RecursiveMutex mutex_;
};

TEST(CxpDiscovery, OneCameraOnOneLink)
{
    FakeBoard board;
    Camera camera;
    board.Plug(0, camera);
    // Declared after the board and the camera and therefore destroyed before them, as it holds on
    // to the board, which points to the camera. The other tests keep this order.
    CxpDiscovery discovery(board);
    ASSERT_EQ(discovery.Run(0xF, 0), 0);
    std::lock_guard<templates::platform::RecursiveMutex> hold(board.Mutex());  // no monitor poll while we look
    // Automatic detection: port 0 locks at the third speed, the empty ports
    // are tried at every one.
    EXPECT_EQ(std::vector<int32_t>(board.uplinkSpeeds.begin(), board.uplinkSpeeds.begin() + 5),
              (std::vector<int32_t>{3125, 1250, 6250, 5000, 2500}));
    EXPECT_EQ(board.ports[0].role, LinkRoleMaster);
    EXPECT_EQ(board.ports[0].cameraLinkId, 0u);
    EXPECT_EQ(board.ports[0].speed, 6250);
    EXPECT_EQ(camera.hostId, 3u << 8) << "board index 3, applet camera 0";
    EXPECT_EQ(board.ports[0].appletPort, 0);
    EXPECT_EQ(board.ports[0].appletLinkId, 0u);
    // The camera sits on board port 0 and belongs on applet port 0, so no port has to be rerouted.
    EXPECT_EQ(board.selector, kIdentityPortMap);
    EXPECT_EQ(board.identified[0], 1);
    EXPECT_EQ(discovery.ReportedLinkMask(), 1u);
    // The port with the camera ends in mode 8, a searched port without one in mode 2. Ports
    // outside the mask are not touched, as the test without a camera shows.
    EXPECT_EQ(board.ports[0].led, 8);
    EXPECT_EQ(board.ports[1].led, 2);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(board.coreResets[i], 6) << i;
    EXPECT_TRUE(discovery.IsMonitorRunning());
}

TEST(CxpDiscovery, TwoLinkCameraIsRoutedByThePortMap)
{
    FakeBoard board;
    // The applet expects camera 0 with two links on applet ports 0 and 1;
    // the cables sit on board ports 2 (master) and 3.
    board.appletLinks = {{0, 0x00000}, {1, 0x00001}, {2, 0x10000}, {3, 0x20000}};
    Camera camera;
    camera.speed = camera.defaultSpeed = 3125;
    camera.defaultLinks = 2;
    // Both ports share one Camera, and the connection number decides the roles: 0 makes port 2 the
    // master, 1 makes port 3 the extension, although neither is the first port of the board.
    board.Plug(2, camera, 0);
    board.Plug(3, camera, 1);
    CxpDiscovery discovery(board);
    ASSERT_EQ(discovery.Run(0xF, 3125), 0);
    std::lock_guard<templates::platform::RecursiveMutex> hold(board.Mutex());
    EXPECT_EQ(board.uplinkSpeeds.front(), 3125);
    EXPECT_EQ(board.ports[2].role, LinkRoleMaster);
    EXPECT_EQ(board.ports[3].role, LinkRoleExtension);
    EXPECT_EQ(board.ports[3].cameraLinkId, 1u);
    EXPECT_EQ(board.ports[2].appletPort, 0);
    EXPECT_EQ(board.ports[3].appletPort, 1);
    // Applet ports 0 and 1 fed by board ports 2 and 3; the free ones paired in order.
    EXPECT_EQ(board.selector & 0xFFFF, 0x1032u);
    // Each hex digit names a board port, with applet port 0 in the lowest digit: 0x1032 reads 2,
    // 3, 0, 1 from the low end. The selector carries the same 16 bits again from bit 32 up.
    EXPECT_EQ(board.selector >> 32 & 0xFFFF, 0x1032u);
    EXPECT_EQ(discovery.ReportedLinkMask(), 0xCu);
}

TEST(CxpDiscovery, CamerasAreNumberedInPortOrder)
{
    FakeBoard board;
    Camera first;
    Camera second;
    board.Plug(0, first);
    board.Plug(2, second);
    CxpDiscovery discovery(board);
    ASSERT_EQ(discovery.Run(0xF, 0), 0);
    std::lock_guard<templates::platform::RecursiveMutex> hold(board.Mutex());
    // The board index sits above the low eight bits and the camera number in them, so the two
    // cameras get 0x300 and 0x301. Empty port 1 uses up no number.
    EXPECT_EQ(first.hostId, 3u << 8 | 0);
    EXPECT_EQ(second.hostId, 3u << 8 | 1);
    EXPECT_EQ(board.ports[0].cameraLinkId, 0x00000u);
    // In link ids the camera number starts at bit 16, so camera 1 has master id 0x10000. The
    // default applet table lists that id on applet port 1, which is why board port 2 is routed
    // there.
    EXPECT_EQ(board.ports[2].cameraLinkId, 0x10000u);
    EXPECT_EQ(board.ports[2].appletPort, 1) << "camera 1 goes to the applet's port of camera 1";
}

TEST(CxpDiscovery, NoCameraGivesHintsAndStillStartsTheMonitor)
{
    testing::LogCapture capture("quon.genicam.CxpController=3,*=7");
    FakeBoard board;
    CxpDiscovery discovery(board);
    EXPECT_EQ(discovery.Run(0x3, 0), -1210);
    std::lock_guard<templates::platform::RecursiveMutex> hold(board.Mutex());
    const auto texts = capture.texts("quon.genicam.CxpController");
    // Compares only the end of a record, since other text comes before the last "|". The size
    // check also keeps the subtraction from wrapping around on records shorter than the message.
    auto has = [&](const std::string& message) {
        return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
            return t.size() > message.size() && t.compare(t.size() - message.size(), message.size(), message) == 0;
        });
    };
    EXPECT_TRUE(has("|No physical connections found: no camera answered on port mask 0x3; plug the camera in, "
                    "switch power over the link on (Qgc_powerSwitchExt) and scan again once it has started"));
    EXPECT_TRUE(has("|Try waiting for the camera to fully power up"));
    EXPECT_TRUE(has("|If there were errors try connecting the camera links 1:1 to the frame grabber ports, or try "
                    "using reverse order"));
    EXPECT_EQ(board.ports[0].led, 2);
    EXPECT_EQ(board.ports[1].led, 2);
    EXPECT_EQ(board.ports[2].led, 0) << "outside the mask";
    EXPECT_TRUE(discovery.IsMonitorRunning());
}

TEST(CxpDiscovery, ATrippedPortIsPowerCycled)
{
    FakeBoard board;
    Camera camera;
    board.Plug(1, camera);
    board.ports[1].powerStatus = 6;
    CxpDiscovery discovery(board);
    ASSERT_EQ(discovery.Run(0xF, 0), 0);
    discovery.StopMonitor();
    // The numbers are port masks: 2 is bit 1, the tripped port alone. The fake locks a port
    // whatever its power status, so this log, not the role below, proves the cycle.
    EXPECT_EQ(board.power, (std::vector<std::string>{"off 2", "on 2"}));
    EXPECT_EQ(board.ports[1].role, LinkRoleMaster);

    // A port that stays tripped is cycled three times, then given up.
    struct Stuck : FakeBoard {
        // Logs the call without resetting powerStatus, so the port still reads 9 after each cycle
        // and the attempts run out.
        void PowerOn(PortMask mask) override { power.push_back("on " + std::to_string(mask)); }
    } stuck;
    stuck.ports[1].powerStatus = 9;
    CxpDiscovery again(stuck);
    EXPECT_EQ(again.ResetTrippedPorts(), 0);
    // Three attempts with one "off" and one "on" each. Giving up is not an error: the call above
    // still returns 0.
    EXPECT_EQ(stuck.power.size(), 6u);
}

TEST(CxpDiscovery, SpeedsAndMasksTheBoardRefuses)
{
    testing::LogCapture capture("quon.genicam.CxpController=5,*=7");
    FakeBoard narrow(2641);
    CxpDiscovery discovery(narrow);
    EXPECT_EQ(discovery.Run(0xF, 10000), -1200);
    EXPECT_EQ(discovery.Run(0xF, 4000), -1200);
    // Bit 4 would be a fifth port, while PortCount gives 4 and valid masks use bits 0 to 3 only.
    EXPECT_EQ(discovery.Run(0x10, 0), -1208);
    EXPECT_FALSE(discovery.IsMonitorRunning()) << "refused calls touch nothing";
    EXPECT_EQ(narrow.uplinkSpeeds.size(), 0u);
    const auto texts = capture.texts("quon.genicam.CxpController");
    // One record per refused call, in call order: texts[0] belongs to speed 10000 and texts[2] to
    // the mask.
    ASSERT_EQ(texts.size(), 3u);
    // The records name what the board takes.
    EXPECT_NE(texts[0].find("|Invalid user speed 10000: give 0 (the fastest the link takes) or 1250, 2500, 3125, "
                            "5000, 6250"),
              std::string::npos)
        << texts[0];
    EXPECT_EQ(texts[0].find("12500"), std::string::npos) << texts[0];
    EXPECT_NE(texts[2].find("|Invalid port mask 0x10: the board has "), std::string::npos) << texts[2];
    EXPECT_NE(texts[2].find("; bit k of the mask for connector k"), std::string::npos) << texts[2];

    FakeBoard wide(2915);
    CxpDiscovery fast(wide);
    EXPECT_TRUE(fast.IsValidSpeed(12500));
    EXPECT_FALSE(discovery.IsValidSpeed(12500));
}

TEST(CxpDiscovery, RequestedSpeedIsTriedFirst)
{
    FakeBoard board;
    CxpDiscovery discovery(board);
    PortMask found = 0;
    // Called directly, without Run, so no monitor adds speeds to the list. With no camera plugged
    // in, nothing locks and the whole sequence is tried.
    discovery.PerformSpeedDetect(5000, 0xF, &found);
    // The requested speed moves to the front and is not tried again in its usual place after 6250.
    // Below, 10000 is not among the five automatic speeds, so it comes as a sixth.
    EXPECT_EQ(board.uplinkSpeeds, (std::vector<int32_t>{5000, 3125, 1250, 6250, 2500}));
    board.uplinkSpeeds.clear();
    discovery.PerformSpeedDetect(10000, 0xF, &found);
    EXPECT_EQ(board.uplinkSpeeds, (std::vector<int32_t>{10000, 3125, 1250, 6250, 5000, 2500}));
}

TEST(CxpLinkMonitor, UnplugAndReplugAreReported)
{
    FakeBoard board;
    Camera camera;
    board.Plug(0, camera);
    CxpDiscovery discovery(board);
    ASSERT_EQ(discovery.Run(0xF, 0), 0);

    board.Unplug(0);
    const int pollsAtUnplug = board.polls.load();
    ASSERT_TRUE(within(seconds(5), [&] { return !board.Events().empty(); }));
    auto events = board.Events();
    // Two rather than one leaves room for a poll that was already under way when the cable was
    // pulled.
    EXPECT_LE(events[0].poll - pollsAtUnplug, 2) << "lost links are noticed at the next poll";
    EXPECT_EQ(events[0].event, kCxpLinksLost);
    EXPECT_EQ(events[0].mask, 1u);

    board.Replug(0);
    const int pollsAtReplug = board.polls.load();
    // The long timeout only keeps a slow machine from failing here; the real limit is the number
    // of polls checked below.
    ASSERT_TRUE(within(seconds(20), [&] { return board.Events().size() >= 2; }));
    events = board.Events();
    const int pollsToRetry = events[1].poll - pollsAtReplug;
    EXPECT_EQ(events[1].event, kCxpLinksUp);
    EXPECT_EQ(events[1].mask, 1u);
    // Ports without a link are retried once every 1000 / 5 polls (about a
    // second; counted in polls, which a loaded machine only stretches).
    EXPECT_LE(pollsToRetry, 200 + 2);
    EXPECT_EQ(discovery.ReportedLinkMask(), 1u);
}

TEST(CxpLinkMonitor, LinksWithoutCameraAreRetriedOnceASecond)
{
    FakeBoard board;
    Camera camera;
    board.Plug(0, camera);
    CxpDiscovery discovery(board);
    ASSERT_EQ(discovery.Run(0xF, 0), 0);
    // Taken after Run, so that the attempts of the discovery itself are left out. Port 0 has its
    // camera; the empty ports 1 to 3 cause the retries.
    const int before = board.lockAttempts.load();
    const auto start = steady_clock::now();
    std::this_thread::sleep_for(milliseconds(2300));
    // Stopped first, so that the count is not read in the middle of a retry
    // (a loaded machine may deschedule the monitor there).
    discovery.StopMonitor();
    const int retries = board.lockAttempts.load() - before;
    // From here on this variable hides std::chrono::seconds in the test. Dividing by 1000.0 keeps
    // the fraction for the limit below: 2.3 s gives 5 * int(4.3) = 20 attempts at most.
    const auto seconds = duration_cast<milliseconds>(steady_clock::now() - start).count() / 1000.0;
    // Five candidate speeds per retry; one retry when the monitor starts
    // and one a second after (a loaded machine may fall behind, never ahead).
    EXPECT_GE(retries, 5);
    EXPECT_LE(retries, 5 * static_cast<int>(seconds + 2));
    // A remainder would mean that a retry stopped before it had tried all five speeds.
    EXPECT_EQ(retries % 5, 0);
    // Ports that never had a link are not reported as lost, and failed retries raise no event
    // either.
    EXPECT_TRUE(board.Events().empty());
    EXPECT_FALSE(discovery.IsMonitorRunning());
}

TEST(CxpLinkMonitor, AllLinksUpMeansNoRetry)
{
    FakeBoard board;
    Camera cameras[4];
    for (uint32_t i = 0; i < 4; ++i)
        board.Plug(i, cameras[i]);
    CxpDiscovery discovery(board);
    ASSERT_EQ(discovery.Run(0xF, 0), 0);
    const int before = board.lockAttempts.load();
    // The monitor polled a few times (every poll asks each port) and found
    // nothing to retry.
    const int polls = board.polls.load();
    // Waiting for five more polls gives the monitor a chance to retry; without it the unchanged
    // count below would prove nothing.
    ASSERT_TRUE(within(seconds(5), [&] { return board.polls.load() >= polls + 5; }));
    EXPECT_EQ(board.lockAttempts.load(), before);
    // The counter stays at 0 while each port has its link.
    EXPECT_EQ(discovery.PollCounter(), 0u);
    EXPECT_TRUE(board.Events().empty());
}

}  // namespace
}  // namespace quon::genicam
