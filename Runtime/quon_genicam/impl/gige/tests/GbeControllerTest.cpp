// The GigE controller on simulated two-port boards: a 3650 with PHYs and a
// camera on port 1 whose link comes up after the board opened, and a 2662
// without PHYs. Link up -> network start -> event 0 -> the camera is found,
// connected and its features work; link down -> event 1 and the camera is
// forgotten; the board properties; the PHY set-up.
#include "Board.h"
#include "CameraInterface.h"
#include "ChildProcess.h"
#include "board/HalRefusal.h"
#include "FeatureAccess.h"
#include "GbeController.h"
#include "ModrunBinding.h"
#include "QuonHalBinding.h"
#include "SimCalls.h"
#include "StoppedBoardHolder.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "quon_sim_control.h"
#include "quon_sim_gige.h"

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace quon::genicam {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Runs CGbeController on simulated boards and compares what it reports through ports, properties
// and events with what the simulator's PHYs, registers and camera hold. A test makes a Board first
// and the controller after it, so that the controller is destroyed before the device and design it
// was given. Events gathers the controller's callbacks under a mutex and lets a test wait for
// them. The boards share one simulator configuration, written when the first Board is made.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int32_t, PortMask>> seen;
    // Static so that it can be passed as a plain function; context must be the Events object given
    // to SetEventCallback.
    static void callback(int32_t event, PortMask ports, void* context)
    {
        auto* self = static_cast<Events*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->seen.emplace_back(event, ports);
        self->changed.notify_all();
    }
    // The count is the total since the object was made, not the number of new events, so a second
    // wait asks for 2. An event that came before the call still counts; false means the limit ran
    // out.
    bool waitFor(size_t count, milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return seen.size() >= count; });
    }
};

// Owns an open simulated device and the design loaded for it. Index and type must agree with an
// entry of the configuration below: 0 with 3650, 1 with 2662.
class Board {
public:
    Board(uint32_t index, int32_t type)
    {
        // A static initialiser runs once per process, so the file and both environment variables
        // are in place before the first device is opened here.
        static const bool configured = [] {
            const auto dir = quon::testing::programRuntimeDir();
            fs::create_directories(dir);
            const auto path = dir / "quon-sim-gige-controller-test.json";
            std::ofstream(path) << R"({ "boards": [
                { "index": 0, "type": 3650, "gigePorts": 2, "cameras": [ { "port": 1, "link": "gige" } ] },
                { "index": 1, "type": 2662, "cameras": [ { "port": 0, "link": "gige" } ] } ] })";
            setenv("QUON_SIM_CONFIG", path.c_str(), 1);
            setenv("QUONDIR5", quon::testing::sdkDir().c_str(), 1);
            return true;
        }();
        (void)configured;
        // Several tests open board 0, so each starts by resetting it rather than relying on the
        // state an earlier one left.
        quonSimResetBoard(index);
        device_ = QHalInitDevice(index);
        const auto file = quon::testing::sdkDir() / "Hardware Applets" / "MX-CXP-4" / "Acq_GigeVision.hap";
        hap_ = HapLoadHapFileWithType(file.c_str(), type, 0);
    }
    ~Board()
    {
        // Released in the reverse order of the constructor: the design first, then the device.
        HapUnloadHapFile(hap_);
        QHalFreeDevice(device_);
    }
    QHalDevice* device() { return device_; }
    HapDesign* hap() { return hap_; }

private:
    QHalDevice* device_ = nullptr;
    HapDesign* hap_ = nullptr;
};

