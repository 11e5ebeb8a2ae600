// Board and camera properties, power and link state through the exports on
// simulated CoaXPress boards: the four-connector board (type 2660) with its
// cameras, and the one-connector board (type 2915) whose camera takes a new
// link configuration and is switched off and on.
#include "BoardControllers.h"
#include "BoardProperties.h"
#include "CameraInterface.h"
#include "CxpBringUpRig.h"
#include "WaitFor.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace quon::genicam::testing {
namespace {

using namespace std::chrono;

// A simulated board opened through the exports.
class OpenBoard {
public:
    OpenBoard(uint32_t index, const fs::path& design, int type) : sim(index, design, type)
    {
        // The simulated cameras need none of the settle times of real ones.
        setenv("QUON_CXP_WAIT_AFTER_UPLINK_SPEED_RESET", "20", 1);
        setenv("QUON_CXP_WAIT_AFTER_LINK_RESET_DONE", "20", 1);
        setenv("QUON_CXP_WAIT_AFTER_CAMERA_CONFIG_CHANGED", "20", 1);
        grabber.device = sim.device();
        grabber.hapHandle = sim.hap();
    }
    ~OpenBoard()
    {
        if (board)
            Qgc_freeBoard(board);
    }
    QgcBoardHandle* open()
    {
        EXPECT_EQ(Qgc_initBoardEx(&grabber, 0, &board, 0xF, 0), 0);
        return board;
    }
    QgcCameraHandle* camera(uint32_t port)
    {
        QgcCameraHandle* found = nullptr;
        EXPECT_EQ(Qgc_getCamera(board, port, &found), 0);
        return found;
    }

