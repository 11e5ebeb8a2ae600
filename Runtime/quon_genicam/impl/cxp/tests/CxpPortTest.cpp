// The CoaXPress port on the simulated board, on both kinds of control core:
// the camera-control core's data queues (core 16) and a design's register
// core (core 10, design Acq_CxpRegisterCore). The simulated camera answers;
// its test interface makes it silent, answer errors or pending
// acknowledges, and tells what it received.
#include "CameraInterface.h"
#include "Timing.h"
#include "ChildProcess.h"
#include "CxpPort.h"
#include "board/HalRefusal.h"
#include "FakePort.h"
#include "FeatureAccess.h"
#include "InterProcessLock.h"
#include "ModrunBinding.h"
#include "QuonHalBinding.h"
#include "TempDir.h"
#include "quon_sim_control.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/syscall.h>

namespace quon::genicam {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

uint32_t be(uint32_t v) { return __builtin_bswap32(v); }

void useSimulatedBoard()
{
    static const bool done = [] {
        const auto dir = quon::testing::programRuntimeDir();
        fs::create_directories(dir);
        const auto path = dir / "quon-sim-cxp-port-test.json";
        std::ofstream(path) << R"({ "boards": [ { "index": 0, "type": 2915, "cameras": [ { "port": 0 } ] } ] })";
        setenv("QUON_SIM_CONFIG", path.c_str(), 1);
        setenv("QUONDIR5", quon::testing::sdkDir().c_str(), 1);
        return true;
    }();
    (void)done;
}

enum class Core { Queues, Registers };

// A board with the port's control core ready and the camera's link up at
// 1250 Mbit/s, as the controller would leave it.
class Rig {
public:
    // fresh: the board starts from its initial state (not for a second
    // process that joins a board in use).
    explicit Rig(Core core, bool fresh = true) : core_(core)
    {
        useSimulatedBoard();
        if (fresh)
            quonSimResetBoard(0);
        device_ = QHalInitDevice(0);
        if (core == Core::Queues) {
            if (fresh)
                QHalCameraCtrlReset(device_);
            QHalCameraCtrlSetPortPowerState(device_, 0, 2);
        } else {
            const auto file = quon::testing::sdkDir() / "Hardware Applets" / "TB12-QL-1A" / "Acq_CxpRegisterCore.hap";
            hap_ = HapLoadHapFileWithType(file.c_str(), 2915, 0);
            QHalRegisterWrite(device_, HapGetRegisterByName(hap_, "wCxpPowerEnablePower"), 1);
        }
        port_ = std::make_unique<CCxpPort>(0, core == Core::Queues ? kCxpDataQueueCore : 10, device_, hap_);
        port_->SetDownlinkBitRate(1250);
        if (fresh)
            quonSimCxpClearFaults(0, 0);
    }
    ~Rig()
    {
        port_.reset();
        if (hap_)
            HapUnloadHapFile(hap_);
        QHalFreeDevice(device_);
    }
    CCxpPort& port() { return *port_; }
    QHalDevice* device() { return device_; }
    HapDesign* hap() { return hap_; }

