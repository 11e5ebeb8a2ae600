// Frames of a CoaXPress camera through Zarnex_A1's camera port: the camera
// found, connected and started through the camera-control exports, every
// frame handed to a callback that checks and gives it back. Blocking mode,
// so a frame is lost only when the callback falls a whole ring behind or the
// camera port drops one; a frame's tag counts the camera's periods from its
// start, so a dropped one shows as a gap. Short form: 3000 frames; long form
// (scripts/soak): one million (about 17 minutes at the camera's top rate).
#include "LinkCameraBoards.h"
#include "SoakSupport.h"

#include <genicam.h>
#include <quon_sim_control.h>
#include <tavrik5.h>
#include <tavrik5_params.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using quon::soak::kCoaXPress;

constexpr uint32_t Dma = 0;
constexpr uint32_t Width = 64, Height = 16;  // 1 KiB, 8-bit gray
constexpr size_t FrameSize = Width * Height;
constexpr double RateHz = 1000;  // the camera's top rate
// Two seconds of frames: a loaded machine keeps the callback off the CPU for
// a few hundred milliseconds at times.
constexpr int32_t Buffers = 2000;

struct FrameCheck {
    Zu_Struct_s* grabber = nullptr;
    dma_mem* memory = nullptr;
    std::atomic<int32_t> next{1};
    std::atomic<int32_t> outOfOrder{0};
    std::atomic<int32_t> gaps{0};
    std::atomic<int32_t> badContent{0};
    std::atomic<int32_t> failedCalls{0};
    uint32_t firstTag = 0;
    std::string firstBad;

    void bad(std::atomic<int32_t>& counter, const std::string& what)
    {
        if (counter++ == 0 && firstBad.empty())
            firstBad = what;
    }

    template <typename T>
    bool perFrame(int32_t id, int32_t picture, T& value)
    {
        return Zu_getParameterEx(grabber, id, &value, Dma, memory, picture) == 0;
    }

    // Picture p holds the camera's frame with tag firstTag + p - 1: its
    // samples are x + y + tag (8 bits).
    static int32_t callback(int32_t picture, void* self)
    {
        auto* run = static_cast<FrameCheck*>(self);
        if (picture != run->next.fetch_add(1))
            run->bad(run->outOfOrder, "picture " + std::to_string(picture) + " out of order");
        const auto* image = static_cast<const uint8_t*>(Zu_getImagePtrEx(run->grabber, picture, Dma, run->memory));
        uint32_t tag = 0;
        size_t length = 0;
        if (!image || !run->perFrame(ZU_IMAGE_TAG, picture, tag) || !run->perFrame(ZU_TRANSFER_LEN, picture, length)) {
            ++run->failedCalls;
            return 0;
        }
        if (picture == 1)
            run->firstTag = tag;
        else if (tag != run->firstTag + uint32_t(picture - 1))
            run->bad(run->gaps, "picture " + std::to_string(picture) + " has tag " + std::to_string(tag) +
                                    " after first tag " + std::to_string(run->firstTag));
        const uint8_t first = static_cast<uint8_t>(tag);
        const uint8_t last = static_cast<uint8_t>(Width - 1 + Height - 1 + tag);
        if (length != FrameSize || image[0] != first || image[FrameSize - 1] != last)
            run->bad(run->badContent, "picture " + std::to_string(picture) + ": length " + std::to_string(length) +
                                          ", first " + std::to_string(image[0]) + ", last " +
                                          std::to_string(image[FrameSize - 1]));
        if (Zu_setStatusEx(run->grabber, ZU_STATUS_UNLOCK, picture, Dma, run->memory) != 0)
            ++run->failedCalls;
        return 0;
    }
};

