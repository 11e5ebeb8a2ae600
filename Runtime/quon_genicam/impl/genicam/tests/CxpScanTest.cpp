// Port scanning through the exports on the simulated four-connector
// CoaXPress board (type 2660) with a camera on every connector: discovery,
// the camera list, identities, the link profile and link events.
#include "BoardEvents.h"
#include "BoardControllers.h"
#include "CxpBringUpRig.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <atomic>
#include <chrono>
#include "WaitFor.h"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace quon::genicam::testing {
namespace {

using namespace std::chrono;

// The four-connector board with its camera-control core, cameras powered.
struct QuadBoard {
    // The body runs after sim and grabber are initialized, so the device exists before its ports
    // are powered and its handles copied.
    QuadBoard()
    {
        for (int i = 0; i < 4; ++i)
            QHalCameraCtrlSetPortPowerState(sim.device(), i, 2);
        grabber.device = sim.device();
        grabber.hapHandle = sim.hap();
    }
    // Four one-link cameras, camera i on applet port i.
    Board sim{kQuadC, writeDiscoveryDesign("ScanQueues", 0x3210, 0), 2660};
    // Value-initialized, so fields the constructor does not set start as zero. It only carries
    // handles taken from sim, so it must not be used after sim is gone.
    Zu_Struct_s grabber{};
};

TEST(CxpScan, FourCamerasFoundNumberedAndWatched)
{
    QuadBoard quad;
    Zu_Struct_s& grabber = quad.grabber;

    QgcBoardHandle* board = nullptr;
    // 0xF sets bits 0 to 3, one for each connector of this board.
    ASSERT_EQ(Qgc_initBoardEx(&grabber, 0, &board, 0xF, 0), 0);
    ASSERT_EQ(Qgc_scanPorts(board, 0xF, 0, 0), 0);
    ASSERT_EQ(Qgc_getCameraCount(board), 4);
    for (uint32_t port = 0; port < 4; ++port) {
        QgcCameraHandle* camera = nullptr;
        ASSERT_EQ(Qgc_getCamera(board, port, &camera), 0);
        ASSERT_NE(camera, nullptr) << port;
        EXPECT_EQ(Qgc_isCameraAvailable(board, port), 1) << port;
    }
    QgcCameraHandle* first = nullptr;
    ASSERT_EQ(Qgc_getCameraByIndex(board, 0, &first), 0);
    EXPECT_STREQ(Qgc_getCameraInfo(first)->firmwareVersion, "fw 1.1");

    BoardEvents events;
    // The callback keeps getting the address of events, so events has to outlive the registration.
    ASSERT_EQ(Qgc_RegisterEventCallback(board, &BoardEvents::Record, &events), 0);
    ASSERT_EQ(quonSimSetCameraPresent(kQuadC, 2, false), 0);
    // Link events arrive some time after the camera is unplugged. Waiting for a non-empty list
    // also keeps front() below from reading an empty one.
    ASSERT_TRUE(within(seconds(3), [&] { return !events.Seen().empty(); }));
    // 4 is 1 << 2, the bit of port 2 in the port mask, not the port number.
    EXPECT_EQ(events.Seen().front(), (std::pair<uint16_t, uint32_t>{200, 4}));
    ASSERT_EQ(quonSimSetCameraPresent(kQuadC, 2, true), 0);
    ASSERT_TRUE(within(seconds(10), [&] { return events.Seen().size() >= 2; }));
    EXPECT_EQ(events.Seen()[1], (std::pair<uint16_t, uint32_t>{101, 4}));
    Qgc_freeBoard(board);
}

TEST(CxpScan, NoCameraAndRefusedArguments)
{
    QuadBoard quad;
    // The cameras go before the board is opened, so no call below ever meets one.
    for (uint32_t port = 0; port < 4; ++port)
        ASSERT_EQ(quonSimSetCameraPresent(kQuadC, port, false), 0);
    Zu_Struct_s& grabber = quad.grabber;
    QgcBoardHandle* board = nullptr;
    ASSERT_EQ(Qgc_initBoardEx(&grabber, 0, &board, 0xF, 0), 0);
    EXPECT_EQ(Qgc_scanPortsEx(board, 0xF, 0, 4000, 0), -1200);
    // 0x10 is bit 4, one past the last connector, so the mask itself is refused.
    EXPECT_EQ(Qgc_scanPortsEx(board, 0x10, 0, 0, 0), -1208);
    // Same mask as the first call; only the fourth argument differs, 0 instead of 4000, and the
    // code changes with it.
    EXPECT_EQ(Qgc_scanPortsEx(board, 0xF, 0, 0, 0), -1210);
    EXPECT_EQ(Qgc_getCameraCount(board), 0);
    Qgc_freeBoard(board);
}

}  // namespace
}  // namespace quon::genicam::testing