    uint32_t read32(uint32_t address, int32_t* status = nullptr, uint32_t timeoutMs = 200)
    {
        uint32_t v = 0;
        const int32_t s = port_->ReadPacket(address, &v, 4, timeoutMs);
        if (status)
            *status = s;
        return be(v);
    }
    int32_t write32(uint32_t address, uint32_t value, uint32_t timeoutMs = 200)
    {
        const uint32_t v = be(value);
        return port_->WritePacket(address, &v, 4, timeoutMs);
    }
    std::vector<QuonSimCxpPacket> received()
    {
        std::vector<QuonSimCxpPacket> log(16);
        log.resize(quonSimCxpReceived(0, 0, log.data(), log.size()));
        return log;
    }

private:
    Core core_;
    QHalDevice* device_ = nullptr;
    HapDesign* hap_ = nullptr;
    std::unique_ptr<CCxpPort> port_;
};

class CxpPortChannel : public ::testing::TestWithParam<Core> {
protected:
    void SetUp() override { rig_ = std::make_unique<Rig>(GetParam()); }
    void TearDown() override { rig_.reset(); }
    std::unique_ptr<Rig> rig_;
};

TEST_P(CxpPortChannel, ReadsTheMagicNumberAndWritesReadBack)
{
    int32_t status = -1;
    EXPECT_EQ(rig_->read32(0x0000, &status), 0xC0A79AE5u);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(rig_->write32(0x6000, 640), 0);  // Width
    EXPECT_EQ(rig_->read32(0x6000, &status), 640u);
    uint32_t raw = 0;
    ASSERT_EQ(quonSimCxpReadCamera(0, 0, 0x6000, &raw, 4), 0);
    EXPECT_EQ(be(raw), 640u);
    // Through the node map's access too; a refusal must not pass as success.
    const uint32_t value = be(320);
    rig_->port().Write(&value, 0x6000, 4);
    EXPECT_EQ(rig_->read32(0x6000), 320u);
    const uint32_t bad = be(17);
    EXPECT_THROW(rig_->port().Write(&bad, 0x6000, 4), GenICam::GenericException);
}

TEST_P(CxpPortChannel, LongReadGoesInPacketsOfThePacketSize)
{
    ASSERT_EQ(rig_->port().GetControlPacketSize(), 512);
    std::vector<uint8_t> got(1000), want(1000);
    ASSERT_EQ(rig_->port().ReadPacket(0x100000, got.data(), 1000, 200), 0);
    ASSERT_EQ(quonSimCxpReadCamera(0, 0, 0x100000, want.data(), 1000), 0);
    EXPECT_EQ(got, want);
    const auto log = rig_->received();
    ASSERT_EQ(log.size(), 3u);
    const uint32_t sizes[] = {480, 480, 40};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i].size, sizes[i]) << i;
        EXPECT_EQ(log[i].address, 0x100000 + 480 * i) << i;
        EXPECT_FALSE(log[i].write);
    }
}

TEST_P(CxpPortChannel, WaitsForTheAcknowledgeAtLeastTheConfiguredTime)
{
    // The caller's 200 ms count as the configured 500 ms.
    ASSERT_EQ(quonSimCxpAckDelay(0, 0, 300), 0);
    int32_t status = -1;
    EXPECT_EQ(rig_->read32(0x0000, &status, 200), 0xC0A79AE5u);
    EXPECT_EQ(status, 0);

    ASSERT_EQ(quonSimCxpSilent(0, 0, UINT32_MAX), 0);
    auto start = steady_clock::now();
    rig_->read32(0x0000, &status, 200);
    auto waited = steady_clock::now() - start;
    EXPECT_EQ(status, -1997);
    EXPECT_GE(waited, milliseconds(500));
    EXPECT_LT(waited, milliseconds(2500)) << "one wait of the configured 500 ms";
    // A longer caller time-out is waited in full.
    start = steady_clock::now();
    rig_->read32(0x0000, &status, 800);
    EXPECT_EQ(status, -1997);
    EXPECT_GE(steady_clock::now() - start, milliseconds(800));
}

TEST_P(CxpPortChannel, ErrorAcknowledgesGiveTheirCodes)
{
    const std::pair<uint8_t, int32_t> table[] = {{0x40, -64}, {0x41, -65}, {0x42, -66}, {0x43, -67},
                                                 {0x44, -68}, {0x45, -69}, {0x46, -70}, {0x80, -128}};
    for (const auto& [code, status] : table) {
        ASSERT_EQ(quonSimCxpErrorAck(0, 0, code, 1), 0);
        int32_t got = 0;
        rig_->read32(0x0000, &got);
        EXPECT_EQ(got, status) << int(code);
        EXPECT_EQ(rig_->write32(0x6004, 100), 0) << "the camera answers again after " << int(code);
    }
    // The camera's own refusals come the same way.
    EXPECT_EQ(rig_->write32(0x0000, 1), -67);  // write to a read-only register
    int32_t got = 0;
    rig_->read32(0x7000, &got);
    EXPECT_EQ(got, -64);  // invalid address
}

TEST_P(CxpPortChannel, MalformedPacketIsSentFiveTimesThenFails)
{
    ASSERT_EQ(quonSimCxpErrorAck(0, 0, 0x47, UINT32_MAX), 0);
    EXPECT_EQ(rig_->write32(0x6004, 100), -71);
    EXPECT_EQ(quonSimCxpReceivedCount(0, 0), 5u);
    // Fewer failures than the budget: the packet gets through.
    ASSERT_EQ(quonSimCxpClearFaults(0, 0), 0);
    ASSERT_EQ(quonSimCxpErrorAck(0, 0, 0x47, 3), 0);
    EXPECT_EQ(rig_->write32(0x6004, 100), 0);
    EXPECT_EQ(quonSimCxpReceivedCount(0, 0), 4u);
    EXPECT_EQ(rig_->read32(0x6004), 100u);
    // A packet the link damaged on its way to the camera is sent again as well.
    ASSERT_EQ(quonSimCxpCorrupt(0, 0, true, 1), 0);
    EXPECT_EQ(rig_->write32(0x6004, 200), 0);
    EXPECT_EQ(rig_->read32(0x6004), 200u);
}

