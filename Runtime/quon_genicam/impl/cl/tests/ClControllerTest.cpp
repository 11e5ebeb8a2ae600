// The Camera Link controller on simulated boards: the camera mode the applet
// tells, discovery at a serial rate with two cameras of different rate sets,
// the board properties, the camera-present signal and a board without a camera.
#include "ClController.h"
#include "ClRig.h"
#include "LogCapture.h"
#include "SimCalls.h"
#include "WaitFor.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <vector>

namespace quon::genicam {
namespace {

using namespace cltest;
using namespace std::chrono;

// Runs a real controller against a simulated device and compares what it reports with the
// simulator's own state. A test first calls open, which resets the board and sets device_, then
// make, which loads a design and builds the controller from both pointers. The tests then follow
// one path: read the port count and mode, run a discovery, and query the ports or properties.
// Events collects what the controller reports through its callback, so that a test can wait for a
// camera to go or come back. The controller is given raw pointers, so it is destroyed before the
// design and the device.
class ClControllerOnBoard : public ::testing::Test {
protected:
    void SetUp() override { useSimulatedBoards("quon-sim-cl-controller-test.json"); }
    void TearDown() override
    {
        // The order matters: the controller was built on both the design and the device, so it
        // goes first, then the design, and the device last.
        controller_.reset();
        if (design_)
            HapUnloadHapFile(design_);
        if (device_)
            QHalFreeDevice(device_);
    }
    void open(uint32_t board)
    {
        // The reset comes before the device is opened, so changes an earlier test made to this
        // board, such as a serial rate or a pulled camera, do not carry over.
        quonSimResetBoard(board);
        device_ = QHalInitDevice(static_cast<int>(board));
        ASSERT_NE(device_, nullptr);
    }
    // The controller with a design of these registers; "AACamPortConfig"
    // gets portConfig.
    CClController& make(const std::vector<std::string>& registers, uint64_t portConfig = 0)
    {
        // The old controller goes before its design is unloaded. A reference returned by an
        // earlier make dangles from here on, so callers take the new one.
        controller_.reset();
        if (design_)
            HapUnloadHapFile(design_);
        design_ = designWithRegisters(registers);
        // A register number above 0 means the design has the register; for other designs
        // portConfig is ignored. The write has to come before the controller is built, so that the
        // controller finds the value in place.
        if (int r = HapGetRegisterByName(design_, "AACamPortConfig"); r > 0)
            QHalRegisterWrite(device_, r, portConfig);
        controller_ = std::make_unique<CClController>(device_, design_);
        return *controller_;
    }