TEST(GbeController, LinkUpStartsTheNetworkAndFindsTheCamera)
{
    Board board(0, 3650);
    // The link goes down before the controller exists, so that the later link-up is a change it
    // sees with the callback already set.
    ASSERT_EQ(quonSimGigeSetLink(0, 1, false), 0);
    CGbeController controller(board.device(), board.hap());
    ASSERT_EQ(controller.GetPortCount(), 2u);
    EXPECT_EQ(controller.GetPort(2), nullptr);
    // Each hex digit holds its own position modulo 8, counted from the right.
    EXPECT_EQ(controller.GetPortMap(), 0x7654321076543210ull);
    EXPECT_EQ(controller.GetStreamPort(), 20000);
    // The PHYs were set up: driver class on port 0 only (mask 1), out of reset.
    uint16_t ext = 0, control = 0;
    // Register numbers from 0x100 on address the PHY's extended registers here, so this is
    // extended register 0x0B, where Init sets or clears bit 15.
    ASSERT_EQ(quonSimGigePhyRegister(0, 0, 0x100 + 0x0B, &ext), 0);
    EXPECT_TRUE(ext & 0x8000);
    ASSERT_EQ(quonSimGigePhyRegister(0, 1, 0x100 + 0x0B, &ext), 0);
    EXPECT_FALSE(ext & 0x8000);
    ASSERT_EQ(quonSimGigePhyRegister(0, 1, 0x100 + 0x1B, &ext), 0);
    EXPECT_EQ(ext, 0x418F);
    ASSERT_EQ(quonSimGigePhyRegister(0, 1, 0, &control), 0);
    // Init wrote 0x9140; with the reset bit 0x8000 gone, 0x1140 remains.
    EXPECT_EQ(control, 0x1140);
    EXPECT_EQ(controller.GetPort(1)->GetLinkRole(), LinkRoleNotConnected);

    Events events;
    controller.SetEventCallback(&Events::callback, &events);
    ASSERT_EQ(quonSimGigeSetLink(0, 1, true), 0);
    // The limit is generous because the event waits for the network start, while the link-down
    // event below gets 5 seconds.
    ASSERT_TRUE(events.waitFor(1, seconds(30)));
    // Port 1 is bit 1 of the mask, hence 2.
    EXPECT_EQ(events.seen[0], std::make_pair(int32_t{ControllerLinksUp}, PortMask{2}));
    // The event comes after the network start: the camera is there.
    IPortInterface* port = controller.GetPort(1);
    EXPECT_EQ(port->GetLinkRole(), LinkRoleMaster);
    EXPECT_TRUE(port->IsConnected());
    EXPECT_EQ(port->GetCameraLinkId(), 1u << 16);
    EXPECT_STREQ(port->GetCameraInfo()->GetSerialNumber(), "SIMGEV0-1");

    CCameraInterface camera(port, &controller);
    ASSERT_EQ(camera.Connect(), 0);
    auto fields = [] { return std::string(); };
    ASSERT_EQ(SetIntegerFeature(&camera, "Width", 512, fields), 0);
    int64_t width = 0;
    ASSERT_EQ(GetIntegerFeature(&camera, "Width", &width, fields), 0);
    EXPECT_EQ(width, 512);
    uint32_t raw = 0;
    // Reads the camera's memory through the simulator, past the controller, to show that the
    // feature write arrived. The bytes are big-endian: 512 is stored as 00 00 02 00 and needs the
    // swap on a little-endian host.
    ASSERT_EQ(quonSimGvcpReadCamera(0, 1, 0x6000, &raw, 4), 0);
    EXPECT_EQ(__builtin_bswap32(raw), 512u);

    // Properties of the port with the camera.
    uint32_t index = 1;
    // Three words in host order: address, mask and gateway.
    uint32_t ip[3] = {};
    ASSERT_EQ(controller.GetProperty("GbeIpDest", ip, 1, &index), 0);
    uint32_t cameraIp = 0;
    ASSERT_EQ(quonSimGvcpCameraAddress(0, 1, &cameraIp, nullptr), 0);
    EXPECT_EQ(ip[0], cameraIp);
    EXPECT_EQ(ip[1], 0xFFFF0000u);
    ASSERT_EQ(controller.GetProperty("GbeIpSource", ip, 1, &index), 0);
    // 0xA9FE is 169.254, the IPv4 link-local range, which goes with the 16-bit mask above.
    EXPECT_EQ(ip[0] >> 16, 0xA9FEu);
    char url[512] = {};
    ASSERT_EQ(controller.GetProperty("XmlFile", url, 3, &index), 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(url).rfind("Local:", 0), 0u);
    int32_t v = 0;
    ASSERT_EQ(controller.GetProperty("XmlSize", &v, 1, &index), 0);
    EXPECT_GT(v, 1000);
    ASSERT_EQ(controller.GetProperty("GbeGvcpVer", &v, 1, &index), 0);
    // Major version in the upper 16 bits, minor in the lower: 2.0.
    EXPECT_EQ(v, 0x20000);
    // The stream channel points at us (the camera's own first channel).
    uint32_t seven = 7;
    ASSERT_EQ(controller.SetProperty("GbeStreamChannel", &seven, 1, &index), 0);
    ASSERT_EQ(quonSimGvcpReadCamera(0, 1, 0x0D00, &raw, 4), 0);
    // The camera holds the port that GetStreamPort gave above, not the 7 passed in.
    EXPECT_EQ(__builtin_bswap32(raw), 20000u);
    ASSERT_EQ(quonSimGvcpReadCamera(0, 1, 0x0D04, &raw, 4), 0);
    EXPECT_EQ(__builtin_bswap32(raw), 0x400005DCu);

    // Link down: event 1 and the camera is forgotten.
    ASSERT_EQ(quonSimGigeSetLink(0, 1, false), 0);
    ASSERT_TRUE(events.waitFor(2, seconds(5)));
    EXPECT_EQ(events.seen[1], std::make_pair(int32_t{ControllerLinksLost}, PortMask{2}));
    EXPECT_EQ(port->GetLinkRole(), LinkRoleNotConnected);
    EXPECT_FALSE(port->IsConnected());
    ASSERT_EQ(controller.GetProperty("GbeIpDest", ip, 1, &index), 0);
    // With the camera forgotten, the same query still succeeds and answers all ones.
    EXPECT_EQ(ip[0], 0xFFFFFFFFu);
}