    Board sim;
    Zu_Struct_s grabber{};
    QgcBoardHandle* board = nullptr;
};

int32_t boardInt(QgcBoardHandle* board, const char* name, uint32_t port, int32_t* out)
{
    return Qgc_getBoardPropertyWithType(board, name, out, QGC_PROPERTY_INT32, &port);
}

int32_t cameraInt(QgcCameraHandle* camera, const char* name, int32_t link = 0)
{
    int32_t type = QGC_PROPERTY_INT32;
    int32_t value = -12345;
    const int32_t result = Qgc_getCameraPropertyWithType(camera, name, &value, &type, &link);
    EXPECT_EQ(result, 0) << name;
    return value;
}

TEST(CxpProperties, BoardAndCameraPropertyTablesOfTheFourConnectorBoard)
{
    OpenBoard quad(kQuadC, writeDiscoveryDesign("PropertyQueues", 0x3210, 0), 2660);
    for (uint32_t port = 0; port < 4; ++port)
        QHalCameraCtrlSetPortPowerState(quad.sim.device(), port, 2);
    QgcBoardHandle* board = quad.open();
    ASSERT_NE(board, nullptr);

    int32_t value = -5;
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "NrOfPorts", &value, QGC_PROPERTY_INT32, nullptr), 0);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "NrOfCameras", &value, QGC_PROPERTY_INT32, nullptr), 0);
    EXPECT_EQ(value, 0) << "no scan yet";
    value = -5;
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "NrOfPorts", &value, QGC_PROPERTY_DOUBLE, nullptr), -1990);
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "nrofports", &value, QGC_PROPERTY_INT32, nullptr), -2000);
    EXPECT_EQ(value, -5);

    // Cameras on connectors 0 and 2 only.
    ASSERT_EQ(quonSimSetCameraPresent(kQuadC, 1, false), 0);
    ASSERT_EQ(quonSimSetCameraPresent(kQuadC, 3, false), 0);
    ASSERT_EQ(Qgc_scanPorts(board, 0xF, 0, 1250), 0);
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "NrOfCameras", &value, QGC_PROPERTY_INT32, nullptr), 0);
    EXPECT_EQ(value, 2);
    // A CoaXPress receiver counts as locked while its error counter stays
    // within the tolerance, an empty connector's too.
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "TransceiversLockedMask", &value, QGC_PROPERTY_INT32, nullptr), 0);
    EXPECT_EQ(value, 0xF);

    // The controller's per-port names, read from the applet's registers and
    // from what the ports read from their cameras.
    EXPECT_EQ(boardInt(board, "CameraRevision", 0, &value), 0);
    EXPECT_EQ(value, 0x10001);
    EXPECT_EQ(boardInt(board, "CameraRevision", 2, &value), 0);
    EXPECT_EQ(value, 0x20000);
    EXPECT_EQ(boardInt(board, "MagicValue", 2, &value), 0);
    EXPECT_EQ(static_cast<uint32_t>(value), 0xC0A79AE5u);
    EXPECT_EQ(boardInt(board, "XmlSize", 0, &value), 0);
    EXPECT_EQ(value, 2) << "each simulated camera names its description plain and zipped";
    // The power state word of connector 0 as the design shows it: powered
    // (bit 31), 24 V (6000 steps of 4 mV), 250 mA (1250 steps of 0.2 mA);
    // connector 2's word stays 0, which no state explains.
    const int32_t status0 = HapGetRegisterByName(quad.sim.hap(), "CxpPowerStatus_0");
    ASSERT_GT(status0, 0);
    QHalRegisterWrite(quad.sim.device(), status0, (1ull << 31) | (6000ull << 16) | 1250);
    EXPECT_EQ(boardInt(board, "CxpPowerStatus", 0, &value), 0);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(boardInt(board, "CxpPowerStatus", 2, &value), 0);
    EXPECT_EQ(value, 10) << "unknown";
    // Errors the receiver of connector 2 counts while its link is up.
    ASSERT_EQ(quonSimCxpLinkErrors(kQuadC, 2, 1234, 0), 0);
    EXPECT_EQ(boardInt(board, "CxpTransceiverNotInTable", 2, &value), 0);
    EXPECT_EQ(value, 1234);
    EXPECT_EQ(boardInt(board, "CxpTransceiverDisparityError", 2, &value), 0);
    EXPECT_EQ(value, 0);
    double reading = -1;
    uint32_t port = 0;
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "CxpPowerSense", &reading, QGC_PROPERTY_DOUBLE, &port), 0);
    EXPECT_DOUBLE_EQ(reading, 250.0);
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "CxpPowerVin", &reading, QGC_PROPERTY_DOUBLE, &port), 0);
    EXPECT_DOUBLE_EQ(reading, 24.0);
    port = 2;
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "CxpPowerSense", &reading, QGC_PROPERTY_DOUBLE, &port), 0);
    EXPECT_DOUBLE_EQ(reading, 0.0);
    port = 0;
    const std::string text = testing::XmlFileText(board, port);
    EXPECT_NE(text.find("Local:"), std::string::npos) << text;

    // The controller's codes reach the caller unchanged, before the board
    // object is asked.
    testing::ExpectRefused(board, {{"CxpPowerAdIn", QGC_PROPERTY_DOUBLE, 1, -1103},  // group A boards only
                                   {"CxpPowerSense", QGC_PROPERTY_INT32, 1, -1990},
                                   {"XmlFile", QGC_PROPERTY_INT32, 1, -1990},
                                   {"CxpPowerStatus", QGC_PROPERTY_INT32, 4, -1009},
                                   {"cxppowerstatus", QGC_PROPERTY_INT32, 1, -2000}});
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "MagicValue", &value, QGC_PROPERTY_INT32, nullptr), -1991);

    // Settable: the controller's "LinkConfig" alone, and only on a master
    // link; the board object has no settable names.
    const uint32_t rate = quad.sim.link(0).cameraRate;
    uint32_t config = 3125;
    uint32_t empty = 1;
    EXPECT_EQ(Qgc_setBoardPropertyWithType(board, "LinkConfig", &config, QGC_PROPERTY_DOUBLE, &port), -1990);
    EXPECT_EQ(Qgc_setBoardPropertyWithType(board, "LinkConfig", &config, QGC_PROPERTY_INT32, &empty), -1208);
    EXPECT_EQ(Qgc_setBoardPropertyWithType(board, "LinkConfig", &config, QGC_PROPERTY_INT32, nullptr), -1991);
    EXPECT_EQ(Qgc_setBoardPropertyWithType(board, "NrOfPorts", &config, QGC_PROPERTY_INT32, &port), -2000);
    EXPECT_EQ(Qgc_setBoardPropertyWithType(board, "CxpPowerStatus", &config, QGC_PROPERTY_INT32, &port), -2000);
    EXPECT_EQ(quad.sim.link(0).cameraRate, rate) << "no set reached the camera";

    // The camera on connector 2.
    QgcCameraHandle* camera = quad.camera(2);
    ASSERT_NE(camera, nullptr);

    EXPECT_EQ(cameraInt(camera, "MASTERPORT"), 2);
    EXPECT_EQ(cameraInt(camera, CAM_PROP_ISCONNECTED_S), 1);
    EXPECT_EQ(cameraInt(camera, "ISTRANSCEIVERLOCKED"), 1);
    EXPECT_EQ(cameraInt(camera, "ISGENICAMCONNECTED"), 0) << "not connected to its description yet";
    EXPECT_EQ(cameraInt(camera, CAM_PROP_NROFLINKS_S), 1);
    EXPECT_EQ(cameraInt(camera, "DISCOVERYSPEED"), 1250);
    EXPECT_EQ(cameraInt(camera, CAM_PROP_LINKSPEED_S), static_cast<int32_t>(quad.sim.link(2).cameraRate));
    EXPECT_EQ(cameraInt(camera, CAM_PROP_STREAMPACKET_SIZE_S), 2048) << "the port's default";
    EXPECT_GT(cameraInt(camera, "CONTROLPACKETSIZE"), 0);
    EXPECT_EQ(cameraInt(camera, CAM_PROP_MASTERLINK_S, 0), 1);
    EXPECT_EQ(cameraInt(camera, "EXTENSIONLINK", 0), 0);
    EXPECT_EQ(cameraInt(camera, CAM_PROP_ZUPORT_S, 0), 2);
    EXPECT_EQ(cameraInt(camera, CAM_PROP_APPLETPORT_S, 0), 1) << "the second camera feeds the second applet port";
    EXPECT_NE(cameraInt(camera, CAM_PROP_MASTERID_S), cameraInt(quad.camera(0), CAM_PROP_MASTERID_S))
        << "each camera has its own master id";
    EXPECT_EQ(cameraInt(camera, "MASTERLINK", 1), 0);
    EXPECT_EQ(cameraInt(camera, "EXTENSIONLINK", 1), 1);
    EXPECT_EQ(cameraInt(camera, "ZUPORT", 1), -1) << "a one-link camera";

    int32_t type = QGC_PROPERTY_INT32;
    value = -5;
    int32_t link = 4;
    EXPECT_EQ(Qgc_getCameraPropertyWithType(camera, "ZUPORT", &value, &type, &link), -1991);
    type = QGC_PROPERTY_TEXT;
    EXPECT_EQ(Qgc_getCameraPropertyWithType(camera, "MASTERPORT", &value, &type, nullptr), -1990);
    EXPECT_EQ(value, -5);
    // Camera names are not board names and the other way round.
    type = QGC_PROPERTY_INT32;
    EXPECT_EQ(Qgc_getCameraPropertyWithType(camera, "NrOfPorts", &value, &type, nullptr), -2000);
    EXPECT_EQ(Qgc_getBoardPropertyWithType(board, "MASTERPORT", &value, QGC_PROPERTY_INT32, nullptr), -2000);
    EXPECT_EQ(value, -5);
}