    // The fixture owns both raw pointers: open and make fill them, and TearDown releases them.
    QHalDevice* device_ = nullptr;
    HapDesign* design_ = nullptr;
    std::unique_ptr<CClController> controller_;
};

TEST_F(ClControllerOnBoard, CameraModeFromTheCamPortConfigRegister)
{
    open(0);
    // Only 0 gives two ports. 1 and 2 give one port and are themselves the mode, while 5 stands
    // for a value outside that range: one port, and mode 0.
    const struct {
        uint64_t value;
        uint32_t ports;
        int32_t mode;
    } table[] = {{0, 2, 0}, {1, 1, 1}, {2, 1, 2}, {5, 1, 0}};
    for (const auto& row : table) {
        CClController& c = make({"AACamPortConfig"}, row.value);
        EXPECT_EQ(c.GetPortCount(), row.ports) << row.value;
        EXPECT_EQ(c.GetCameraMode(), row.mode) << row.value;
        EXPECT_EQ(c.GetBoardType(), 2626);
        // The port count is also the first index past the end, so with two ports GetPort(2) must
        // give null instead of reading beyond them.
        EXPECT_EQ(c.GetPort(row.ports), nullptr);
    }
    // An applet that tells nothing: one port, mode unknown.
    CClController& c = make({"SomethingElse"});
    EXPECT_EQ(c.GetPortCount(), 1u);
    EXPECT_EQ(c.GetCameraMode(), -1);
}

TEST_F(ClControllerOnBoard, CameraModeFromTheRegistersTheAppletHas)
{
    open(1);
    const char* base = "Device1\\Process0\\Camera\\BaseMode";
    const char* medium = "Device1\\Process0\\Camera\\MediumMode";
    const char* full = "Device1\\Process0\\Camera\\FullMode";
    const char* camFull = "Device1\\Process0\\Cam\\FullMode";
    // Port count and mode are decided separately. BaseMode alone gives 2 ports in mode 0; with
    // FullMode beside it the 2 ports stay but the mode becomes 2. FullMode counts under both the
    // Camera and the Cam path, and a design with none of these registers falls back to one port
    // and mode -1.
    const struct {
        std::vector<std::string> registers;
        uint32_t ports;
        int32_t mode;
    } table[] = {{{base}, 2, 0}, {{base, full}, 2, 2}, {{medium}, 1, 1}, {{camFull}, 1, 2}, {{full}, 1, 2}, {{}, 1, -1}};
    for (const auto& row : table) {
        CClController& c = make(row.registers);
        EXPECT_EQ(c.GetPortCount(), row.ports) << row.registers.size();
        EXPECT_EQ(c.GetCameraMode(), row.mode) << row.registers.size();
    }
}

TEST_F(ClControllerOnBoard, InstalledDesignsTellTheirCameraModes)
{
    const struct {
        uint32_t board;
        int type;
        const char* file;
        uint32_t ports;
        int32_t mode;
    } table[] = {{0, 2626, "TS-GBE/Acq_ClDualAreaGray.hap", 2, 0},
                 {1, 1876, "OV-CL-FD-SHARED/Acq_ClBaseAreaGray.hap", 2, 0},
                 {1, 1876, "OV-CL-FD-SHARED/Acq_ClMediumAreaGray.hap", 1, 1},
                 {1, 1876, "OV-CL-FD-SHARED/Acq_ClFullAreaGray.hap", 1, 2}};
    for (const auto& row : table) {
        controller_.reset();
        // open overwrites device_ without freeing it, so the device of the previous row is
        // released here first.
        if (device_)
            QHalFreeDevice(device_);
        open(row.board);
        const auto path = quon::testing::sdkDir() / "Hardware Applets" / row.file;
        HapDesign* design = HapLoadHapFileWithType(path.c_str(), row.type, 0);
        ASSERT_NE(design, nullptr) << row.file;
        {
            // The inner block ends the controller's life before the design it was built on is
            // unloaded below.
            CClController c(device_, design);
            EXPECT_EQ(c.GetPortCount(), row.ports) << row.file;
            EXPECT_EQ(c.GetCameraMode(), row.mode) << row.file;
        }
        HapUnloadHapFile(design);
    }
}

TEST_F(ClControllerOnBoard, DiscoveryAtSpeedZeroTakesEachCamerasHighestRate)
{
    open(0);
    CClController& c = make({"AACamPortConfig"}, 0);
    // Building the controller already probes the cameras. The reset clears that, so a connection
    // seen after the discovery comes from the discovery itself.
    c.ResetPorts();
    ASSERT_EQ(c.GetPortCount(), 2u);
    for (uint32_t i = 0; i < 2; ++i)
        EXPECT_FALSE(c.GetPort(i)->IsConnected()) << i;
    // The mask may name more positions than the board has: 0xFFFF covers both ports and its
    // surplus bits do no harm, whereas a mask that leaves a port out is refused.
    ASSERT_EQ(c.Discovery(0xFFFF, 0), 0);

    const int32_t rates[] = {115200, 230400};
    const char* models[] = {"LineCam 2K", "AreaCam 5M"};
    const char* users[] = {"left", "right"};
    for (uint32_t i = 0; i < 2; ++i) {
        IPortInterface* port = c.GetPort(i);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->GetLinkSpeed(), rates[i]) << i;
        // The camera's side is checked as well as the port's: had only the board changed its rate,
        // the two could no longer talk.
        EXPECT_EQ(linkState(0, i).cameraRate, static_cast<uint32_t>(rates[i])) << i;
        EXPECT_EQ(port->GetLinkRole(), LinkRoleMaster) << i;
        // The link id carries the port index in its upper half: port 0 gives 0, port 1 gives
        // 0x10000.
        EXPECT_EQ(port->GetCameraLinkId(), i << 16) << i;
        EXPECT_EQ(port->GetAppletLinkId(), i << 16) << i;
        EXPECT_EQ(port->GetAppletPort(), static_cast<int32_t>(i)) << i;
        EXPECT_STREQ(port->GetCameraInfo()->GetVendorName(), "Quon Optics") << i;
        EXPECT_STREQ(port->GetCameraInfo()->GetModelName(), models[i]) << i;
        EXPECT_STREQ(port->GetCameraInfo()->GetUserId(), users[i]) << i;

        int32_t magic = 0;
        // The last argument is a pointer to the port index, so the same call reads the property of
        // either camera.
        EXPECT_EQ(c.GetProperty("MagicValue", &magic, PropertyInt32, &i), 0);
        EXPECT_EQ(magic, 0x00010003);
        int32_t size = 0;
        EXPECT_EQ(c.GetProperty("XmlSize", &size, PropertyInt32, &i), 0);
        EXPECT_GT(size, 0);
        char url[256] = {};
        EXPECT_EQ(c.GetProperty("XmlFile", url, PropertyText, &i), 0);
        char tail[32];
        // The file text ends in the description's size in hexadecimal without a prefix: a size of
        // 4096 would end in ";1000". Cutting at the last semicolon compares that whole field, not
        // just some digits of it.
        std::snprintf(tail, sizeof tail, ";%x", size);
        EXPECT_NE(std::string(url).find(i == 0 ? ".xml;100000;" : ".zip;100000;"), std::string::npos) << url;
        EXPECT_EQ(std::string(url).substr(std::string(url).rfind(';')), tail) << url;
    }
    EXPECT_EQ(c.GetPortMap(), 0x7654321076543210ull);
    EXPECT_EQ(c.GetPort(2), nullptr);
}

TEST_F(ClControllerOnBoard, PropertyArgumentsAreChecked)
{
    open(0);
    CClController& c = make({"AACamPortConfig"}, 0);
    int32_t value = 0;
    uint32_t port = 0, missing = 2;
    // Each row breaks one rule: a type that does not fit the property, a null value, a null index,
    // an index past the last port (2 on a two-port board), and an unknown name. "xmlsize" shows
    // that names are matched with their case.
    const struct {
        const char* name;
        void* value;
        int32_t type;
        void* index;
        int32_t result;
    } table[] = {
        {"MagicValue", &value, PropertyDouble, &port, -1990}, {"MagicValue", nullptr, PropertyInt32, &port, -1017},
        {"XmlSize", &value, PropertyInt32, nullptr, -1991},  {"XmlSize", &value, PropertyInt32, &missing, -1009},
        {"XmlFile", &value, PropertyInt32, &port, -1990},    {"xmlsize", &value, PropertyInt32, &port, -2000},
        {"LinkConfig", &value, PropertyInt32, &port, -2000},
    };
    for (const auto& row : table)
        EXPECT_EQ(c.GetProperty(row.name, row.value, row.type, row.index), row.result) << row.name;
    // XmlSize can be read but not set, and the refusal is the same code as for an unknown name.
    EXPECT_EQ(c.SetProperty("XmlSize", &value, PropertyInt32, &port), -2000);
    EXPECT_EQ(c.SetLinkSpeed(0, 0), -2000);
    EXPECT_EQ(c.SetControlCoreReset(1, 0), -2000);
    EXPECT_EQ(c.SwitchDiscoverySelector(0x1234), 0);
}

TEST_F(ClControllerOnBoard, DiscoveryNeedsEveryCameraPosition)
{
    open(0);
    CClController& c = make({"AACamPortConfig"}, 0);
    c.ResetPorts();
    testing::LogCapture capture("quon.genicam.CClController=5,*=7");
    // With two ports the full mask is binary 11, or 0x3. 0x1 leaves out port 1, so the call is
    // refused and port 0 stays unconnected, although its bit was set.
    EXPECT_EQ(c.Discovery(0x1, 0), -1208);
    EXPECT_FALSE(c.GetPort(0)->IsConnected());
    EXPECT_EQ(capture.failures("quon.genicam.CClController"),
              std::vector<std::string>{"Invalid port mask 0x1: a Camera Link discovery takes every camera position "
                                       "of the board (mask 0x3); scan with 0x3 (bit k for connector k)"});
    // A named rate is used for every camera that supports it.
    ASSERT_EQ(c.Discovery(0x3, 9600), 0);
    EXPECT_EQ(c.GetPort(0)->GetLinkSpeed(), 9600);
    EXPECT_EQ(c.GetPort(1)->GetLinkSpeed(), 9600);
}

// Controller events as the board object receives them.
struct Events {
    // Guards both vectors, since the sink may run on another thread than the test that waits.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int32_t, PortMask>> seen;
    std::vector<uint64_t> calls;  // the simulator's latest call at each event
    static void sink(int32_t event, PortMask ports, void* context)
    {
        auto* self = static_cast<Events*>(context);
        // Taken before the lock, so that waiting for the mutex cannot move the stamp to a later
        // simulator call.
        const uint64_t call = testing::latestSimCall();
        std::lock_guard<std::mutex> guard(self->mutex);
        // Both vectors grow under one lock, so calls[n] is the stamp of seen[n].
        self->calls.push_back(call);
        self->seen.emplace_back(event, ports);
        self->changed.notify_all();
    }
    // The count is the total since the start, not the number of new events: after one event,
    // waitFor(1) returns at once and the next one needs waitFor(2). False means the limit passed
    // first.
    bool waitFor(size_t count, milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return seen.size() >= count; });
    }
};

