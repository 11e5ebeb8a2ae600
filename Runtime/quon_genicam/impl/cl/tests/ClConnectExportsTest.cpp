// Connection and feature access through the exports on the Camera Link board
// with two cameras of different rate sets (ClRig.h board 0): after a scan at
// speed 0 each camera runs at its own highest rate; each is connected (the
// second names its zipped description first) and its features are read and
// written over its own serial channel at that rate.
#include "ClExportsFixture.h"
#include "ExportedFeatures.h"

#include <gtest/gtest.h>

namespace quon::genicam {
namespace {

using namespace cltest;
using testing::ClBoardExports;

TEST_F(ClBoardExports, ConnectAndFeaturesOnTwoCamerasOfDifferentRates)
{
    ASSERT_EQ(open(0, {"AACamPortConfig"}, 0), 0);
    ASSERT_EQ(Qgc_scanPorts(board_, 0xF, 0, 0), 0);
    ASSERT_EQ(Qgc_getCameraCount(board_), 2);
    const uint32_t rates[] = {115200, 230400};
    const testing::SimulatedCamera cameras[] = {{quonSimClReadCamera, 0, 0, "CL-0001"},
                                                {quonSimClReadCamera, 0, 1, "CL-0002"}};
    QgcCameraHandle* handles[2] = {};
    for (uint32_t port = 0; port < 2; ++port)
        ASSERT_EQ(Qgc_getCamera(board_, port, &handles[port]), 0) << port;

    for (uint32_t port = 0; port < 2; ++port) {
        SCOPED_TRACE(port);
        const uint64_t before = quonSimClReceivedCount(0, port);
        ASSERT_NO_FATAL_FAILURE(testing::ConnectAndUseFeatures(handles[port], cameras[port]));
        EXPECT_GT(quonSimClReceivedCount(0, port), before);
        for (const auto& request : received(0, port))
            EXPECT_EQ(request.rate, rates[port]) << request.sequence;
        EXPECT_EQ(linkState(0, port).garbledBytes, 0u);
    }
    // The first camera is still reached at its own rate after the second was used.
    int64_t width = 0;
    ASSERT_EQ(Qgc_setIntegerValue(handles[0], "Width", 1024), 0);
    ASSERT_EQ(Qgc_getIntegerValue(handles[0], "Width", &width), 0);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(cameras[0].Register32(testing::kWidthRegister), 1024u);
    EXPECT_NE(cameras[1].Register32(testing::kWidthRegister), 1024u);
}

}  // namespace
}  // namespace quon::genicam
