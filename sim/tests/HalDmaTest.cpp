// The DMA engine through plain quon_hal calls: frames, tags, lengths, time
// stamps, the automatic stop, blocking mode and overflows, triggers.
#include "SimHal.h"
#include "quon_sim_board.h"
#include "quon_sim_control.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

using quon::sim::FrameSettings;

constexpr size_t kMiB = 1 << 20;

// Board 0 opened, frame settings back to the defaults, n buffers of a head.
class DmaTest : public ::testing::Test {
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
        if (memory_) {
            HAL(QHalDmaStop)(device_, 0, memory_, 0);
            EXPECT_EQ(HAL(QHalFreeVirtualUserBuffer)(device_, memory_), 0);
        }
        quonSimClearFailures();
        EXPECT_EQ(HAL(QHalFreeDevice)(device_), 0);
    }
    void makeBuffers(int count, size_t size)
    {
        memory_ = HAL(QHalGetVirtualUserBuffer)(device_, size * count, count);
        ASSERT_NE(memory_, nullptr);
        for (int i = 0; i < count; ++i) {
            buffers_.emplace_back(new uint8_t[size]);
            std::memset(buffers_.back().get(), 0xEE, size);
            ASSERT_EQ(HAL(QHalAddUserBuffer)(device_, memory_, buffers_.back().get(), size, i), 0);
        }
        size_ = size;
    }
    // The bytes of generator frame `frame` as the pattern function gives them.
    std::vector<uint8_t> expected(const FrameSettings& s, uint64_t frame, size_t length)
    {
        std::vector<uint8_t> out(length);
        quon::sim::renderPattern(s, frame, 0, out.data(), length);
        return out;
    }

    QHalDevice* device_ = nullptr;
    dma_mem* memory_ = nullptr;
    std::vector<std::unique_ptr<uint8_t[]>> buffers_;
    size_t size_ = 0;
};

TEST_F(DmaTest, HundredFramesArriveInOrderWithPatternTagsLengthsAndTimeStamps)
{
    makeBuffers(4, kMiB);
    const FrameSettings settings = quon::sim::frameSettings(0, 0);
    ASSERT_EQ(quon::sim::frameBytes(settings), kMiB);
    ASSERT_EQ(HAL(QHalDmaStart)(device_, 0, memory_, 100, QHAL_DMA_MODE_BLOCKING), 0);
    uint64_t lastStamp = 0;
    int64_t lastTag = -1;
    for (int picture = 1; picture <= 100; ++picture) {
        const int reached = HAL(QHalDmaWaitForBuffer)(device_, 0, picture, memory_, 5);
        ASSERT_GE(reached, picture);
        const int index = picture - 1;
        ASSERT_EQ(HAL(QHalGetBufferByNumber)(device_, memory_, index), buffers_[index % 4].get());
        const uint32_t tag = HAL(QHalGetDmaTag)(device_, memory_, index);
        EXPECT_GT(static_cast<int64_t>(tag), lastTag);
        lastTag = tag;
        EXPECT_EQ(HAL(QHalGetDmaLength)(device_, memory_, index), kMiB);
        const uint64_t stamp = HAL(QHalGetDmaTimeStampLong)(device_, memory_, index);
        EXPECT_GT(stamp, lastStamp);
        lastStamp = stamp;
        const auto want = expected(settings, tag, kMiB);
        ASSERT_EQ(std::memcmp(buffers_[index % 4].get(), want.data(), kMiB), 0) << "picture " << picture;
        ASSERT_EQ(HAL(QHalUnlockBuffer)(device_, memory_, index), 0);
    }
    uint64_t frequency = 0;
    EXPECT_EQ(HAL(QHalGetDmaTimeStampLongFrequency)(device_, &frequency), 0);
    EXPECT_EQ(frequency, 1000000000u);

    // The run stops by itself after 100 pictures; a later wait times out.
    EXPECT_EQ(HAL(QHalDmaWaitForBuffer)(device_, 0, 101, memory_, 1), QHAL_ERR_TIMEOUT);
    EXPECT_EQ(HAL(QHalDmaTestBuffer)(device_, 0, memory_), 100);
    uint64_t picture = 0;
    EXPECT_EQ(HAL(QHalGetDmaParam)(device_, 0, QHAL_DMA_PARAM_PICTURE, &picture), 0);
    EXPECT_EQ(picture, 100u);
}