TEST_F(ClControllerOnBoard, CameraPresentSignalIsWatched)
{
    open(0);
    CClController& c = make({"AACamPortConfig"}, 0);
    Events events;
    c.SetEventCallback(&Events::sink, &events);
    ASSERT_EQ(c.Discovery(0x3, 0), 0);

    // Noted before the camera is pulled, so the reads counted from here include the one that first
    // sees it missing.
    const uint64_t unplugged = testing::latestSimCall();
    ASSERT_EQ(quonSimSetCameraPresent(0, 1, false), 0);
    ASSERT_TRUE(events.waitFor(1, milliseconds(5000)));
    // Noticed at the next poll: each poll reads the signal of both ports.
    const size_t reads = testing::simCallsBetween("QHalGetCameraStatusExtended", 0, unplugged, events.calls[0]);
    EXPECT_GE(reads, 1u) << "the read that saw it";
    // Two polls of two ports make four reads. That leaves room for a poll already under way when
    // the signal drops, besides the one that notices it.
    EXPECT_LE(reads, 2u * 2);
    // The mask has bit k for port k, so port 1 alone is 0x2. Port 0 must stay connected through
    // this.
    EXPECT_EQ(events.seen[0], std::make_pair(int32_t{1}, PortMask{0x2}));
    EXPECT_FALSE(c.GetPort(1)->IsConnected());
    EXPECT_TRUE(c.GetPort(0)->IsConnected());

    // The clock starts before the camera is plugged in, so the measured time cannot come out
    // shorter than the controller's own wait.
    auto start = steady_clock::now();
    ASSERT_EQ(quonSimSetCameraPresent(0, 1, true), 0);
    ASSERT_TRUE(events.waitFor(2, milliseconds(6000)));
    const auto took = steady_clock::now() - start;
    EXPECT_GE(took, milliseconds(2000));  // the camera's power-up time
    EXPECT_EQ(events.seen[1], std::make_pair(int32_t{0}, PortMask{0x2}));
    // Probed again at the rate it starts at; roles come with the next discovery.
    EXPECT_EQ(c.GetPort(1)->GetLinkSpeed(), 9600);
    EXPECT_EQ(c.GetPort(1)->GetLinkRole(), LinkRoleNotConnected);
    ASSERT_EQ(c.Discovery(0x3, 0), 0);
    EXPECT_EQ(c.GetPort(1)->GetLinkRole(), LinkRoleMaster);
    EXPECT_EQ(c.GetPort(1)->GetLinkSpeed(), 230400);

    // A controller destroyed while a camera powers up does not wait for it.
    ASSERT_EQ(quonSimSetCameraPresent(0, 0, false), 0);
    ASSERT_TRUE(events.waitFor(3, milliseconds(2000)));
    const uint64_t replugged = testing::latestSimCall();
    ASSERT_EQ(quonSimSetCameraPresent(0, 0, true), 0);
    // The monitor saw the camera come (a poll read the signal after the
    // plug) and now waits out its power-up.
    ASSERT_TRUE(testing::within(seconds(5), [&] {
        return testing::simCallsBetween("QHalGetCameraStatusExtended", 0, replugged) >= 1;
    }));
    start = steady_clock::now();
    controller_.reset();
    EXPECT_LT(steady_clock::now() - start, milliseconds(1500)) << "well within the power-up's 2000 ms";
}

TEST_F(ClControllerOnBoard, NoCameraGivesNoConnection)
{
    open(2);
    CClController& c = make({"Device1\\Process0\\Camera\\FullMode"});
    ASSERT_EQ(c.GetPortCount(), 1u);
    EXPECT_FALSE(c.GetPort(0)->IsConnected());
    testing::LogCapture capture("quon.genicam.CClController=5,*=7");
    // This board has one position, so 0x1 is the complete mask here. The call gets past the mask
    // check and fails for want of an answer, with -1210 instead of -1208.
    EXPECT_EQ(c.Discovery(0x1, 0), -1210);
    EXPECT_EQ(capture.failures("quon.genicam.CClController"),
              std::vector<std::string>{"No physical connections found: no camera answered on port mask 0x1; plug the "
                                       "camera in and scan again once it has started"});
    EXPECT_FALSE(c.GetPort(0)->IsConnected());
    EXPECT_EQ(c.GetPort(0)->GetLinkRole(), LinkRoleNotConnected);
}

}  // namespace
}  // namespace quon::genicam
