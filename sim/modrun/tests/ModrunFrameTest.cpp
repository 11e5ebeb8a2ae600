// A design's frame parameters drive what the simulated board's DMA writes:
// the design is put on board 0 through quon_hal, its parameters are set
// through the modrun stand-in, and the frames are checked byte for byte.
#include "SimHal.h"
#include "outside/modrun.h"
#include "quon_sim_board.h"
#include "quon_sim_control.h"
#include "quon_sim_modrun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using quon::sim::FrameSettings;

// These must equal kUInt32 and kDouble of ParamType: the code tells the store how to read the
// untyped pointer that setU32 and setDouble pass.
constexpr int32_t kU32 = 2, kDbl = 5;

// Runs each test on a freshly reset board 0. A test calls load() first, then sets parameters, then
// start(); TearDown undoes whatever of that was reached.
class FrameParameters : public ::testing::Test {
protected:
    void SetUp() override
    {
        quon::sim::testing::halLibrary();
        ASSERT_EQ(quonSimResetBoard(0), 0);
        device_ = HAL(QHalInitDevice)(0);
        ASSERT_NE(device_, nullptr);
    }
    void TearDown() override
    {
        // The DMA is stopped before its memory is freed, as several tests leave it running.
        // memory_ is still null when a test never got to start().
        if (memory_) {
            HAL(QHalDmaStop)(device_, dma_, memory_, 0);
            HAL(QHalFreeVirtualUserBuffer)(device_, memory_);
        }
        HAL(QHalFreeDevice)(device_);
        if (design_)
            HapUnloadHapFile(design_);
    }

    // With `configure` false the design is loaded but not yet on the board, so a test can write
    // parameters first and configure afterwards.
    void load(const char* file, bool configure = true)
    {
        const auto path = quon::testing::sdkDir() / "Hardware Applets" / "TB12-QL-1A" / file;
        design_ = HapLoadHapFileWithType(path.c_str(), 2915, 0);
        ASSERT_NE(design_, nullptr) << HapGetLastErrorText();
        if (configure) {
            ASSERT_EQ(HAL(QHalConfigureFpga)(device_, design_), 0);
        }
    }
    int32_t setU32(const char* name, uint32_t v) { return QuonSimDesignSetParamByName(design_, name, kU32, &v); }
    int32_t setDouble(const char* name, double v) { return QuonSimDesignSetParamByName(design_, name, kDbl, &v); }

    // Registers `buffers` separate buffers of `bytes` each under the indices 0 to buffers - 1,
    // then starts the DMA. Tests that need it to run on until it is stopped pass 0 for `frames`.
    void start(uint32_t dma, int buffers, size_t bytes, int frames, int mode)
    {
        dma_ = dma;
        memory_ = HAL(QHalGetVirtualUserBuffer)(device_, bytes * buffers, buffers);
        ASSERT_NE(memory_, nullptr);
        for (int i = 0; i < buffers; ++i) {
            buffers_.emplace_back(new uint8_t[bytes]);
            // new[] leaves the bytes undefined. A fixed filling keeps chance heap contents out of
            // the later comparison.
            std::memset(buffers_.back().get(), 0xEE, bytes);
            ASSERT_EQ(HAL(QHalAddUserBuffer)(device_, memory_, buffers_.back().get(), bytes, i), 0);
        }
        ASSERT_EQ(HAL(QHalDmaStart)(device_, dma, memory_, frames, mode), 0);
    }

    QHalDevice* device_ = nullptr;
    HapDesign* design_ = nullptr;
    dma_mem* memory_ = nullptr;
    uint32_t dma_ = 0;
    // The DMA works on raw pointers to these. As members of the fixture they are released only
    // after TearDown has stopped it.
    std::vector<std::unique_ptr<uint8_t[]>> buffers_;
};

struct Write {
    const char* name;
    uint32_t value;
};