TEST_P(CxpPortChannel, OptionalAndAbsentAcknowledges)
{
    // ConnectionConfig: the camera moves to 6250 Mbit/s and its
    // acknowledge is lost on the way: the write still succeeds.
    auto start = steady_clock::now();
    EXPECT_EQ(rig_->write32(0x4014, 0x10048), 0);
    EXPECT_GE(steady_clock::now() - start, milliseconds(500));
    QuonSimCxpLink link{};
    ASSERT_EQ(quonSimCxpLinkState(0, 0, &link), 0);
    EXPECT_EQ(link.cameraRate, 6250u);
    ASSERT_EQ(rig_->port().SetDownlinkBitRate(6250), 0);
    // ConnectionReset is not acknowledged: no wait at all (a reset again
    // changes nothing).
    EXPECT_TRUE(quon::testing::endsWithin(milliseconds(400), [&] { EXPECT_EQ(rig_->write32(0x4000, 1), 0); }));
    ASSERT_EQ(quonSimCxpLinkState(0, 0, &link), 0);
    EXPECT_EQ(link.cameraRate, 1250u);
    // Silence on any other register is a failure.
    ASSERT_EQ(rig_->port().SetDownlinkBitRate(1250), 0);
    ASSERT_EQ(quonSimCxpSilent(0, 0, 1), 0);
    EXPECT_EQ(rig_->write32(0x6004, 100), -1997);
}

TEST_P(CxpPortChannel, PendingAcknowledgesExtendTheWait)
{
    // A wait acknowledge of 3000 ms, the final one after 700 ms: more than
    // the first wait of 500 ms, less than the announced one.
    ASSERT_EQ(quonSimCxpPendingAck(0, 0, 4, 3000, 700, 1), 0);
    int32_t status = -1;
    EXPECT_EQ(rig_->read32(0x0000, &status, 200), 0xC0A79AE5u);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(quonSimCxpPendingAck(0, 0, 2, 0, 100, 1), 0);
    EXPECT_EQ(rig_->write32(0x6004, 55), 0);
    EXPECT_EQ(rig_->read32(0x6004), 55u);
    // A packet answered only by a tentative acknowledge is not done.
    ASSERT_EQ(quonSimCxpErrorAck(0, 0, 0x02, 1), 0);
    EXPECT_EQ(rig_->write32(0x6004, 56), -1997);
}

TEST_P(CxpPortChannel, ReadAnsweredWithoutDataEndsInsteadOfAskingForever)
{
    ASSERT_EQ(quonSimCxpErrorAck(0, 0, 0x01, UINT32_MAX), 0);
    int32_t status = 0;
    rig_->read32(0x0000, &status);
    EXPECT_EQ(status, -1606);
    EXPECT_EQ(quonSimCxpReceivedCount(0, 0), 5u);
}

TEST_P(CxpPortChannel, DamagedAcknowledgeIsNotTakenForData)
{
    ASSERT_EQ(quonSimCxpCorrupt(0, 0, false, 1), 0);
    int32_t status = 0;
    rig_->read32(0x0000, &status);
    // The register core hands the wrong CRC on; the camera-control core drops the packet.
    EXPECT_EQ(status, GetParam() == Core::Registers ? -1601 : -1997);
    EXPECT_EQ(rig_->read32(0x0000, &status), 0xC0A79AE5u);
}

TEST_P(CxpPortChannel, TagsAdvancePerPacketAndWrap)
{
    rig_->port().SetTagMode(true);
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(rig_->read32(0x0000), 0xC0A79AE5u) << i;
    // One transaction of two packets: tags 255 and 0.
    std::vector<uint8_t> bytes(600);
    ASSERT_EQ(rig_->port().ReadPacket(0x100000, bytes.data(), 600, 200), 0);
    auto log = rig_->received();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3].tag, 254);
    EXPECT_EQ(log[log.size() - 2].tag, 255);
    EXPECT_EQ(log[log.size() - 1].tag, 0);
    EXPECT_TRUE(log.back().tagged);
    // Setting the mode again starts at 0.
    rig_->port().SetTagMode(true);
    rig_->read32(0x0000);
    EXPECT_EQ(rig_->received().back().tag, 0);
}

