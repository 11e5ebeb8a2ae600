// End to end on the simulated CoaXPress board: Zarnex_A1 opened through
// tavrik5 with its camera port as the source, the camera on the connector
// found, connected and driven through the camera-control exports. The
// camera's Width and Height decide the size and the content of the frames
// that Zu_getImagePtrEx hands out; a stopped camera sends none.
#include "CameraFramesFixture.h"
#include "TempDir.h"

#include <genicam.h>
#include <tavrik5.h>
#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Board 0 with the simulated CoaXPress camera on its connector.
void useCameraBoard()
{
    static const bool done = [] {
        const char* runtime = std::getenv("QUON_RUNTIME_DIR");
        const fs::path dir = runtime ? runtime : fs::temp_directory_path();
        fs::create_directories(dir);
        const fs::path path = dir / "camera-board.json";
        std::ofstream(path) << R"({ "boards": [
  { "index": 0, "type": 2915, "folder": "TB12-QL-1A", "dmaChannels": 4,
    "info": { "applet/uuid": "3f6c2a1e-8d4b-4e97-a0c5-7b19d2e64f83" },
    "cameras": [ { "port": 0 } ] } ] })";
        setenv("QUON_SIM_CONFIG", path.c_str(), 1);
        setenv("QUONDIR5", quon::testing::sdkDir().c_str(), 1);
        return true;
    }();
    (void)done;
}

class CameraFrames : public quon::testing::CameraFramesFixture<::testing::Test> {
protected:
    void SetUp() override
    {
        useCameraBoard();
        grabber_ = Zu_InitEx("Zarnex_A1", 0, 0);
        ASSERT_NE(grabber_, nullptr) << Zu_getLastErrorNumber(nullptr);
        // The camera port, not the applet's camera simulator, feeds the DMA.
        const int32_t source = Zu_getParameterIdByName(grabber_, "ZU_CAMERASIMULATOR_ENABLE");
        ASSERT_GT(source, 0);
        const int32_t cameraPort = 0;
        ASSERT_EQ(Zu_setParameterWithType(grabber_, source, &cameraPort, kDma, ZU_PARAM_TYPE_INT32_T), 0);
        memory_ = Zu_AllocMemEx(grabber_, kBufferBytes * kBuffers, kBuffers);
        ASSERT_NE(memory_, nullptr);

        ASSERT_EQ(Qgc_initBoardEx(grabber_, 0, &board_, 0x1, 0), 0);
        // Power over the link on, then the camera is found.
        ASSERT_EQ(Qgc_powerSwitchExt(board_, 0x1, 1), 0);
        ASSERT_EQ(Qgc_scanPorts(board_, 0x1, 0, 0), 0);
        ASSERT_EQ(Qgc_getCameraByIndex(board_, 0, &camera_), 0);
        ASSERT_NE(camera_, nullptr);
        ASSERT_EQ(Qgc_connectCamera(camera_), 0);
        ASSERT_EQ(Qgc_setFloatValue(camera_, "AcquisitionFrameRate", 500.0), 0);
    }
};

TEST_F(CameraFrames, TheCamerasWidthAndHeightShapeTheFramesAndAStoppedCameraSendsNone)
{
    ASSERT_EQ(Zu_AcquireEx(grabber_, kDma, 0, ZU_ACQ_STANDARD, memory_), 0);
    // Connected, not started: nothing comes.
    EXPECT_EQ(waitFor(1, 1), ZU_ERR_TIMEOUT);

    struct Size {
        uint32_t width, height;
    };
    int32_t picture = 0;
    for (const Size size : {Size{512, 64}, Size{256, 200}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        ASSERT_EQ(Qgc_setIntegerValue(camera_, "Width", size.width), 0);
        ASSERT_EQ(Qgc_setIntegerValue(camera_, "Height", size.height), 0);
        ASSERT_EQ(Qgc_startAcquisition(camera_, 0), 0);
        const int32_t wanted = picture + 3;
        const int32_t reached = waitFor(wanted, 10);
        ASSERT_GE(reached, wanted);
        ASSERT_EQ(Qgc_stopAcquisition(camera_, 0), 0);
        // Frames come every 2 ms while the camera runs; one on its way when
        // it stopped may still arrive, no more.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int32_t last = Zu_getLastPicNumberEx(grabber_, kDma, memory_);
        ASSERT_GE(last, reached);
        EXPECT_EQ(waitFor(last + 2, 1), ZU_ERR_TIMEOUT) << "frames after the camera stopped";
        // The newest frames (the older ones of the ring are overwritten).
        for (int32_t p = std::max(picture + 1, last - kBuffers + 1); p <= last; ++p)
            EXPECT_EQ(checkFrame(p, size.width, size.height), "") << "picture " << p;
        picture = last;
    }
}

}  // namespace