// Port 1's link is kept down, so the properties that describe a camera show their values for a
// port without one.
TEST(GbeController, BoardProperties)
{
    Board board(0, 3650);
    ASSERT_EQ(quonSimGigeSetLink(0, 1, false), 0);
    CGbeController controller(board.device(), board.hap());
    // The value is compared only when result is 0; in the failing rows it is just a filler.
    struct Case {
        const char* name;
        int32_t type;
        uint32_t port;
        int32_t result;
        int32_t value;
    };
    // The failing rows cover a wrong type (-1990), a port past the last (-1009) and an unknown
    // name (-2000); names are case-sensitive, as Gbenrlinks shows.
    const Case cases[] = {
        {"GbeNrLinks", 1, 0, 0, 1},      {"GbeMaskLinks", 1, 1, 0, 1},   {"GbeAggregLinks", 1, 0, 0, 0},
        {"GbeAlgorothm", 1, 0, 0, 0},    {"GbeTimeOut", 1, 0, 0, 1000},  {"GbeDHCP", 1, 0, 0, 0},
        {"GbeDevMode", 1, 1, 0, -1},     {"GbeConfOpt", 1, 1, 0, -1},    {"GbeGvcpVer", 1, 1, 0, -1},
        {"GbeNrNetIntf", 1, 1, 0, -1},   {"GbeStreamCh", 1, 1, 0, -1},   {"GbeActionSgn", 1, 0, 0, -1},
        {"GbeGvcpConf", 1, 0, 0, -1},    {"GbeActionCmd", 1, 0, 0, 1},   {"GbeActionCmd", 1, 1, 0, 1},
        {"XmlSize", 1, 1, 0, 0},         {"GbeNrLinks", 3, 0, -1990, 0}, {"GbeNrLinks", 1, 2, -1009, 0},
        {"Gbenrlinks", 1, 0, -2000, 0},  {"XmlFile", 1, 0, -1990, 0},    {"CxpPowerSense", 2, 0, -2000, 0},
    };
    for (const auto& c : cases) {
        // No row expects 12345, so a call that returns 0 without storing anything fails the
        // comparison.
        int32_t value = 12345;
        uint32_t port = c.port;
        EXPECT_EQ(controller.GetProperty(c.name, &value, c.type, &port), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(value, c.value) << c.name << " port " << c.port;
        }
    }
    int32_t value = 0;
    // The last argument only serves as a port index here: value is 0, so the missing destination
    // is the one thing wrong.
    EXPECT_EQ(controller.GetProperty("GbeNrLinks", nullptr, 1, &value), -1017);
    EXPECT_EQ(controller.GetProperty("GbeNrLinks", &value, 1, nullptr), -1991);
    uint32_t port = 0;
    uint32_t words[3] = {};
    ASSERT_EQ(controller.GetProperty("GbeIpStatic", words, 1, &port), 0);
    // 0xA9FE0009 is 169.254.0.9.
    EXPECT_EQ(words[0], 0xA9FE0009u);
    EXPECT_EQ(words[1], 0xFFFF0000u);
    EXPECT_EQ(words[2], 0u);
    uint8_t mac[8] = {};
    ASSERT_EQ(controller.GetProperty("GbeMacDest", mac, 1, &port), 0);
    // Only six of the eight bytes are the address; without a camera they are all 0xFF.
    EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), std::vector<uint8_t>(6, 0xFF));
    ASSERT_EQ(controller.GetProperty("GbeMacSource", mac, 1, &port), 0);
    EXPECT_EQ(mac[3], 0x04);  // port 0 | the code of board type 3650
    // DHCP changes nothing until the next address configuration.
    uint32_t one = 1;
    ASSERT_EQ(controller.SetProperty("GbeDHCP", &one, 1, &port), 0);
    ASSERT_EQ(controller.GetProperty("GbeDHCP", &value, 1, &port), 0);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(controller.SetProperty("GbeCLSyncLen", &one, 1, &port), 0);
    uint64_t reg = 0;
    // Read from the board itself, which shows that the property reached port 0's register and not
    // just a stored copy.
    QHalRegisterRead(board.device(), QUON_SIM_GIGE_PORT_REG(0, QUON_SIM_GIGE_CL_SYNC_LEN), &reg);
    EXPECT_EQ(reg, 1u);
    // Nothing in this test sets port 1's image port, so the 20000 comes from making the
    // controller.
    QHalRegisterRead(board.device(), QUON_SIM_GIGE_PORT_REG(1, QUON_SIM_GIGE_IMAGE_PORT), &reg);
    EXPECT_EQ(reg, 20000u);
    EXPECT_EQ(controller.SetProperty("GbeFoo", &one, 1, &port), -2000);
    EXPECT_EQ(controller.SetLinkSpeed(0, 1250), -1991);
    EXPECT_EQ(controller.SetControlCoreReset(1, 0), -2000);
    EXPECT_EQ(controller.Discovery(3, 0), 0);
}