// The one-connector board with its camera switched on through the exports.
class SingleCamera : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig = std::make_unique<OpenBoard>(kSingle, zarnexDesign(), 2915);
        board = rig->open();
        ASSERT_NE(board, nullptr);
        ASSERT_EQ(Qgc_powerSwitchExt(board, 1, 1), 0);
        ASSERT_EQ(rig->sim.link(0).power, 1u);
        ASSERT_EQ(Qgc_scanPorts(board, 1, 0, 0), 0);
        camera = rig->camera(0);
        ASSERT_NE(camera, nullptr);
    }
    void TearDown() override { rig.reset(); }
    std::unique_ptr<OpenBoard> rig;
    QgcBoardHandle* board = nullptr;
    QgcCameraHandle* camera = nullptr;
};

TEST_F(SingleCamera, LinkConfigurationThroughTheCameraProperties)
{
    // The scan detected the camera and raised it to its highest rate.
    ASSERT_EQ(cameraInt(camera, "LINKSPEED"), static_cast<int32_t>(rig->sim.link(0).cameraRate));
    uint32_t value = 2500;
    ASSERT_EQ(Qgc_setCameraPropertyWithType(camera, "LINKSPEED", &value, QGC_PROPERTY_INT32, nullptr), 0);
    EXPECT_EQ(rig->sim.link(0).cameraRate, 2500u);
    EXPECT_EQ(cameraInt(camera, "LINKSPEED"), 2500);
    EXPECT_EQ(cameraInt(camera, "CONNECTED"), 1);
    // The number of links is kept, and the camera object keeps its scan's records.
    EXPECT_EQ(rig->sim.link(0).cameraLinks, 1u);
    EXPECT_EQ(cameraInt(camera, "NROFLINKS"), 1);
    EXPECT_EQ(cameraInt(camera, "DISCOVERYSPEED"), 0);

    value = 1;
    ASSERT_EQ(Qgc_setCameraPropertyWithType(camera, "NROFLINKS", &value, QGC_PROPERTY_INT32, nullptr), 0);
    EXPECT_EQ(rig->sim.link(0).cameraRate, 2500u) << "the bit rate is kept";
    value = (1u << 24) | 3125;
    ASSERT_EQ(Qgc_setCameraPropertyWithType(camera, "LINKCONFIG", &value, QGC_PROPERTY_INT32, nullptr), 0);
    EXPECT_EQ(rig->sim.link(0).cameraRate, 3125u);
    EXPECT_EQ(cameraInt(camera, "LINKSPEED"), 3125);

    // A bit rate without a CoaXPress code, and a wrong type code.
    value = 4000;
    EXPECT_EQ(Qgc_setCameraPropertyWithType(camera, "LINKCONFIG", &value, QGC_PROPERTY_INT32, nullptr), -1991);
    EXPECT_EQ(Qgc_setCameraPropertyWithType(camera, "LINKSPEED", &value, QGC_PROPERTY_DOUBLE, nullptr), -1990);
    EXPECT_EQ(Qgc_setCameraPropertyWithType(camera, "linkspeed", &value, QGC_PROPERTY_INT32, nullptr), -2000);
    EXPECT_EQ(rig->sim.link(0).cameraRate, 3125u);
}