TEST_P(CxpPortChannel, DescriptionComesFromCameraMemoryPlainAndZipped)
{
    std::string plain, unzipped;
    ASSERT_EQ(rig_->port().LoadXML(plain, 0), 0);
    ASSERT_EQ(rig_->port().LoadXML(unzipped, 1), 0);
    EXPECT_NE(plain.find("<RegisterDescription"), std::string::npos);
    EXPECT_EQ(plain, unzipped);
    std::string untouched = "kept";
    EXPECT_EQ(rig_->port().LoadXML(untouched, 2), -32771);
    EXPECT_EQ(untouched, "kept");
}

INSTANTIATE_TEST_SUITE_P(Cores, CxpPortChannel, ::testing::Values(Core::Queues, Core::Registers),
                         [](const auto& info) { return info.param == Core::Queues ? "DataQueues" : "Registers"; });

// ---- Transceivers, control core and indicator ----------------------------------------

TEST(CxpPortControl, DataQueueCoreMapsResetValuesAndIndicatorModes)
{
    Rig rig(Core::Queues);
    QuonSimCxpLink link{};
    const std::pair<int32_t, uint32_t> resets[] = {{6, 3}, {0, 5}, {2, 4}, {7, 2}};
    for (const auto& [value, state] : resets) {
        ASSERT_EQ(rig.port().SetControlCoreReset(value), 0);
        ASSERT_EQ(quonSimCxpLinkState(0, 0, &link), 0);
        EXPECT_EQ(link.dataPathState, state) << value;
        EXPECT_EQ(rig.port().GetControlCoreReset(), value);
    }
    const std::pair<int32_t, uint32_t> leds[] = {{8, 4}, {4, 7}, {5, 6}, {3, 3}, {99, 7}};
    for (const auto& [mode, state] : leds) {
        rig.port().SetLedMode(mode);
        ASSERT_EQ(quonSimCxpLinkState(0, 0, &link), 0);
        EXPECT_EQ(link.ledState, state) << mode;
    }
    EXPECT_EQ(rig.port().SetDownlinkBitRate(5000), 0);
    ASSERT_EQ(quonSimCxpLinkState(0, 0, &link), 0);
    EXPECT_EQ(link.boardRate, 5000u);
    bool changed = false;
    EXPECT_EQ(rig.port().SetUplinkBitRate(12500, &changed), 0);
    EXPECT_TRUE(changed);
    ASSERT_EQ(quonSimCxpLinkState(0, 0, &link), 0);
    EXPECT_TRUE(link.uplinkHigh);
}

TEST(CxpPortControl, RegisterCoresSetTheDownlinkRateTheirOwnWay)
{
    struct Case {
        int32_t core;
        int32_t rate;
        int32_t code;
    };
    const Case cases[] = {
        {1, 3125, 0}, {1, 12500, -2075}, {2, 2500, 0}, {2, 12500, -1017}, {3, 5000, 0}, {6, 6250, 0},
        {6, 10000, -1017}, {10, 12500, 0}, {10, 1000, -1017}, {0, 1250, -2031},
    };
    Rig rig(Core::Registers);
    for (const auto& c : cases) {
        CCxpPort port(0, c.core, rig.device(), rig.hap());
        QHalRegisterWrite(rig.device(), QUON_SIM_CXP_PORT_REG(0, QUON_SIM_CXP_DOWNLINK_BIT_RATE), 0);  // 1250
        EXPECT_EQ(port.SetDownlinkBitRate(c.rate), c.code) << c.core << " " << c.rate;
        QuonSimCxpLink link{};
        ASSERT_EQ(quonSimCxpLinkState(0, 0, &link), 0);
        EXPECT_EQ(link.boardRate, c.code == 0 ? uint32_t(c.rate) : 1250u) << c.core << " " << c.rate;
    }
    // Uplink: only core 10 has a register; the changed flag is set once.
    CCxpPort port(0, 10, rig.device(), rig.hap());
    bool changed = false;
    EXPECT_EQ(port.SetUplinkBitRate(5000, &changed), 0);
    EXPECT_TRUE(changed);
    changed = false;
    EXPECT_EQ(port.SetUplinkBitRate(5000, &changed), 0);
    EXPECT_FALSE(changed);
    EXPECT_EQ(CCxpPort(0, 0, rig.device(), rig.hap()).SetUplinkBitRate(5000, nullptr), -1998);
    // The control core reset and the indicator go to the port's registers.
    ASSERT_EQ(port.SetControlCoreReset(2), 0);
    port.SetLedMode(8);
    QuonSimCxpLink link{};
    ASSERT_EQ(quonSimCxpLinkState(0, 0, &link), 0);
    EXPECT_EQ(link.controlCoreReset, 2u);
    EXPECT_EQ(link.ledMode, 8u);
}

