// End to end on simulated Camera Link, Camera Link HS and GigE boards: an
// installed design of the board with its DMA channel fed by a camera port,
// opened through tavrik5; the camera behind that port found, connected and
// driven through the camera-control exports. The camera's Width, Height and
// frame rate decide the size, the content and the pace of the frames that
// Zu_getImagePtrEx hands out; their numbers count the camera's periods from
// its acquisition start; a stopped camera sends none.
#include "CameraFramesFixture.h"
#include "TempDir.h"

#include <genicam.h>
#include <tavrik5.h>
#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <json/json.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, the board's clock

// Board 0: Camera Link, a camera on each connector (an empty one would be
// asked at every rate in the scan); the one on connector 0 feeds. Board 1:
// Camera Link HS running the installed design (its bitstream id is the
// board's applet id, which the runtime checks), a two-link camera whose master
// link ends on connector 1, which the discovery routes to applet port 0.
// Board 2: GigE, a camera on port 1 (the board's CoaXPress connectors carry
// none).
const char* kBoards = R"({ "boards": [
  { "index": 0, "type": 2626, "cameras": [ { "port": 0, "link": "cl" }, { "port": 1, "link": "cl" } ] },
  { "index": 1, "type": 1874, "folder": "CLHS-2", "info": { "applet/uuid": "4a7e2c19-0b85-4f3d-a6e2-91c4d8b7f053" },
    "cameras": [ { "port": 1, "link": "clhs", "linkPorts": [1, 0] } ] },
  { "index": 2, "type": 3650, "gigePorts": 2, "cameras": [ { "port": 1, "link": "gige" } ] }
] })";

struct LinkCase {
    const char* name;
    int32_t board;
    const char* design;     // below "Hardware Applets"
    uint32_t camChannel;    // the camera port that feeds DMA 0
    uint32_t cameraPort;    // where the exports find the camera
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

const LinkCase kCases[] = {
    {"CameraLink", 0, "TS-GBE/Acq_ClDualAreaGray.hap", 0, 0},
    {"CameraLinkHS", 1, "CLHS-2/Acq_ClhsDualGtx.hap", 0, 1},
    {"GigE", 2, "MX-CXP-4/Acq_GigeVision.hap", 1, 1},
};

const quon::testing::TempDir& testDir()
{
    return quon::testing::programTempDir("link_camera_frames");
}

void useBoards()
{
    static const bool done = [] {
        setenv("QUON_SIM_CONFIG", testDir().write("boards.json", kBoards).c_str(), 1);
        setenv("QUONDIR5", quon::testing::sdkDir().c_str(), 1);
        return true;
    }();
    (void)done;
}

// The installed design with DMA 0 fed by camera port camChannel (a channel
// of 1024 x 1024 gray pixels where the design has none).
fs::path cameraFedDesign(const LinkCase& c)
{
    std::ifstream file(quon::testing::sdkDir() / "Hardware Applets" / c.design);
    Json::Value design;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), file, &design, &errors)) << c.design << errors;
    Json::Value& dmas = design["dmas"];
    if (dmas.empty()) {
        Json::Value dma;
        dma["width"] = 1024;
        dma["height"] = 1024;
        dmas.append(dma);
    }
    dmas[0]["camChannel"] = c.camChannel;
    dmas[0]["cameraFed"] = true;
    return testDir().write(std::string(c.name) + ".hap", Json::writeString(Json::StreamWriterBuilder(), design));
}

class LinkCameraFrames : public quon::testing::CameraFramesFixture<::testing::TestWithParam<LinkCase>> {
protected:
    void SetUp() override
    {
        useBoards();
        const LinkCase& c = GetParam();
        const fs::path design = cameraFedDesign(c);
        grabber_ = Zu_InitEx(design.c_str(), c.board, 0);
        ASSERT_NE(grabber_, nullptr) << Zu_getLastErrorNumber(nullptr);
        memory_ = Zu_AllocMemEx(grabber_, kBufferBytes * kBuffers, kBuffers);
        ASSERT_NE(memory_, nullptr);
        ASSERT_EQ(Qgc_initBoardEx(grabber_, 0, &board_, 0x3, 0), 0);
        ASSERT_EQ(Qgc_scanPorts(board_, 0x3, 0, 0), 0);
        ASSERT_EQ(Qgc_getCamera(board_, c.cameraPort, &camera_), 0);
        ASSERT_NE(camera_, nullptr);
        ASSERT_EQ(Qgc_connectCamera(camera_), 0);
    }
};

