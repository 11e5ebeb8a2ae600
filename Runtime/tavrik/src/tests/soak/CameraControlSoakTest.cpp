// Camera control soak, per link type on the simulated boards: cycles of
// scan, connect, feature reads and writes, disconnect and free board on one
// open grabber, and a long run of feature reads on one connected camera.
// After the first cycles (which fill the caches) no cycle may leave a thread,
// a file descriptor, a mapping, resident memory or heap behind. Short form:
// 16 cycles and 20 000 reads per link; long form: 1000 cycles and a million
// reads (GigE, whose board init takes about 11 s: 1 and 100 cycles).
#include "LinkCameraBoards.h"
#include "SoakSupport.h"

#include <genicam.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>

namespace {

using quon::soak::CameraLink;
using quon::soak::ConnectedCamera;

constexpr int WarmUpCycles = 2;

// What a cycle's feature calls got wrong, or "".
std::string useFeatures(QgcCameraHandle* camera, int n)
{
    const int64_t width = 256 + 64 * (n % 4);
    if (const int32_t r = Qgc_setIntegerValue(camera, "Width", width))
        return "set Width: " + std::to_string(r);
    int64_t value = 0;
    if (const int32_t r = Qgc_getIntegerValue(camera, "Width", &value); r != 0 || value != width)
        return "get Width: " + std::to_string(r) + ", " + std::to_string(value) + " instead of " + std::to_string(width);
    if (const int32_t r = Qgc_getIntegerValue(camera, "Height", &value); r != 0 || value <= 0)
        return "get Height: " + std::to_string(r) + ", " + std::to_string(value);
    const double wanted = 100.0 + n % 7;
    double rate = 0;
    if (const int32_t r = Qgc_setFloatValue(camera, "AcquisitionFrameRate", wanted))
        return "set AcquisitionFrameRate: " + std::to_string(r);
    if (const int32_t r = Qgc_getFloatValue(camera, "AcquisitionFrameRate", &rate);
        r != 0 || std::abs(rate - wanted) > 1e-3)
        return "get AcquisitionFrameRate: " + std::to_string(r) + ", " + std::to_string(rate);
    return "";
}

// One cycle; "" or the step that failed.
std::string cycle(Zu_Struct_s* grabber, const CameraLink& link, int n)
{
    const ConnectedCamera camera(grabber, link);
    if (!camera.failure().empty())
        return camera.failure();
    return useFeatures(camera.camera(), n);
}

void print(const CameraLink& link, const char* what, const quon::soak::ResourceCounts& before,
           const quon::soak::ResourceCounts& after)
{
    std::cout << link.name << " " << what << ": before " << quon::soak::describeCounts(before) << "\n"
              << link.name << " " << what << ": after  " << quon::soak::describeCounts(after) << std::endl;
}

class CameraControlSoak : public ::testing::TestWithParam<CameraLink> {};

TEST_P(CameraControlSoak, CyclesOfScanConnectFeaturesAndFreeLeaveNothingBehind)
{
    const CameraLink& link = GetParam();
    const auto cycles = static_cast<int>(link.slowInit ? quon::soak::amount("CAMERA_CYCLES", 1, 100)
                                                       : quon::soak::amount("CAMERA_CYCLES", 16, 1000));
    const quon::soak::LinkGrabber grabber(link);
    ASSERT_TRUE(grabber) << Zu_getLastErrorNumber(nullptr);
    for (int n = 0; n < (link.slowInit ? 1 : WarmUpCycles); ++n)
        ASSERT_EQ(cycle(grabber.get(), link, n), "") << "warm-up cycle " << n;

    const quon::soak::ResourceCounts before = quon::soak::countResources();
    quon::soak::MemoryProbe memory;
    memory.start();
    for (int n = WarmUpCycles; n < WarmUpCycles + cycles; ++n) {
        ASSERT_EQ(cycle(grabber.get(), link, n), "") << "cycle " << n;
        memory.sample();
        // A leak per cycle shows long before the end; stop at the first one.
        if (n % 16 == 15) {
            const std::string growth = quon::soak::describeGrowth(before, quon::soak::settledCounts(before));
            ASSERT_EQ(growth, "") << "after cycle " << n << "; threads: " << quon::soak::threadNames();
        }
    }
    const quon::soak::ResourceCounts after = quon::soak::settledCounts(before);
    print(link, "cycles", before, after);
    EXPECT_EQ(quon::soak::describeGrowth(before, after), "") << "threads: " << quon::soak::threadNames();
    EXPECT_LT(memory.growth(), 256u << 10) << "heap growth in bytes over " << cycles << " cycles";
}

TEST_P(CameraControlSoak, FeatureReadsOnOneCameraLeaveNothingBehind)
{
    const CameraLink& link = GetParam();
    const auto reads = quon::soak::amount("FEATURE_READS", 20000, 1000000);
    const quon::soak::LinkGrabber grabber(link);
    ASSERT_TRUE(grabber) << Zu_getLastErrorNumber(nullptr);
    const ConnectedCamera camera(grabber.get(), link);
    ASSERT_EQ(camera.failure(), "");
    ASSERT_EQ(Qgc_setIntegerValue(camera.camera(), "Width", 320), 0);
    int64_t width = 0;
    ASSERT_EQ(Qgc_getIntegerValue(camera.camera(), "Width", &width), 0);

    const quon::soak::ResourceCounts before = quon::soak::countResources();
    quon::soak::MemoryProbe memory;
    memory.start();
    uint64_t failed = 0, wrong = 0;
    for (uint64_t i = 0; i < reads; ++i) {
        width = 0;
        if (Qgc_getIntegerValue(camera.camera(), "Width", &width) != 0)
            ++failed;
        else if (width != 320)
            ++wrong;
        if (i % 4096 == 0)
            memory.sample();
    }
    const quon::soak::ResourceCounts after = quon::soak::settledCounts(before);
    print(link, "feature reads", before, after);
    EXPECT_EQ(failed, 0u) << "of " << reads << " reads";
    EXPECT_EQ(wrong, 0u) << "of " << reads << " reads";
    EXPECT_EQ(quon::soak::describeGrowth(before, after), "") << "threads: " << quon::soak::threadNames();
    EXPECT_LT(memory.growth(), 256u << 10) << "heap growth in bytes over " << reads << " reads";
}

INSTANTIATE_TEST_SUITE_P(Links, CameraControlSoak, ::testing::ValuesIn(quon::soak::kCameraLinks),
                         [](const ::testing::TestParamInfo<CameraLink>& info) { return std::string(info.param.name); });

}  // namespace