// The board's index names the locks the port shares with other processes: a
// refused index builds no port (never one on locks named by the code), and
// claims none of the board's queues.
TEST(CxpPortControl, ARefusedBoardIndexBuildsNoPort)
{
    Rig rig(Core::Queues);
    ASSERT_EQ(quonSimInjectFailure("QHalGetBoardIndex", -77, 1, -1), 0);
    try {
        CCxpPort port(1, kCxpDataQueueCore, rig.device(), rig.hap());
        ADD_FAILURE() << "a port was built on a refused board index";
    } catch (const quon::genicam::HalRefusal& e) {
        EXPECT_EQ(e.code(), -77);
        EXPECT_NE(std::string(e.what()).find("QHalGetBoardIndex"), std::string::npos) << e.what();
    }
    quonSimClearFailures();
    EXPECT_EQ(quonSimQueueHolder(0, 4), 0) << "the port's receive queue was left claimed";
    CCxpPort port(1, kCxpDataQueueCore, rig.device(), rig.hap());  // and the next build takes it
}

// ---- The camera model on this port -----------------------------------------------------

TEST_P(CxpPortChannel, CameraModelDownloadsTheDescriptionAndWritesFeaturesThroughThePort)
{
    testing::FakeController controller;
    CCameraInterface camera(&rig_->port(), &controller);
    ASSERT_EQ(camera.Connect(), 0);
    EXPECT_NE(camera.GetDescription().find("SimCamCXP"), std::string::npos);
    const auto none = [] { return std::string(); };
    int64_t width = 0;
    ASSERT_EQ(GetIntegerFeature(&camera, "Width", &width, none), 0);
    EXPECT_EQ(width, 1024);
    ASSERT_EQ(SetIntegerFeature(&camera, "Width", 800, none), 0);
    uint32_t raw = 0;
    ASSERT_EQ(quonSimCxpReadCamera(0, 0, 0x6000, &raw, 4), 0);
    EXPECT_EQ(be(raw), 800u);
    ASSERT_EQ(SetFloatFeature(&camera, "ExposureTime", 2500.0, none), 0);
    uint64_t exposure = 0;
    ASSERT_EQ(quonSimCxpReadCamera(0, 0, 0x6018, &exposure, 8), 0);
    exposure = __builtin_bswap64(exposure);
    double value = 0;
    std::memcpy(&value, &exposure, 8);
    EXPECT_EQ(value, 2500.0);
    // A camera that stops answering makes the access fail, not pass.
    ASSERT_EQ(quonSimCxpSilent(0, 0, UINT32_MAX), 0);
    EXPECT_NE(SetIntegerFeature(&camera, "Height", 600, none), 0);
}

// ---- Two processes, one board --------------------------------------------------------

QUON_TEST_CHILD(cxp_port_reader)
{
    Rig rig(Core::Queues, false);
    std::ofstream(args.at(0) + ".built") << "built";
    int32_t status = -1;
    const uint32_t magic = rig.read32(0x0000, &status);
    std::ofstream(args.at(0) + ".done") << status << " " << magic;
    return status == 0 && magic == 0xC0A79AE5u ? 0 : 1;
}

// Whether the process's main thread sleeps on a named lock held elsewhere: the
// lock's word is a futex in shared memory, so the thread sits in that system
// call (the kernel shows the call it is in as the first field).
bool waitsForLock(pid_t process)
{
    std::ifstream in("/proc/" + std::to_string(process) + "/syscall");
    long number = -1;
    return in >> number && number == SYS_futex;
}

// Whether the reader, once built, comes to wait for the lock before its read ends.
bool readerWaitsForLock(pid_t child, const std::string& signal)
{
    const auto until = steady_clock::now() + seconds(30);
    while (!waitsForLock(child) && steady_clock::now() < until && !fs::exists(signal + ".done"))
        std::this_thread::sleep_for(milliseconds(2));
    return waitsForLock(child);
}