TEST_F(DmaTest, StandardModeOverwritesAndAStopWakesAWaiter)
{
    makeBuffers(2, 4096);
    FrameSettings s;
    s.width = 64;
    s.height = 64;
    quon::sim::setFrameSettings(0, 0, s);
    ASSERT_EQ(HAL(QHalDmaStart)(device_, 0, memory_, 0, QHAL_DMA_MODE_STANDARD), 0);
    ASSERT_GE(HAL(QHalDmaWaitForBuffer)(device_, 0, 50, memory_, 5), 50);  // two buffers, no unlocks needed

    s.triggered = true;  // no more frames: a waiter blocks until the stop
    quon::sim::setFrameSettings(0, 0, s);
    const int newest = HAL(QHalDmaTestBuffer)(device_, 0, memory_);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        HAL(QHalDmaStop)(device_, 0, memory_, 0);
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(HAL(QHalDmaWaitForBuffer)(device_, 0, newest + 1000, memory_, 30), QHAL_ERR_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    stopper.join();
}

TEST_F(DmaTest, BlockingModeWithoutUnlockCountsOverflowsAndKeepsFilledBuffers)
{
    makeBuffers(4, 4096);
    FrameSettings s;
    s.width = 4096;
    s.height = 1;
    quon::sim::setFrameSettings(0, 0, s);
    ASSERT_EQ(HAL(QHalDmaStart)(device_, 0, memory_, 0, QHAL_DMA_MODE_BLOCKING), 0);
    ASSERT_EQ(HAL(QHalDmaWaitForBuffer)(device_, 0, 4, memory_, 5), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(HAL(QHalDmaTestBuffer)(device_, 0, memory_), 4);  // nothing overwritten
    uint32_t record[QHAL_BUFFER_STATUS_WORDS] = {};
    // The channel goes on losing frames (one a millisecond) while we look:
    // the record's count lies between the board's counts before and after.
    const uint64_t lostBefore = quonSimOverflowCount(0, 0);
    ASSERT_EQ(HAL(QHalGetBufferStatus)(device_, memory_, 0, -1, record), 0);
    const uint64_t lostAfter = quonSimOverflowCount(0, 0);
    EXPECT_EQ(record[QHAL_STATUS_WORD_BUFFERS], 4u);
    EXPECT_EQ(record[QHAL_STATUS_WORD_LOCKED], 4u);
    EXPECT_GT(lostBefore, 0u);
    EXPECT_GE(record[QHAL_STATUS_WORD_LOST], lostBefore);
    EXPECT_LE(record[QHAL_STATUS_WORD_LOST], lostAfter);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(HAL(QHalGetDmaTag)(device_, memory_, i), static_cast<uint32_t>(i));
        const auto want = expected(s, i, 4096);
        EXPECT_EQ(std::memcmp(buffers_[i].get(), want.data(), 4096), 0) << "buffer " << i;
        ASSERT_EQ(HAL(QHalGetBufferStatus)(device_, memory_, 0, i, record), 0);
        EXPECT_EQ(record[QHAL_STATUS_WORD_BUFFER], static_cast<uint32_t>(QHAL_BUFFER_LOCKED));
    }
    // The oldest locked picture, then the newest.
    EXPECT_EQ(HAL(QHalDmaWaitForBufferExtended)(device_, 1, QHAL_FIND_OLDEST_LOCKED, memory_, 0), 0);
    EXPECT_EQ(HAL(QHalDmaWaitForBufferExtended)(device_, 1, QHAL_FIND_NEWEST, memory_, 0), 3);

    // Unlocking buffer 0 lets picture 5 into it, with a frame after the lost ones.
    ASSERT_EQ(HAL(QHalUnlockBuffer)(device_, memory_, 0), 0);
    ASSERT_EQ(HAL(QHalDmaWaitForBuffer)(device_, 0, 5, memory_, 5), 5);
    const uint32_t tag = HAL(QHalGetDmaTag)(device_, memory_, 4);
    EXPECT_GT(tag, 4u);
    const auto want = expected(s, tag, 4096);
    EXPECT_EQ(std::memcmp(buffers_[0].get(), want.data(), 4096), 0);
    EXPECT_EQ(HAL(QHalDmaWaitForBufferExtended)(device_, 1, QHAL_FIND_OLDEST_LOCKED, memory_, 0), 1);
}

TEST_F(DmaTest, TriggeredChannelDeliversOneFramePerPulse)
{
    makeBuffers(4, 4096);
    FrameSettings s;
    s.width = 1024;
    s.height = 4;
    s.triggered = true;
    quon::sim::setFrameSettings(0, 0, s);
    ASSERT_EQ(HAL(QHalDmaStart)(device_, 0, memory_, 0, QHAL_DMA_MODE_STANDARD), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(HAL(QHalDmaTestBuffer)(device_, 0, memory_), 0);
    ASSERT_EQ(quonSimInjectTrigger(0, 0, 3), 0);
    EXPECT_EQ(HAL(QHalDmaWaitForBuffer)(device_, 0, 3, memory_, 5), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(HAL(QHalDmaTestBuffer)(device_, 0, memory_), 3);
}

// Pixel formats reach the buffers as the pattern function describes them.
struct FormatCase {
    uint32_t width, height, bits, components, pattern;
};

class DmaFormatTest : public DmaTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(DmaFormatTest, FramesMatchThePattern)
{
    const auto c = GetParam();
    FrameSettings s;
    s.width = c.width;
    s.height = c.height;
    s.bitsPerPixel = c.bits;
    s.components = c.components;
    s.pattern = c.pattern;
    quon::sim::setFrameSettings(0, 0, s);
    const size_t bytes = quon::sim::frameBytes(s);
    makeBuffers(3, bytes);
    ASSERT_EQ(HAL(QHalDmaStart)(device_, 0, memory_, 5, QHAL_DMA_MODE_BLOCKING), 0);
    for (int picture = 1; picture <= 5; ++picture) {
        ASSERT_GE(HAL(QHalDmaWaitForBuffer)(device_, 0, picture, memory_, 5), picture);
        const uint32_t tag = HAL(QHalGetDmaTag)(device_, memory_, picture - 1);
        EXPECT_EQ(HAL(QHalGetDmaLength)(device_, memory_, picture - 1), bytes);
        const auto want = expected(s, tag, bytes);
        ASSERT_EQ(std::memcmp(buffers_[(picture - 1) % 3].get(), want.data(), bytes), 0);
        HAL(QHalUnlockBuffer)(device_, memory_, picture - 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DmaFormatTest,
                         ::testing::Values(FormatCase{640, 8, 8, 1, 0}, FormatCase{100, 3, 10, 1, 0},
                                           FormatCase{33, 7, 12, 3, 0}, FormatCase{256, 2, 16, 1, 1},
                                           FormatCase{17, 5, 14, 3, 1}));

TEST_F(DmaTest, AFrameLargerThanItsBufferIsCutToTheBuffer)
{
    makeBuffers(2, 1000);  // default frames are 1 MiB
    ASSERT_EQ(HAL(QHalDmaStart)(device_, 0, memory_, 1, QHAL_DMA_MODE_STANDARD), 0);
    ASSERT_EQ(HAL(QHalDmaWaitForBuffer)(device_, 0, 1, memory_, 5), 1);
    EXPECT_EQ(HAL(QHalGetDmaLength)(device_, memory_, 0), 1000u);
}

TEST_F(DmaTest, BadArgumentsAreRefusedWithoutHarm)
{
    makeBuffers(2, 4096);
    uint8_t extra[16];
    EXPECT_EQ(HAL(QHalAddUserBuffer)(device_, memory_, extra, sizeof extra, 2), QHAL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(HAL(QHalAddUserBuffer)(device_, memory_, nullptr, 16, 0), QHAL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(HAL(QHalDmaStart)(device_, 99, memory_, 1, 1), QHAL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(HAL(QHalDmaStart)(device_, 0, memory_, 1, 0x80), QHAL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(HAL(QHalDmaWaitForBuffer)(device_, 0, 0, memory_, 0), QHAL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(HAL(QHalGetNrOfSubbuffer)(device_, memory_), 2);
    EXPECT_EQ(HAL(QHalGetNrOfSubbuffer)(nullptr, memory_), QHAL_ERR_INVALID_HANDLE);
    int notADevice = 0;
    EXPECT_EQ(HAL(QHalGetNrOfSubbuffer)(reinterpret_cast<QHalDevice*>(&notADevice), memory_),
              QHAL_ERR_INVALID_HANDLE);
    EXPECT_EQ(HAL(QHalGetBufferByNumber)(device_, memory_, -5), nullptr);
    EXPECT_EQ(HAL(QHalGetVirtualUserBuffer)(device_, 4096, 0), nullptr);
    EXPECT_EQ(HAL(QHalSetDmaParam)(device_, 0, QHAL_DMA_PARAM_PICTURE, 5), QHAL_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(HAL(QHalSetDmaParam)(device_, 0, QHAL_DMA_PARAM_OPAQUE, 77), 0);
    uint64_t v = 0;
    EXPECT_EQ(HAL(QHalGetDmaParam)(device_, 0, QHAL_DMA_PARAM_OPAQUE, &v), 0);
    EXPECT_EQ(v, 77u);
    EXPECT_EQ(HAL(QHalFreeVirtualUserBuffer)(device_, nullptr), 0);
}

// Freeing a memory that a channel still writes stops the channel first, so
// no frame lands in freed buffers.
TEST_F(DmaTest, FreeingARunningMemoryStopsItsChannel)
{
    makeBuffers(2, 4096);
    FrameSettings s;
    s.width = 4096;
    s.height = 1;
    quon::sim::setFrameSettings(0, 0, s);
    ASSERT_EQ(HAL(QHalDmaStart)(device_, 0, memory_, 0, QHAL_DMA_MODE_STANDARD), 0);
    ASSERT_GE(HAL(QHalDmaWaitForBuffer)(device_, 0, 10, memory_, 5), 10);
    ASSERT_EQ(HAL(QHalFreeVirtualUserBuffer)(device_, memory_), 0);
    memory_ = nullptr;
    buffers_.clear();  // ASan sees any later write into them
    const int newest = HAL(QHalDmaTestBuffer)(device_, 0, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(HAL(QHalDmaTestBuffer)(device_, 0, nullptr), newest);
}

TEST_F(DmaTest, InjectedFailuresReachTheCallerForTheGivenNumberOfCalls)
{
    makeBuffers(2, 4096);
    quonSimClearCallLog();
    ASSERT_EQ(quonSimInjectFailure("QHalDmaStart", -1234, 2, 0), 0);
    EXPECT_EQ(HAL(QHalDmaStart)(device_, 0, memory_, 1, 1), -1234);
    EXPECT_EQ(HAL(QHalDmaStart)(device_, 0, memory_, 1, 1), -1234);
    EXPECT_EQ(HAL(QHalDmaStart)(device_, 0, memory_, 1, 1), 0);
    ASSERT_EQ(quonSimInjectFailure("QHalGetBufferByNumber", -1, 1, -1), 0);
    EXPECT_EQ(HAL(QHalGetBufferByNumber)(device_, memory_, 0), nullptr);
    EXPECT_NE(HAL(QHalGetBufferByNumber)(device_, memory_, 0), nullptr);
    ASSERT_EQ(quonSimInjectFailure("QHalRegisterRead", -77, 1, 1), 0);  // another board: not this one
    uint64_t v;
    EXPECT_EQ(HAL(QHalRegisterRead)(device_, 1, &v), 0);

    EXPECT_EQ(quonSimCallCount("QHalDmaStart"), 3u);
    QuonSimCall calls[8];
    const size_t n = quonSimCallLog(calls, 8);
    ASSERT_GE(n, 2u);
    EXPECT_STREQ(calls[n - 1].entry, "QHalRegisterRead");
    EXPECT_EQ(calls[n - 1].board, 0);
    EXPECT_EQ(calls[n - 1].processId, static_cast<int32_t>(getpid()));
    EXPECT_LT(calls[n - 2].sequence, calls[n - 1].sequence);
}

}  // namespace

namespace {

// Several threads waiting on one channel all see every picture, and frames
// of a paced channel keep their rate.
TEST_F(DmaTest, ManyWaitersFollowAPacedChannel)
{
    makeBuffers(8, 4096);
    FrameSettings s;
    s.width = 4096;
    s.height = 1;
    s.frameRateHz = 200;
    quon::sim::setFrameSettings(0, 0, s);
    constexpr int kFrames = 20;
    const uint64_t started = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    ASSERT_EQ(HAL(QHalDmaStart)(device_, 0, memory_, kFrames, QHAL_DMA_MODE_STANDARD), 0);
    std::atomic<int> good{0};
    std::vector<std::thread> waiters;
    for (int t = 0; t < 8; ++t)
        waiters.emplace_back([&] {
            int seen = 0;
            for (int p = 1; p <= kFrames; ++p) {
                const int r = HAL(QHalDmaWaitForBuffer)(device_, 0, p, memory_, 10);
                if (r >= p)
                    ++seen;
            }
            if (seen == kFrames)
                ++good;
        });
    for (auto& w : waiters)
        w.join();
    EXPECT_EQ(good.load(), 8);
    // 20 frames at 200 Hz: the last one no earlier than 19 periods after the start.
    const uint64_t last = HAL(QHalGetDmaTimeStampLong)(device_, memory_, kFrames - 1);
    EXPECT_GE(last - started, 19u * 5000000u);
}

}  // namespace
