// A Camera Link HS board through the camera-control exports: Qgc_initBoardEx
// makes the Camera Link HS controller for the board type, Qgc_scanPorts
// discovers the simulated camera (master link on port 1, extension on port 0,
// zipped description first), link changes reach the application's callback.
#include "ClhsExportsFixture.h"
#include "quon_sim_control.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace quon::genicam {
namespace {

using namespace std::chrono;
using testing::ClhsExports;

TEST_F(ClhsExports, ScanFindsTheCameraByItsMasterLink)
{
    ASSERT_EQ(Qgc_scanPorts(board_, 0x3, 0, 0), 0);
    // The device id went to the master link only.
    size_t deviceIdWrites[2] = {};
    for (uint32_t port = 0; port < 2; ++port)
        for (const auto& r : rig_.received(port))
            deviceIdWrites[port] += r.command == 0x0802 && r.address == 0x10000;
    EXPECT_EQ(deviceIdWrites[0], 0u);
    EXPECT_EQ(deviceIdWrites[1], 1u);
    EXPECT_EQ(rig_.link(1).deviceId, 1u);

    ASSERT_EQ(Qgc_getCameraCount(board_), 1);
    EXPECT_EQ(Qgc_isCameraAvailable(board_, 1), 1);
    EXPECT_EQ(Qgc_isCameraAvailable(board_, 0), 0);  // the extension link is no camera of its own
    QgcCameraHandle* camera = nullptr;
    ASSERT_EQ(Qgc_getCamera(board_, 1, &camera), 0);
    ASSERT_NE(camera, nullptr);
    QgcCameraHandle* byIndex = nullptr;
    ASSERT_EQ(Qgc_getCameraByIndex(board_, 0, &byIndex), 0);
    EXPECT_EQ(byIndex, camera);
    const QgcCameraInfo* info = Qgc_getCameraInfo(camera);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->serialNumber, "CLHS-0001");
    EXPECT_STREQ(info->modelName, "SimCam CLHS");
    EXPECT_STREQ(info->familyName, "SimCam CLHS");
}

TEST_F(ClhsExports, MasksAndSpeedsTheBoardDoesNotAllowAreRefused)
{
    EXPECT_EQ(Qgc_scanPorts(board_, 0x1, 0, 0), -1208);
    EXPECT_EQ(Qgc_scanPorts(board_, 0x3, 0, 5000), -1200);
    EXPECT_EQ(Qgc_getCameraCount(board_), 0);
    EXPECT_EQ(Qgc_scanPorts(board_, 0x3, 0, 10000), 0);
    EXPECT_EQ(Qgc_getCameraCount(board_), 1);
}

TEST_F(ClhsExports, UnplugAndPlugReachTheCallback)
{
    testing::BoardEvents& events = events_;
    ASSERT_EQ(Qgc_RegisterEventCallback(board_, &testing::BoardEvents::Record, &events), 0);
    ASSERT_EQ(Qgc_scanPorts(board_, 0x3, 0, 0), 0);
    ASSERT_EQ(quonSimSetCameraPresent(0, 1, false), 0);
    ASSERT_TRUE(events.WaitFor(1, seconds(5)));
    ASSERT_EQ(quonSimSetCameraPresent(0, 1, true), 0);
    ASSERT_TRUE(events.WaitFor(2, seconds(5)));
    const auto seen = events.Seen();
    EXPECT_EQ(seen[0], std::make_pair(uint16_t{QGC_EVENT_LINKS_LOST}, 0x2u));
    EXPECT_EQ(seen[1], std::make_pair(uint16_t{QGC_EVENT_LINKS_UP}, 0x2u));
}

}  // namespace
}  // namespace quon::genicam