TEST_P(LinkCameraFrames, TheCamerasSizeAndRateShapeTheFramesAndAStoppedCameraSendsNone)
{
    ASSERT_EQ(Zu_AcquireEx(grabber_, kDma, 0, ZU_ACQ_STANDARD, memory_), 0);
    // Connected, not started: nothing comes.
    EXPECT_EQ(waitFor(1, 1), ZU_ERR_TIMEOUT);
    uint64_t frequency = 0;
    ASSERT_EQ(Zu_getParameterEx(grabber_, ZU_TIMESTAMP_LONG_FREQUENCY, &frequency, kDma, nullptr, 0), 0);
    ASSERT_GT(frequency, 0u);

    struct Step {
        uint32_t width, height;
        double rateHz;
    };
    int32_t picture = 0;
    for (const Step step : {Step{512, 64, 500.0}, Step{256, 200, 250.0}}) {
        SCOPED_TRACE(std::to_string(step.width) + " x " + std::to_string(step.height));
        ASSERT_EQ(Qgc_setIntegerValue(camera_, "Width", step.width), 0);
        ASSERT_EQ(Qgc_setIntegerValue(camera_, "Height", step.height), 0);
        ASSERT_EQ(Qgc_setFloatValue(camera_, "AcquisitionFrameRate", step.rateHz), 0);
        const Clock::time_point beforeStart = Clock::now();
        ASSERT_EQ(Qgc_startAcquisition(camera_, 0), 0);
        const int32_t wanted = picture + 3;
        const int32_t reached = waitFor(wanted, 10);
        ASSERT_GE(reached, wanted);
        ASSERT_EQ(Qgc_stopAcquisition(camera_, 0), 0);
        const double running = std::chrono::duration<double>(Clock::now() - beforeStart).count();
        // A frame on its way when the camera stopped may still arrive, no more.
        const int32_t atStop = Zu_getLastPicNumberEx(grabber_, kDma, memory_);
        ASSERT_GE(atStop, reached);
        EXPECT_EQ(waitFor(atStop + 2, 1), ZU_ERR_TIMEOUT) << "frames after the camera stopped";
        const int32_t last = Zu_getLastPicNumberEx(grabber_, kDma, memory_);

        // The newest frames (the older ones of the ring are overwritten).
        const int32_t first = std::max(picture + 1, last - kBuffers + 1);
        for (int32_t p = first; p <= last; ++p) {
            EXPECT_EQ(checkFrame(p, step.width, step.height), "") << "picture " << p;
            if (p == first)
                continue;
            // Frame k of the acquisition is complete at start + (k + 1) periods.
            const uint32_t frames = perFrame<uint32_t>(ZU_IMAGE_TAG, p) - perFrame<uint32_t>(ZU_IMAGE_TAG, p - 1);
            const uint64_t ticks = perFrame<uint64_t>(ZU_TIMESTAMP_LONG, p) -
                                   perFrame<uint64_t>(ZU_TIMESTAMP_LONG, p - 1);
            EXPECT_GE(frames, 1u) << "picture " << p;
            EXPECT_NEAR(static_cast<double>(ticks) / frequency, frames / step.rateHz, 1e-6) << "picture " << p;
        }
        // Numbered from the camera's start: at least one a frame delivered,
        // at most the periods that passed while it ran.
        const uint32_t lastTag = perFrame<uint32_t>(ZU_IMAGE_TAG, last);
        EXPECT_GE(lastTag + 1, static_cast<uint32_t>(last - picture));
        EXPECT_LE(lastTag + 1, running * step.rateHz + 1);
        picture = last;
    }
}

INSTANTIATE_TEST_SUITE_P(Links, LinkCameraFrames, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

}  // namespace
