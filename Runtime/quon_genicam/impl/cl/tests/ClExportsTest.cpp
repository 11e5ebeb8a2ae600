// Camera Link boards through the camera-control exports: the board object
// makes the Camera Link controller for the board type, whose construction
// probes the cameras; a scan at speed 0 takes each camera's highest rate;
// cameras are counted as the applet's camera mode says; the camera-present
// signal reaches the application's callback; a board without a camera.
#include "BoardEvents.h"
#include "ClExportsFixture.h"
#include "SimCalls.h"

#include <genicam.h>
#include <tavrik5_handle.h>

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace quon::genicam {
namespace {

using namespace cltest;
using testing::ClBoardExports;
using namespace std::chrono;

TEST_F(ClBoardExports, ScanAtSpeedZeroFindsBothCamerasAtTheirHighestRates)
{
    ASSERT_EQ(open(0, {"AACamPortConfig"}, 0), 0);
    // The controller probed both cameras when the board object was made.
    for (uint32_t port = 0; port < 2; ++port) {
        EXPECT_GT(quonSimClReceivedCount(0, port), 0u) << port;
        EXPECT_EQ(linkState(0, port).boardRate, 9600u) << port;
    }
    ASSERT_EQ(Qgc_scanPorts(board_, 0xF, 0, 0), 0);
    ASSERT_EQ(Qgc_getCameraCount(board_), 2);
    EXPECT_EQ(linkState(0, 0).cameraRate, 115200u);
    EXPECT_EQ(linkState(0, 1).cameraRate, 230400u);

    const char* models[] = {"LineCam 2K", "AreaCam 5M"};
    const char* serials[] = {"CL-0001", "CL-0002"};
    for (uint32_t port = 0; port < 2; ++port) {
        QgcCameraHandle* camera = nullptr;
        ASSERT_EQ(Qgc_getCamera(board_, port, &camera), 0) << port;
        ASSERT_NE(camera, nullptr);
        const QgcCameraInfo* info = Qgc_getCameraInfo(camera);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->vendorName, "Quon Optics");
        EXPECT_STREQ(info->modelName, models[port]);
        EXPECT_STREQ(info->serialNumber, serials[port]);
        EXPECT_STREQ(info->familyName, "SimCam");
    }
}

TEST_F(ClBoardExports, CamerasFollowTheAppletsCameraMode)
{
    const struct {
        uint32_t board;
        std::vector<std::string> registers;
        uint64_t portConfig;
        int32_t cameras;
    } table[] = {
        {0, {"AACamPortConfig"}, 0, 2},
        {0, {"AACamPortConfig"}, 1, 1},
        {0, {"AACamPortConfig"}, 2, 1},
        {1, {"Device1\\Process0\\Camera\\BaseMode"}, 0, 2},
        {1, {"Device1\\Process0\\Camera\\MediumMode"}, 0, 1},
        {1, {"Device1\\Process0\\Cam\\FullMode"}, 0, 1},
    };
    for (const auto& row : table) {
        ASSERT_EQ(open(row.board, row.registers, row.portConfig), 0) << row.registers[0];
        ASSERT_EQ(Qgc_scanPorts(board_, 0xF, 0, 0), 0) << row.registers[0];
        EXPECT_EQ(Qgc_getCameraCount(board_), row.cameras) << row.registers[0] << " " << row.portConfig;
    }
}

TEST_F(ClBoardExports, HotPlugIsSeenThroughTheCameraPresentSignal)
{
    ASSERT_EQ(open(0, {"AACamPortConfig"}, 0), 0);
    // The events, each with the simulator's latest call when it came.
    struct StampedEvents : testing::BoardEvents {
        std::mutex mutex;
        std::vector<uint64_t> calls;
        static int32_t Stamp(QgcBoardHandle* board, int32_t second, QgcBoardEvent* event, void* context)
        {
            auto* self = static_cast<StampedEvents*>(context);
            {
                std::lock_guard<std::mutex> guard(self->mutex);
                self->calls.push_back(testing::latestSimCall());
            }
            return Record(board, second, event, context);
        }
    } events;
    // The board outlives the case: its callback goes before the events do.
    struct Unregister {
        QgcBoardHandle* board;
        ~Unregister() { Qgc_RegisterEventCallback(board, nullptr, nullptr); }
    } unregister{board_};
    ASSERT_EQ(Qgc_RegisterEventCallback(board_, &StampedEvents::Stamp, &events), 0);
    ASSERT_EQ(Qgc_scanPorts(board_, 0xF, 0, 0), 0);

    const uint64_t unplugged = testing::latestSimCall();
    ASSERT_EQ(quonSimSetCameraPresent(0, 0, false), 0);
    ASSERT_TRUE(events.WaitFor(1, milliseconds(5000)));
    {
        // Noticed at the next poll: each poll reads the signal of both ports.
        std::lock_guard<std::mutex> guard(events.mutex);
        const size_t reads = testing::simCallsBetween("QHalGetCameraStatusExtended", 0, unplugged, events.calls[0]);
        EXPECT_GE(reads, 1u) << "the read that saw it";
        EXPECT_LE(reads, 2u * 2);
    }
    EXPECT_EQ(events.Seen()[0], std::make_pair(uint16_t{200}, 0x1u));

    const auto start = steady_clock::now();
    ASSERT_EQ(quonSimSetCameraPresent(0, 0, true), 0);
    ASSERT_TRUE(events.WaitFor(2, milliseconds(6000)));
    EXPECT_GE(steady_clock::now() - start, milliseconds(2000));
    EXPECT_EQ(events.Seen()[1], std::make_pair(uint16_t{101}, 0x1u));
    // The camera that came back is found by the next scan.
    ASSERT_EQ(Qgc_scanPorts(board_, 0xF, 0, 0), 0);
    EXPECT_EQ(Qgc_getCameraCount(board_), 2);
    EXPECT_EQ(linkState(0, 0).cameraRate, 115200u);
}

TEST_F(ClBoardExports, BoardWithoutCameraFindsNone)
{
    // One camera position (Full), probed at every rate without an answer.
    ASSERT_EQ(open(2, {"Device1\\Process0\\Camera\\FullMode"}), 0);
    EXPECT_EQ(Qgc_scanPorts(board_, 0xF, 0, 0), -1210);
    EXPECT_EQ(Qgc_getCameraCount(board_), 0);
}

}  // namespace
}  // namespace quon::genicam