TEST_F(SingleCamera, LinkStateTestedAndReleased)
{
    // Link connect only reports; the board handle is not read.
    EXPECT_EQ(Qgc_LinkConnect(nullptr, camera), 0);
    EXPECT_EQ(Qgc_CxpConnect(board, camera), 0);

    // Release: the GenICam-connected flag goes, the node map and the link stay.
    CCameraInterface* object = reinterpret_cast<CCameraInterface*>(camera);
    ASSERT_EQ(Qgc_connectCamera(camera), 0);
    EXPECT_EQ(cameraInt(camera, "ISGENICAMCONNECTED"), 1);
    EXPECT_EQ(Qgc_LinkDisconnect(camera), 0);
    EXPECT_EQ(cameraInt(camera, "ISGENICAMCONNECTED"), 0);
    EXPECT_NE(object->GetNodeMap(), nullptr);
    EXPECT_FALSE(object->GetDescription().empty());
    int64_t width = 0;
    EXPECT_EQ(Qgc_getIntegerValue(camera, "Width", &width), 0) << "features still work";
    EXPECT_GT(width, 0);
    EXPECT_EQ(cameraInt(camera, "CONNECTED"), 1);
    EXPECT_EQ(Qgc_LinkConnect(board, camera), 0) << "the link was not touched";
    ASSERT_EQ(Qgc_connectCamera(camera), 0);
    EXPECT_EQ(Qgc_CxpDisconnect(camera), 0);
    EXPECT_FALSE(object->IsGenICamConnected());

    // Power off: the link goes down and the link test says so.
    ASSERT_EQ(Qgc_powerSwitchExt(board, 1, 0), 0);
    EXPECT_EQ(rig->sim.link(0).power, 0u);
    EXPECT_TRUE(within(seconds(5), [&] { return Qgc_LinkConnect(board, camera) == -1010; }));
    EXPECT_EQ(Qgc_CxpConnect(nullptr, camera), -1010);
    EXPECT_EQ(cameraInt(camera, "CONNECTED"), 0);

    // A command the board does not know does nothing.
    EXPECT_EQ(Qgc_powerSwitchExt(board, 1, 3), 0);
    EXPECT_EQ(rig->sim.link(0).power, 0u);

    // Back on: the controller's monitor brings the link up again.
    ASSERT_EQ(Qgc_powerSwitchExt(board, 1, 1), 0);
    EXPECT_EQ(rig->sim.link(0).power, 1u);
    EXPECT_TRUE(within(seconds(10), [&] { return Qgc_LinkConnect(board, camera) == 0; }));
}

