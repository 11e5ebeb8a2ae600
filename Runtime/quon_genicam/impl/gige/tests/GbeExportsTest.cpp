// The GigE board through the camera-control exports: Qgc_initBoardEx on a
// two-port board of type 3650 builds the GigE controller; the camera's link
// on port 1 comes up -> event 101 with port mask 2 -> a scan finds the
// camera on port 1 with the identity from its discovery answer -> connect
// (description through GVCP) -> features read and written; the link goes
// down -> event 200 and the next scan no longer finds the camera; it comes
// back up -> event 101 -> the camera is found and used again.
#include "BoardEvents.h"
#include "ExportedFeatures.h"
#include "LibraryInitController.h"
#include "ModrunBinding.h"
#include "QuonHalBinding.h"
#include "TempDir.h"
#include "quon_sim_control.h"
#include "quon_sim_gige.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace quon::genicam {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

TEST(GbeExports, LinkUpEventScanAndCamera)
{
    const auto dir = quon::testing::programRuntimeDir();
    fs::create_directories(dir);
    const auto path = dir / "quon-sim-gige-exports-test.json";
    std::ofstream(path) << R"({ "boards": [ { "index": 0, "type": 3650, "gigePorts": 2,
        "cameras": [ { "port": 1, "link": "gige", "serial": "GEV-1" } ] } ] })";
    setenv("QUON_SIM_CONFIG", path.c_str(), 1);
    setenv("QUONDIR5", quon::testing::sdkDir().c_str(), 1);
    quonSimResetBoard(0);
    ASSERT_EQ(quonSimGigeSetLink(0, 1, false), 0);

    Zu_Struct_s record{};
    record.device = QHalInitDevice(0);
    const auto file = quon::testing::sdkDir() / "Hardware Applets" / "MX-CXP-4" / "Acq_GigeVision.hap";
    record.hapHandle = HapLoadHapFileWithType(file.c_str(), 3650, 0);
    ASSERT_NE(record.hapHandle, nullptr);
    QgcBoardHandle* board = nullptr;
    ASSERT_EQ(Qgc_initBoardEx(&record, 0, &board, 0x3, 0), 0);
    testing::BoardEvents events;
    ASSERT_EQ(Qgc_RegisterEventCallback(board, &testing::BoardEvents::Record, &events), 0);
    // The GigE controller's discovery succeeds at once; no camera before its link comes up.
    EXPECT_EQ(Qgc_scanPorts(board, 0x3, 0, 0), 0);
    EXPECT_EQ(Qgc_getCameraCount(board), 0);

    ASSERT_EQ(quonSimGigeSetLink(0, 1, true), 0);
    ASSERT_TRUE(events.WaitFor(1, seconds(30)));
    EXPECT_EQ(events.Seen()[0], std::make_pair(uint16_t{QGC_EVENT_LINKS_UP}, 2u));
    ASSERT_EQ(Qgc_scanPorts(board, 0x3, 0, 0), 0);
    EXPECT_EQ(Qgc_getCameraCount(board), 1);
    QgcCameraHandle* camera = nullptr;
    ASSERT_EQ(Qgc_getCamera(board, 1, &camera), 0);
    EXPECT_EQ(Qgc_isCameraAvailable(board, 0), 0);
    const QgcCameraInfo* info = Qgc_getCameraInfo(camera);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->serialNumber, "GEV-1");
    EXPECT_STREQ(info->vendorName, "Quon Simulation");
    // The identity comes with the discovery answer only.
    EXPECT_EQ(Qgc_updateCameraInfos(camera), -2000);
    const testing::SimulatedCamera sim{quonSimGvcpReadCamera, 0, 1, "GEV-1"};
    ASSERT_NO_FATAL_FAILURE(testing::ConnectAndUseFeatures(camera, sim));

    ASSERT_EQ(quonSimGigeSetLink(0, 1, false), 0);
    ASSERT_TRUE(events.WaitFor(2, seconds(5)));
    EXPECT_EQ(events.Seen()[1], std::make_pair(uint16_t{QGC_EVENT_LINKS_LOST}, 2u));
    // Feature access to the connected camera is refused; the camera is
    // forgotten: its link is no longer up, and the next scan finds none.
    EXPECT_EQ(Qgc_setIntegerValue(camera, "Width", 512), -1999);
    EXPECT_NE(sim.Register32(testing::kWidthRegister), 512u);
    EXPECT_EQ(Qgc_connectCamera(camera), -1211);
    EXPECT_EQ(Qgc_scanPorts(board, 0x3, 0, 0), 0);
    EXPECT_EQ(Qgc_getCameraCount(board), 0);
    EXPECT_EQ(Qgc_isCameraAvailable(board, 1), 0);

    // The link comes back: the network starts again and the camera is found and used again.
    ASSERT_EQ(quonSimGigeSetLink(0, 1, true), 0);
    ASSERT_TRUE(events.WaitFor(3, seconds(30)));
    EXPECT_EQ(events.Seen()[2], std::make_pair(uint16_t{QGC_EVENT_LINKS_UP}, 2u));
    ASSERT_EQ(Qgc_scanPorts(board, 0x3, 0, 0), 0);
    ASSERT_EQ(Qgc_getCamera(board, 1, &camera), 0);
    ASSERT_EQ(Qgc_connectCamera(camera), 0);
    ASSERT_EQ(Qgc_setIntegerValue(camera, "Width", 1024), 0);
    EXPECT_EQ(sim.Register32(testing::kWidthRegister), 1024u);

    Qgc_freeBoard(board);
    HapUnloadHapFile(record.hapHandle);
    QHalFreeDevice(record.device);
    while (templates::patterns::LibraryInitController::useCount() > 0)
        GenICamDeinit();
}

}  // namespace
}  // namespace quon::genicam