TEST(GbeController, WithoutPhyNothingStarts)
{
    Board board(1, 2662);
    CGbeController controller(board.device(), board.hap());
    Events events;
    controller.SetEventCallback(&Events::callback, &events);
    ASSERT_EQ(controller.GetPortCount(), 2u);
    // The ports run (each reads its receive queue every 100 ms) while the
    // controller starts no network.
    const uint64_t built = testing::latestSimCall();
    ASSERT_TRUE(testing::within(seconds(5), [&] {
        // Six reads in total, about 300 ms with two ports reading every 100 ms: time in which a
        // wrongly started network could show itself.
        return testing::simCallsBetween("QHalDataQueueReadBufferLong", 1, built) >= 2 * 3;
    }));
    {
        // The controller is still running and could call back at this moment, so seen is read
        // under its lock.
        std::lock_guard<std::mutex> lock(events.mutex);
        EXPECT_TRUE(events.seen.empty());
    }
    for (uint32_t i = 0; i < 2; ++i) {
        uint32_t ip[3] = {};
        EXPECT_EQ(controller.GetProperty("GbeIpDest", ip, 1, &i), 0);
        EXPECT_EQ(ip[0], 0xFFFFFFFFu);
        EXPECT_EQ(controller.GetPort(i)->GetLinkRole(), LinkRoleNotConnected);
    }
    // The camera on port 0 received no GVCP request at all, so no search went out.
    EXPECT_EQ(quonSimGvcpReceivedCount(1, 0), 0u);
}

// Beside a process stopped with the board's state held, the PHY's registers
// are refused: the controller is not made (the export answers the library's
// code), rather than made with PHYs never set up.
TEST(GbeController, APhyThatCannotBeSetUpFailsWithTheLibrarysCode)
{
    Board board(0, 3650);
    // Made after the board is open, so that the refusal meets the controller's constructor and not
    // the opening of the device.
    quon::testing::StoppedBoardHolder holder;
    ASSERT_TRUE(holder.stopped());
    // Stays 0 if the constructor does not throw, and the check for a negative code then fails.
    int32_t code = 0;
    const auto start = steady_clock::now();
    try {
        CGbeController controller(board.device(), board.hap());
    } catch (const HalRefusal& e) {
        code = e.code();
    }
    const auto took = steady_clock::now() - start;
    // The holder is let go before the board's destructor unloads the design and frees the device.
    EXPECT_EQ(holder.goOn(), 0);
    EXPECT_LT(code, 0);
    // The refusal has to come back by itself while the holder is still stopped; the time was taken
    // before it went on.
    EXPECT_LT(took, seconds(10));
}

}  // namespace
}  // namespace quon::genicam