struct FrameCase {
    // Becomes part of the test's name, so it must be unique in the list and hold only letters,
    // digits and underscores.
    const char* title;
    const char* design;
    uint32_t dma;
    std::vector<Write> writes;
    // The complete outcome, including what `writes` does not mention: quad_geometry sets only 100
    // by 30, and its 12 bits and pattern 1 come from the design's defaults.
    FrameSettings expected;
    bool beforeConfigure;  // written before the design is put on the board
};

class FrameContent : public FrameParameters, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameContent, DeliveredFramesFollowTheParameters)
{
    const FrameCase& c = GetParam();
    load(c.design, !c.beforeConfigure);
    for (const Write& w : c.writes)
        ASSERT_EQ(setU32(w.name, w.value), 0) << w.name;
    // Here the values were written while the design was on no board, so configuring has to carry
    // them over.
    if (c.beforeConfigure) {
        ASSERT_EQ(HAL(QHalConfigureFpga)(device_, design_), 0);
    }

    // The settings are compared before any frame is looked at, so a wrong parameter shows up by
    // its field and not just as differing bytes.
    const FrameSettings s = quon::sim::frameSettings(0, c.dma);
    EXPECT_EQ(s.width, c.expected.width);
    EXPECT_EQ(s.height, c.expected.height);
    EXPECT_EQ(s.bitsPerPixel, c.expected.bitsPerPixel);
    EXPECT_EQ(s.components, c.expected.components);
    EXPECT_EQ(s.pattern, c.expected.pattern);

    const size_t bytes = quon::sim::frameBytes(c.expected);
    // Four frames into three buffers make the ring wrap: picture 4 has index 3 and lands in buffer
    // 3 % 3 = 0, which picture 1 used.
    start(c.dma, 3, bytes, 4, QHAL_DMA_MODE_BLOCKING);
    std::vector<uint8_t> want(bytes);
    for (int picture = 1; picture <= 4; ++picture) {
        // Waiting counts pictures from 1, while length, tag and unlock take an index from 0. More
        // pictures may have arrived than were asked for, hence the comparison with "at least".
        ASSERT_GE(HAL(QHalDmaWaitForBuffer)(device_, c.dma, picture, memory_, 5), picture);
        const int index = picture - 1;
        EXPECT_EQ(HAL(QHalGetDmaLength)(device_, memory_, index), bytes);
        // The frame's own tag goes into the rendering, so the expected bytes belong to this very
        // frame.
        const uint32_t tag = HAL(QHalGetDmaTag)(device_, memory_, index);
        quon::sim::renderPattern(c.expected, tag, 0, want.data(), bytes);
        ASSERT_EQ(std::memcmp(buffers_[index % 3].get(), want.data(), bytes), 0) << "picture " << picture;
        // Unlocked only after the comparison, so that the buffer is not handed back for picture 4
        // while it is still being read.
        ASSERT_EQ(HAL(QHalUnlockBuffer)(device_, memory_, index), 0);
    }
}

// The arguments are width, height, bits, components and pattern, in that order; all are uint32_t,
// so the compiler does not notice a swap.
FrameSettings frame(uint32_t w, uint32_t h, uint32_t bits, uint32_t comps, uint32_t pattern)
{
    FrameSettings s;
    s.width = w;
    s.height = h;
    s.bitsPerPixel = bits;
    s.components = comps;
    s.pattern = pattern;
    return s;
}

const char* kQuad = "Acq_QuadDmaEvents.hap";
const char* kZarnex = "Zarnex_A1.hap";