TEST(CameraFramesSoak, ACameraThroughTheCameraPortLosesNoFrame)
{
    const auto frames = static_cast<int32_t>(quon::soak::amount("CAMERA_FRAMES", 3000, 1000000));
    const quon::soak::LinkGrabber grabber(kCoaXPress);
    ASSERT_TRUE(grabber) << Zu_getLastErrorNumber(nullptr);
    Zu_Struct_s* h = grabber.get();
    // The camera port, not the applet's camera simulator, feeds the DMA.
    const int32_t source = Zu_getParameterIdByName(h, "ZU_CAMERASIMULATOR_ENABLE");
    ASSERT_GT(source, 0);
    const int32_t cameraPort = 0;
    ASSERT_EQ(Zu_setParameterWithType(h, source, &cameraPort, Dma, ZU_PARAM_TYPE_INT32_T), 0);
    FrameCheck run;
    run.grabber = h;
    run.memory = Zu_AllocMemEx(h, FrameSize * Buffers, Buffers);
    ASSERT_NE(run.memory, nullptr) << Zu_getLastErrorDescription(h);

    {
        const quon::soak::ConnectedCamera camera(h, kCoaXPress);
        ASSERT_EQ(camera.failure(), "");
        QgcCameraHandle* c = camera.camera();
        ASSERT_EQ(Qgc_setIntegerValue(c, "Width", Width), 0);
        ASSERT_EQ(Qgc_setIntegerValue(c, "Height", Height), 0);
        ASSERT_EQ(Qgc_setFloatValue(c, "AcquisitionFrameRate", RateHz), 0);

        ApcControl apc{0, &FrameCheck::callback, &run, 5, ZU_APC_QUIET_TIMEOUTS};
        ASSERT_EQ(Zu_registerApcHandler(h, Dma, &apc, 0), 0) << Zu_getLastErrorDescription(h);
        const quon::soak::ResourceCounts before = quon::soak::countResources();
        ASSERT_EQ(Zu_AcquireEx(h, Dma, frames, ZU_ACQ_BLOCKING, run.memory), 0) << Zu_getLastErrorDescription(h);
        ASSERT_EQ(Qgc_startAcquisition(c, 0), 0);

        // Heap sampled while the frames flow; the level after the first tenth is the base.
        quon::soak::MemoryProbe memory;
        bool warm = false;
        const auto deadline = std::chrono::steady_clock::now() + 20s + std::chrono::seconds(frames / 500);
        while (run.next <= frames && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            if (!warm && run.next > frames / 10) {
                memory.start();
                warm = true;
            } else if (warm) {
                memory.sample();
            }
        }
        EXPECT_EQ(Qgc_stopAcquisition(c, 0), 0);
        EXPECT_EQ(Zu_stopAcquireEx(h, Dma, run.memory, 0), 0);
        const quon::soak::ResourceCounts after = quon::soak::settledCounts(before);
        std::cout << "camera frames: before " << quon::soak::describeCounts(before) << "\n"
                  << "camera frames: after  " << quon::soak::describeCounts(after) << std::endl;
        EXPECT_EQ(run.next.load(), frames + 1) << "pictures delivered to the callback";
        EXPECT_EQ(Zu_getStatusEx(h, ZU_STATUS_LOST_FRAMES, 0, Dma, run.memory), 0) << "frames lost";
        EXPECT_EQ(quonSimOverflowCount(kCoaXPress.board, Dma), 0u) << "frames the board had no buffer for";
        EXPECT_EQ(run.outOfOrder.load(), 0) << run.firstBad;
        EXPECT_EQ(run.gaps.load(), 0) << run.firstBad;
        EXPECT_EQ(run.badContent.load(), 0) << run.firstBad;
        EXPECT_EQ(run.failedCalls.load(), 0);
        EXPECT_EQ(quon::soak::describeGrowth(before, after), "") << "threads: " << quon::soak::threadNames();
        EXPECT_LT(memory.growth(), 256u << 10) << "heap growth in bytes over " << frames << " frames";
    }
    EXPECT_EQ(Zu_FreeMemEx(h, run.memory), 0);
}

}  // namespace
