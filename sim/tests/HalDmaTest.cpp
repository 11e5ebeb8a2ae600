// The DMA engine through plain quon_hal calls: frames, tags, lengths, time
// stamps, the automatic stop, blocking mode and overflows, triggers.
#include "SimHal.h"
#include "quon_sim_board.h"
#include "quon_sim_control.h"

#include <algorithm>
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

    // The run stops by itself after 100 pictures; a later wait says so at once.
    const auto waited = std::chrono::steady_clock::now();
    EXPECT_EQ(HAL(QHalDmaWaitForBuffer)(device_, 0, 101, memory_, 30), QHAL_ERR_NOT_ACTIVE);
    EXPECT_LT(std::chrono::steady_clock::now() - waited, std::chrono::seconds(10));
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
    EXPECT_EQ(HAL(QHalDmaWaitForBuffer)(device_, 0, newest + 1000, memory_, 30), QHAL_ERR_NOT_ACTIVE);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    stopper.join();
}

// The producer of short free-running frames keeps the board lock through
// its copies while nobody asks for it: a caller that does must still get in
// at once, frame after frame, and the frames go on between its calls. What
// counts is how often a call waits behind the producer, not the slowest
// single call: on a loaded machine any call may lose its processor, or find
// the producer holding the lock without one, for a scheduling round or two.
TEST_F(DmaTest, CallsThatTakeTheBoardLockGetInWhileShortFramesRunFlatOut)
{
    makeBuffers(8, 4096);
    FrameSettings s;
    s.width = 64;
    s.height = 64;
    quon::sim::setFrameSettings(0, 0, s);
    ASSERT_EQ(HAL(QHalDmaStart)(device_, 0, memory_, 0, QHAL_DMA_MODE_STANDARD), 0);
    ASSERT_GE(HAL(QHalDmaWaitForBuffer)(device_, 0, 100, memory_, 5), 100);
    std::vector<std::chrono::steady_clock::duration> took;
    int before = HAL(QHalDmaTestBuffer)(device_, 0, memory_);
    int advanced = 0;
    // 2000 calls, and on a loaded machine more until the board's thread has
    // had a turn between two of them.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int i = 0; i < 2000 || (advanced == 0 && std::chrono::steady_clock::now() < giveUp); ++i) {
        uint32_t record[QHAL_BUFFER_STATUS_WORDS] = {};
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(HAL(QHalGetBufferStatus)(device_, memory_, 0, i % 8, record), 0);  // under the board lock
        took.push_back(std::chrono::steady_clock::now() - t0);
        const int now = HAL(QHalDmaTestBuffer)(device_, 0, memory_);
        advanced += now > before ? 1 : 0;
        before = now;
    }
    // A producer that kept the lock from its callers would hold up most
    // calls for many frames; a few calls that lost their turn to the
    // machine's other work are no fault.
    const auto waited = std::count_if(took.begin(), took.end(), [](auto d) { return d > std::chrono::milliseconds(20); });
    EXPECT_LE(waited, static_cast<long>(took.size() / 100)) << "of " << took.size() << " calls";
    std::nth_element(took.begin(), took.begin() + took.size() / 2, took.end());
    EXPECT_LT(took[took.size() / 2], std::chrono::milliseconds(5)) << "the median call";
    EXPECT_GT(advanced, 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(HAL(QHalDmaStop)(device_, 0, memory_, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    const int stopped = HAL(QHalDmaTestBuffer)(device_, 0, memory_);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(HAL(QHalDmaTestBuffer)(device_, 0, memory_), stopped);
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

namespace {

// Frames of one 4 KiB line on channel 0.
FrameSettings setLineFrames(bool triggered, double frameRateHz = 0, uint32_t pattern = quon::sim::MovingRamp)
{
    FrameSettings s;
    s.width = 4096;
    s.height = 1;
    s.triggered = triggered;
    s.frameRateHz = frameRateHz;
    s.pattern = pattern;
    quon::sim::setFrameSettings(0, 0, s);
    return s;
}

uint64_t steadyNs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Bound for a wake-up on a loaded machine (with sanitizers): far below the
// waits' own time-outs, so a waiter that nobody woke is told apart.
constexpr uint64_t kWakeBoundNs = 3'000'000'000ull;

// A waiter asleep in a blocking wait returns soon after its frame is written
// (measured from the frame's time stamp), on a channel that has no frame
// rate to go by (triggered), and on one that has just delivered quickly,
// where the waiter first spins and then sleeps until an unlock lets the
// board write its frame.
TEST_F(DmaTest, ASleepingWaiterIsWokenSoonAfterItsFrame)
{
    makeBuffers(4, 4096);
    setLineFrames(true);
    ASSERT_EQ(HAL(QHalDmaStart)(device_, 0, memory_, 0, QHAL_DMA_MODE_STANDARD), 0);
    uint64_t returned = 0;
    int reached = 0;
    std::thread waiter([&] {
        reached = HAL(QHalDmaWaitForBuffer)(device_, 0, 1, memory_, 30);
        returned = steadyNs();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(quonSimInjectTrigger(0, 0, 1), 0);
    waiter.join();
    ASSERT_EQ(reached, 1);
    EXPECT_LT(returned - HAL(QHalGetDmaTimeStampLong)(device_, memory_, 0), kWakeBoundNs);
    HAL(QHalDmaStop)(device_, 0, memory_, 0);

    // Free-running in blocking mode: four frames fill the four buffers, then
    // the board waits for an unlock and the waiter for picture 5.
    setLineFrames(false);
    ASSERT_EQ(HAL(QHalDmaStart)(device_, 0, memory_, 0, QHAL_DMA_MODE_BLOCKING), 0);
    ASSERT_EQ(HAL(QHalDmaWaitForBuffer)(device_, 0, 4, memory_, 5), 4);
    std::thread waiter5([&] {
        reached = HAL(QHalDmaWaitForBuffer)(device_, 0, 5, memory_, 30);
        returned = steadyNs();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(HAL(QHalDmaTestBuffer)(device_, 0, memory_), 4);
    const uint64_t unlocked = steadyNs();
    ASSERT_EQ(HAL(QHalUnlockBuffer)(device_, memory_, 0), 0);
    waiter5.join();
    ASSERT_EQ(reached, 5);
    const uint64_t stamp = HAL(QHalGetDmaTimeStampLong)(device_, memory_, 4);
    EXPECT_LT(stamp - unlocked, kWakeBoundNs) << "the unlock woke the board";
    EXPECT_LT(returned - stamp, kWakeBoundNs) << "the frame woke the waiter";
}

// A stop ends every wait on the channel at once: waits for several pictures
// and a search for a locked buffer, all asleep on a channel without frames.
TEST_F(DmaTest, AStopWakesEveryWaiter)
{
    makeBuffers(4, 4096);
    setLineFrames(true);
    ASSERT_EQ(HAL(QHalDmaStart)(device_, 0, memory_, 0, QHAL_DMA_MODE_BLOCKING), 0);
    constexpr int kWaiters = 5;
    std::vector<int> results(kWaiters + 1, 0);
    std::vector<uint64_t> ended(kWaiters + 1, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i)
        threads.emplace_back([&, i] {
            results[i] = HAL(QHalDmaWaitForBuffer)(device_, 0, 1 + i * 1000, memory_, 30);
            ended[i] = steadyNs();
        });
    threads.emplace_back([&] {
        results[kWaiters] = HAL(QHalDmaWaitForBufferExtended)(device_, 1, QHAL_FIND_OLDEST_LOCKED, memory_, 30);
        ended[kWaiters] = steadyNs();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint64_t stopped = steadyNs();
    ASSERT_EQ(HAL(QHalDmaStop)(device_, 0, memory_, 0), 0);
    for (auto& t : threads)
        t.join();
    for (int i = 0; i <= kWaiters; ++i) {
        EXPECT_EQ(results[i], QHAL_ERR_NOT_ACTIVE) << "waiter " << i;
        EXPECT_LT(ended[i] - stopped, kWakeBoundNs) << "waiter " << i;
    }
}

// A free-running blocking run whose consumer gives every buffer back at once:
// every frame the board makes is either delivered or counted lost, the tags
// skip exactly the lost ones, and each picture holds the frame of its tag.
TEST_F(DmaTest, EveryFrameIsDeliveredOrCountedLostWhileTheConsumerKeepsUp)
{
    constexpr int kPictures = 3000;
    makeBuffers(4, 4096);
    setLineFrames(false, 0, quon::sim::FrameNumbered);
    ASSERT_EQ(HAL(QHalDmaStart)(device_, 0, memory_, kPictures, QHAL_DMA_MODE_BLOCKING), 0);
    uint64_t skipped = 0;
    int64_t lastTag = -1;
    uint64_t lastStamp = 0;
    for (int picture = 1; picture <= kPictures; ++picture) {
        ASSERT_GE(HAL(QHalDmaWaitForBuffer)(device_, 0, picture, memory_, 5), picture);
        const int index = picture - 1;
        const uint32_t tag = HAL(QHalGetDmaTag)(device_, memory_, index);
        ASSERT_GT(static_cast<int64_t>(tag), lastTag) << "picture " << picture;
        skipped += static_cast<uint64_t>(tag - lastTag - 1);
        lastTag = tag;
        const uint64_t stamp = HAL(QHalGetDmaTimeStampLong)(device_, memory_, index);
        EXPECT_GE(stamp, lastStamp);
        lastStamp = stamp;
        uint64_t number = 0;
        std::memcpy(&number, HAL(QHalGetBufferByNumber)(device_, memory_, index), sizeof number);
        ASSERT_EQ(number, tag) << "picture " << picture;
        ASSERT_EQ(HAL(QHalUnlockBuffer)(device_, memory_, index), 0);
    }
    EXPECT_EQ(HAL(QHalDmaWaitForBuffer)(device_, 0, kPictures + 1, memory_, 1), QHAL_ERR_NOT_ACTIVE);
    EXPECT_EQ(HAL(QHalDmaTestBuffer)(device_, 0, memory_), kPictures);
    const uint64_t lost = quonSimOverflowCount(0, 0);
    EXPECT_EQ(lost, skipped);
    EXPECT_EQ(static_cast<uint64_t>(lastTag) + 1, kPictures + lost);
    uint32_t record[QHAL_BUFFER_STATUS_WORDS] = {};
    ASSERT_EQ(HAL(QHalGetBufferStatus)(device_, memory_, 0, -1, record), 0);
    EXPECT_EQ(record[QHAL_STATUS_WORD_LOST], static_cast<uint32_t>(lost));
    EXPECT_EQ(record[QHAL_STATUS_WORD_LOCKED], 0u);
}

// A period shorter than a sleep's timer slack is still kept: no frame comes
// early, and 400 frames at 100 kHz take at least 399 periods.
TEST_F(DmaTest, AShortFramePeriodIsKept)
{
    constexpr int kFrames = 400;
    constexpr uint64_t kPeriodNs = 10000;
    makeBuffers(kFrames, 4096);
    setLineFrames(false, 1e9 / kPeriodNs);
    const uint64_t started = steadyNs();
    ASSERT_EQ(HAL(QHalDmaStart)(device_, 0, memory_, kFrames, QHAL_DMA_MODE_STANDARD), 0);
    ASSERT_EQ(HAL(QHalDmaWaitForBuffer)(device_, 0, kFrames, memory_, 10), kFrames);
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(HAL(QHalGetDmaTag)(device_, memory_, i), static_cast<uint32_t>(i));
        ASSERT_GE(HAL(QHalGetDmaTimeStampLong)(device_, memory_, i) - started, i * kPeriodNs) << "frame " << i;
    }
}

}  // namespace

namespace {

// Camera-simulator frames as the DMA writes them (rendered once, copied a
// line at a time) against the pattern function, byte for byte.
TEST_F(DmaTest, SimulatorFramesFollowThePatternFunction)
{
    struct Case {
        const char* what;
        uint32_t width, height, bits, outputBits, shift, flags, offset, xOffset, yOffset;
    };
    constexpr uint32_t X = QUON_SIM_PATTERN_ALONG_X, Y = QUON_SIM_PATTERN_ALONG_Y, R = QUON_SIM_PATTERN_ROLLS;
    const Case cases[] = {
        {"diagonal, rolling, 8 bits", 300, 40, 8, 8, 8, X | Y | R, 0, 0, 0},
        {"horizontal ramp with offsets", 64, 16, 8, 8, 8, X, 17, 40, 3},
        {"vertical, 12 bits into 16, left", 96, 20, 12, 16, 0, Y | R, 255, 0, 700},
        {"constant lines, 10 bits right", 33, 7, 10, 16, 2, R, 100, 8, 1},
        {"custom shift, wide ramp", 5000, 3, 12, 12, 7, X | Y, 9, 4090, 0},
        {"14 bits into 8", 128, 4, 14, 8, 8, X | R, 3, 0, 0},
    };
    makeBuffers(3, 64 * 1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameSettings s;
        s.width = c.width;
        s.height = c.height;
        s.bitsPerPixel = c.bits;
        s.simulator = 1;
        s.outputBits = c.outputBits;
        s.shift = c.shift;
        s.patternFlags = c.flags;
        s.patternOffset = c.offset;
        s.xOffset = c.xOffset;
        s.yOffset = c.yOffset;
        quon::sim::setFrameSettings(0, 0, s);
        const size_t bytes = quon::sim::frameBytes(s);
        ASSERT_LE(bytes, size_);
        ASSERT_EQ(HAL(QHalDmaStart)(device_, 0, memory_, 3, QHAL_DMA_MODE_BLOCKING), 0);
        for (int picture = 1; picture <= 3; ++picture) {
            ASSERT_GE(HAL(QHalDmaWaitForBuffer)(device_, 0, picture, memory_, 5), picture);
            const int index = picture - 1;
            ASSERT_EQ(HAL(QHalGetDmaLength)(device_, memory_, index), bytes);
            const uint32_t tag = HAL(QHalGetDmaTag)(device_, memory_, index);
            const auto want = expected(s, tag, bytes);
            ASSERT_EQ(std::memcmp(buffers_[index].get(), want.data(), bytes), 0) << "picture " << picture;
        }
        HAL(QHalDmaStop)(device_, 0, memory_, 0);
        for (int index = 0; index < 3; ++index)
            ASSERT_EQ(HAL(QHalUnlockBuffer)(device_, memory_, index), 0);
    }
}

}  // namespace