TEST(CxpPortSharing, SecondProcessWaitsForTheCommunicationLock)
{
    Rig rig(Core::Queues);
    quon::testing::TempDir dir;
    const std::string signal = (dir.path() / "reader").string();
    // Holding the board's communication lock as a packet in flight would.
    templates::platform::InterProcessLock lock("quon_genicam-board_0-CCxpCom_lock", true);
    lock.lock();
    const pid_t child = quon::testing::spawnChild("cxp_port_reader", {signal});
    ASSERT_TRUE(quon::testing::waitForFile(signal + ".built"));
    // The child's packet waits for the lock.
    EXPECT_TRUE(readerWaitsForLock(child, signal));
    EXPECT_FALSE(fs::exists(signal + ".done")) << "the packet went out while the lock was held";
    lock.unlock();
    EXPECT_EQ(quon::testing::waitChild(child), 0);
    EXPECT_TRUE(fs::exists(signal + ".done"));
    // Both ports go on working, each with its own acknowledges.
    EXPECT_EQ(rig.read32(0x0000), 0xC0A79AE5u);
}

// The receive queue belongs to the holder of the lock: a packet of another
// process waits for the lock before it drains the queue, so an acknowledge
// that came for the holder's packet is still there when the holder reads it.
TEST(CxpPortSharing, SecondProcessLeavesTheHoldersAcknowledgeInTheQueue)
{
    Rig rig(Core::Queues);
    quon::testing::TempDir dir;
    const std::string signal = (dir.path() / "reader").string();
    templates::platform::InterProcessLock lock("quon_genicam-board_0-CCxpCom_lock", true);
    lock.lock();
    const uint32_t receiveQueue = 0;  // port 0's
    const uint32_t acknowledge[] = {0x00000002u, 0x00000000u, 0x12345678u};
    ASSERT_EQ(quonSimInjectQueueWords(0, receiveQueue, acknowledge, 3), 3);
    const pid_t child = quon::testing::spawnChild("cxp_port_reader", {signal});
    ASSERT_TRUE(quon::testing::waitForFile(signal + ".built"));
    ASSERT_TRUE(readerWaitsForLock(child, signal));
    EXPECT_EQ(QHalDataQueueGetNrOfWords(rig.device(), receiveQueue), 3)
        << "the waiting process took the holder's acknowledge";
    QHalDataQueueClear(rig.device(), receiveQueue);  // the holder's read, done
    lock.unlock();
    EXPECT_EQ(quon::testing::waitChild(child), 0);
    EXPECT_EQ(rig.read32(0x0000), 0xC0A79AE5u);
}

// args: signal file, address, expected value, reads. Writes "<failed> <wrong>".
QUON_TEST_CHILD(cxp_port_loop_reader)
{
    Rig rig(Core::Queues, false);
    const uint32_t address = static_cast<uint32_t>(std::stoul(args.at(1), nullptr, 0));
    const uint32_t expected = static_cast<uint32_t>(std::stoul(args.at(2), nullptr, 0));
    const int reads = std::stoi(args.at(3));
    int failed = 0, wrong = 0;
    for (int i = 0; i < reads; ++i) {
        int32_t status = -1;
        const uint32_t v = rig.read32(address, &status, 2000);
        failed += status != 0;
        wrong += status == 0 && v != expected;
    }
    std::ofstream(args.at(0)) << failed << " " << wrong;
    return 0;
}

// Two processes read one camera whose acknowledges come late: the board's
// lock is let go while a packet waits, yet each read answers its own value.
TEST(CxpPortSharing, TwoProcessesReadingOneSlowCameraEachGetTheirOwnValues)
{
    Rig rig(Core::Queues);
    ASSERT_EQ(rig.write32(0x6000, 640), 0);
    ASSERT_EQ(quonSimCxpAckDelay(0, 0, 5), 0);
    quon::testing::TempDir dir;
    const std::string a = (dir.path() / "a").string(), b = (dir.path() / "b").string();
    const pid_t ca = quon::testing::spawnChild("cxp_port_loop_reader", {a, "0x0", "0xC0A79AE5", "100"});
    const pid_t cb = quon::testing::spawnChild("cxp_port_loop_reader", {b, "0x6000", "640", "100"});
    EXPECT_EQ(quon::testing::waitChild(ca, std::chrono::seconds(120)), 0);
    EXPECT_EQ(quon::testing::waitChild(cb, std::chrono::seconds(120)), 0);
    quonSimCxpAckDelay(0, 0, 0);
    auto text = [](const std::string& f) { std::ifstream in(f); std::string t; std::getline(in, t); return t; };
    // Failed and wrong reads of each.
    EXPECT_EQ(text(a), "0 0");
    EXPECT_EQ(text(b), "0 0");
}

}  // namespace
}  // namespace quon::genicam