// The cycle as both exports run it: the link's power is seen off, and back
// on no sooner than a second after the call began.
TEST_F(SingleCamera, PowerCycleKeepsThePowerOffForASecond)
{
    const std::pair<const char*, std::function<int32_t()>> cycles[] = {
        {"Qgc_powerSwitch", [&] { return Qgc_powerSwitch(board, 1); }},
        {"Qgc_powerSwitchExt command 2", [&] { return Qgc_powerSwitchExt(board, 1, 2); }},
    };
    for (const auto& [name, cycle] : cycles) {
        SCOPED_TRACE(name);
        ASSERT_EQ(rig->sim.link(0).power, 1u);
        std::atomic<bool> done{false};
        std::atomic<bool> seenOff{false};
        std::atomic<int64_t> backOnNs{-1};  // after the start
        const auto start = steady_clock::now();
        std::thread watcher([&] {
            while (!done && backOnNs < 0) {
                const uint32_t power = rig->sim.link(0).power;
                if (power == 0)
                    seenOff = true;
                else if (seenOff)
                    backOnNs = duration_cast<nanoseconds>(steady_clock::now() - start).count();
                std::this_thread::sleep_for(milliseconds(1));
            }
        });
        const int32_t result = cycle();
        const auto elapsed = steady_clock::now() - start;
        // The watcher sees the power back (it is on when the call returns).
        EXPECT_TRUE(within(seconds(5), [&] { return backOnNs >= 0; }));
        done = true;
        watcher.join();
        EXPECT_EQ(result, 0);
        EXPECT_GE(elapsed, milliseconds(1000));
        EXPECT_TRUE(seenOff);
        // Power comes back no sooner than the second the cycle waits.
        EXPECT_GE(backOnNs.load(), 1'000'000'000);
        EXPECT_EQ(rig->sim.link(0).power, 1u);
    }

    // A mask is refused before the board handle is looked at.
    EXPECT_EQ(Qgc_powerSwitch(nullptr, 0), -1208);
    EXPECT_EQ(Qgc_powerSwitchExt(board, 0, 1), -1208);
    EXPECT_EQ(Qgc_powerSwitch(nullptr, 1), -1001);
}

}  // namespace
}  // namespace quon::genicam::testing