INSTANTIATE_TEST_SUITE_P(
    Designs, FrameContent,
    ::testing::Values(
        FrameCase{"quad_defaults", kQuad, 0, {}, frame(640, 480, 8, 1, 0), false},
        FrameCase{"quad_geometry", kQuad, 1,
                  {{"Device1_Process0_Buffer_1_XLength", 100}, {"Device1_Process0_Buffer_1_YLength", 30}},
                  frame(100, 30, 12, 1, 1), false},
        FrameCase{"quad_rgb16_numbered", kQuad, 2,
                  {{"Device1_Process0_Buffer_2_PixelFormat", 16}, {"Device1_Process0_Buffer_2_Pattern", 1},
                   {"Device1_Process0_Buffer_2_XLength", 33}},
                  frame(33, 256, 16, 3, 1), false},
        FrameCase{"quad_gray10_before_configure", kQuad, 2,
                  {{"Device1_Process0_Buffer_2_Components", 1}, {"Device1_Process0_Buffer_2_PixelFormat", 10},
                   {"Device1_Process0_Buffer_2_YLength", 7}},
                  frame(256, 7, 10, 1, 0), true},
        FrameCase{"applet_design", kZarnex, 0,
                  {{"Device1_Process0_Buffer_0_XLength", 800}, {"Device1_Process0_Buffer_0_YLength", 60},
                   {"Device1_Process0_Buffer_0_PixelFormat", 14},
                   {"Device1_Process0_CameraSimulator_SimPattern_Select", 1}},
                  frame(800, 60, 14, 1, 1), false}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(FrameParameters, FrameRateOf100GivesFramesTenMillisecondsApart)
{
    load(kQuad);
    // 64 by 4 pixels at the default 8 bits and one component are the 256 bytes that start() gets
    // per buffer.
    ASSERT_EQ(setU32("Device1_Process0_Buffer_0_XLength", 64), 0);
    ASSERT_EQ(setU32("Device1_Process0_Buffer_0_YLength", 4), 0);
    ASSERT_EQ(setDouble("Device1_Process0_Buffer_0_FrameRate", 100.0), 0);
    // Fewer than the 32 buffers, so the stamps read below are from the first round of the ring;
    // the first reuse comes with picture 33.
    constexpr int kPictures = 25;
    start(0, 32, 256, 0, QHAL_DMA_MODE_STANDARD);
    ASSERT_GE(HAL(QHalDmaWaitForBuffer)(device_, 0, kPictures, memory_, 5), kPictures);
    std::vector<double> gaps;
    // Dividing by 1e6 turns nanoseconds into milliseconds. 25 pictures give 24 gaps, and the check
    // takes element 12 of the sorted list.
    for (int i = 1; i < kPictures; ++i)
        gaps.push_back(double(HAL(QHalGetDmaTimeStampLong)(device_, memory_, i) -
                              HAL(QHalGetDmaTimeStampLong)(device_, memory_, i - 1)) / 1e6);
    std::sort(gaps.begin(), gaps.end());
    // The median, so that a busy machine that delays one frame (and lets the
    // next catch up) does not decide the result.
    EXPECT_NEAR(gaps[gaps.size() / 2], 10.0, 2.5);
    // Only a lower bound: a busy machine can stretch the mean, but frames that ignore the pacing
    // would push it far below 10 ms.
    const double mean = double(HAL(QHalGetDmaTimeStampLong)(device_, memory_, kPictures - 1) -
                               HAL(QHalGetDmaTimeStampLong)(device_, memory_, 0)) / 1e6 / (kPictures - 1);
    EXPECT_GT(mean, 7.0);

    // Back to 0: as fast as the DMA can go. Told by the frames' own time
    // stamps, which a test thread that runs late does not stretch: the frames
    // the 32 buffers hold last come far closer than the paced 10 ms.
    ASSERT_EQ(setDouble("Device1_Process0_Buffer_0_FrameRate", 0.0), 0);
    const int now = HAL(QHalDmaTestBuffer)(device_, 0, memory_);
    // 200 more frames go round the 32 buffers over six times, so no stamp from the paced part is
    // left in them.
    ASSERT_GE(HAL(QHalDmaWaitForBuffer)(device_, 0, now + 200, memory_, 5), now + 200);
    ASSERT_EQ(HAL(QHalDmaStop)(device_, 0, memory_, 0), 0);  // the buffers keep the last frames
    // Read again after the stop, because frames went on arriving between the wait and the stop.
    const int last = HAL(QHalDmaTestBuffer)(device_, 0, memory_);
    gaps.clear();
    // The loop gives 31 gaps. Its oldest index is last - 32, which is picture last - 31, so it
    // reads exactly the 32 pictures the buffers still hold; one step further back would meet a
    // reused buffer.
    for (int picture = last - 30; picture <= last; ++picture)
        gaps.push_back(double(HAL(QHalGetDmaTimeStampLong)(device_, memory_, picture - 1) -
                              HAL(QHalGetDmaTimeStampLong)(device_, memory_, picture - 2)) / 1e6);
    std::sort(gaps.begin(), gaps.end());
    EXPECT_LT(gaps[gaps.size() / 2], 2.5);
}

TEST_F(FrameParameters, TriggeredModeGivesOneFramePerPulse)
{
    load(kZarnex);
    ASSERT_EQ(setU32("Device1_Process0_Buffer_0_XLength", 256), 0);
    ASSERT_EQ(setU32("Device1_Process0_Buffer_0_YLength", 2), 0);
    // The simulator's free-run switch off: frames only on trigger pulses.
    ASSERT_EQ(setU32("Device1_Process0_CameraSimulator_TriggerValve_FreeRun_Select", 0), 0);
    // Free run is off on the board before the DMA starts, so no unpaced frame can slip into the
    // counts below.
    EXPECT_TRUE(quon::sim::frameSettings(0, 0).triggered);
    start(0, 4, 512, 0, QHAL_DMA_MODE_STANDARD);
    // Leaves time for a frame that should not come; without the pause a count of 0 would prove
    // little.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(HAL(QHalDmaTestBuffer)(device_, 0, memory_), 0);
    EXPECT_EQ(HAL(QHalDmaWaitForBuffer)(device_, 0, 1, memory_, 1), QHAL_ERR_TIMEOUT);

    // The last argument is the number of pulses. The wait shows that both frames came, and the
    // pause with the exact count of 2 shows that no third one followed.
    ASSERT_EQ(quonSimInjectTrigger(0, 0, 2), 0);
    ASSERT_EQ(HAL(QHalDmaWaitForBuffer)(device_, 0, 2, memory_, 5), 2);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(HAL(QHalDmaTestBuffer)(device_, 0, memory_), 2);
    ASSERT_EQ(quonSimInjectTrigger(0, 0, 1), 0);
    ASSERT_EQ(HAL(QHalDmaWaitForBuffer)(device_, 0, 3, memory_, 5), 3);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(HAL(QHalDmaTestBuffer)(device_, 0, memory_), 3);

    // Free run again: frames flow without pulses.
    ASSERT_EQ(setU32("Device1_Process0_CameraSimulator_TriggerValve_FreeRun_Select", 1), 0);
    // The count runs on from the 3 triggered frames, so reaching 20 takes 17 more without a pulse.
    ASSERT_GE(HAL(QHalDmaWaitForBuffer)(device_, 0, 20, memory_, 5), 20);
}

// A refused value leaves the board's frame as it was.
TEST_F(FrameParameters, RefusedValuesDoNotReachTheBoard)
{
    load(kQuad);
    // Taken from the board and not written as numbers, so the test holds whatever defaults the
    // design has.
    const FrameSettings before = quon::sim::frameSettings(0, 2);
    // -6000 is kOutOfRange of the store. Each of the three writes breaks the limits of a different
    // parameter, and the fields they drive are compared below.
    EXPECT_EQ(setU32("Device1_Process0_Buffer_2_Components", 2), -6000);
    EXPECT_EQ(setU32("Device1_Process0_Buffer_2_PixelFormat", 11), -6000);
    EXPECT_EQ(setU32("Device1_Process0_Buffer_2_XLength", 0), -6000);
    const FrameSettings after = quon::sim::frameSettings(0, 2);
    EXPECT_EQ(after.components, before.components);
    EXPECT_EQ(after.bitsPerPixel, before.bitsPerPixel);
    EXPECT_EQ(after.width, before.width);
}

}  // namespace
