// A Camera Link HS camera through the connection, feature and camera-property
// exports: the camera of ClhsRig board 0 (master link on port 1, extension on
// port 0, zipped description first) is connected with the description read
// through its master link, its features are read and written through that
// link only, the camera properties name the links' roles, and an unplug
// while connected is reported and makes feature access fail.
#include "ClhsExportsFixture.h"
#include "ExportedFeatures.h"
#include "quon_sim_control.h"

#include <chrono>
#include <gtest/gtest.h>

namespace quon::genicam {
namespace {

using namespace std::chrono;
using testing::ClhsExports;

const testing::SimulatedCamera kCamera{quonSimClhsReadCamera, 0, 1, "CLHS-0001"};

QgcCameraHandle* scannedCamera(QgcBoardHandle* board)
{
    QgcCameraHandle* camera = nullptr;
    EXPECT_EQ(Qgc_scanPorts(board, 0x3, 0, 0), 0);
    EXPECT_EQ(Qgc_getCamera(board, 1, &camera), 0);
    return camera;
}

TEST_F(ClhsExports, ConnectAndFeaturesGoThroughTheMasterLinkOnly)
{
    QgcCameraHandle* camera = scannedCamera(board_);
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(quonSimClhsClearFaults(0, 0), 0);  // forgets what the links received during the scan
    ASSERT_EQ(quonSimClhsClearFaults(0, 1), 0);

    ASSERT_NO_FATAL_FAILURE(testing::ConnectAndUseFeatures(camera, kCamera));

    size_t reads = 0, writes = 0;
    for (const auto& r : rig_.received(1)) {
        reads += r.command == 0x0800;
        writes += r.command == 0x0802;
    }
    EXPECT_GT(reads, 0u);
    EXPECT_GE(writes, 3u);  // Width, ExposureTime, PixelFormat
    EXPECT_TRUE(rig_.received(0).empty()) << "the extension link carried control traffic";
}

TEST_F(ClhsExports, CameraPropertiesNameTheLinkRoles)
{
    QgcCameraHandle* camera = scannedCamera(board_);
    ASSERT_NE(camera, nullptr);
    auto property = [&](const char* name, uint32_t link) {
        int32_t type = 1;
        int32_t value = -7;
        EXPECT_EQ(Qgc_getCameraPropertyWithType(camera, name, &value, &type, &link), 0) << name << " " << link;
        return value;
    };
    EXPECT_EQ(property("NROFLINKS", 0), 2);
    EXPECT_EQ(property("MASTERPORT", 0), 1);
    EXPECT_EQ(property("MASTERID", 0), 1);
    // Link 0 is the master link on board port 1, link 1 the extension on port 0.
    EXPECT_EQ(property("MASTERLINK", 0), 1);
    EXPECT_EQ(property("EXTENSIONLINK", 0), 0);
    EXPECT_EQ(property("ZUPORT", 0), 1);
    EXPECT_EQ(property("MASTERLINK", 1), 0);
    EXPECT_EQ(property("EXTENSIONLINK", 1), 1);
    EXPECT_EQ(property("ZUPORT", 1), 0);
}

TEST_F(ClhsExports, UnplugWhileConnectedIsReportedAndFeatureAccessFails)
{
    ASSERT_EQ(Qgc_RegisterEventCallback(board_, &testing::BoardEvents::Record, &events_), 0);
    QgcCameraHandle* camera = scannedCamera(board_);
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(Qgc_connectCamera(camera), 0);

    ASSERT_EQ(quonSimSetCameraPresent(0, 1, false), 0);
    ASSERT_TRUE(events_.WaitFor(1, seconds(5)));
    EXPECT_EQ(events_.Seen()[0], std::make_pair(uint16_t{QGC_EVENT_LINKS_LOST}, 0x2u));
    // A write to a camera that is gone is a failure, not a success.
    EXPECT_EQ(Qgc_setIntegerValue(camera, "Width", 320), -1999);

    ASSERT_EQ(quonSimSetCameraPresent(0, 1, true), 0);
    ASSERT_TRUE(events_.WaitFor(2, seconds(5)));
    EXPECT_EQ(events_.Seen()[1], std::make_pair(uint16_t{QGC_EVENT_LINKS_UP}, 0x2u));
    // The next scan makes a new camera object, which connects again.
    camera = scannedCamera(board_);
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(Qgc_connectCamera(camera), 0);
    int64_t width = 0;
    ASSERT_EQ(Qgc_getIntegerValue(camera, "Width", &width), 0);
    EXPECT_EQ(width, int64_t{kCamera.Register32(testing::kWidthRegister)});
}

}  // namespace
}  // namespace quon::genicam
