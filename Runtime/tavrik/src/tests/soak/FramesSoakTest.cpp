// Frames soak: 4 KiB frames on two DMA channels at once through the
// runtime's exports, each channel with a frame callback that checks and gives
// back every picture and a thread that waits for the pictures. Blocking mode,
// so a picture is lost only when the callback falls a whole ring of buffers
// behind, which the board then counts. Short form: 20 000 frames; long form
// (scripts/soak): one million.
#include "OpenGrabber.h"
#include "SoakSupport.h"

#include <quon_sim_board.h>
#include <quon_sim_control.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr uint32_t Width = 64, Height = 64;  // 4 KiB, 8-bit gray
constexpr size_t FrameSize = Width * Height;
// 20 MiB per channel: a lag of about a second at the rate below. A loaded
// machine keeps the callback off the CPU for a few hundred ms at times; a
// ring of 200 ms lost frames there though the runtime kept up.
constexpr int32_t Buffers = 5120;
constexpr double RateHz = 5000;

struct ChannelRun {
    Zu_Struct_s* handle = nullptr;
    uint32_t dma = 0;
    dma_mem* memory = nullptr;
    std::atomic<int32_t> next{1};
    std::atomic<int32_t> outOfOrder{0};
    std::atomic<int32_t> badContent{0};
    std::atomic<int32_t> failedCalls{0};
    std::string firstBad;
    quon::sim::FrameSettings settings;

    // Picture p is generator frame p - 1: its number stands in the first 8 bytes.
    static int32_t callback(int32_t picture, void* self)
    {
        auto* run = static_cast<ChannelRun*>(self);
        if (picture != run->next.fetch_add(1))
            ++run->outOfOrder;
        const auto* frame = static_cast<const uint8_t*>(Zu_getImagePtrEx(run->handle, picture, run->dma, run->memory));
        if (!frame) {
            ++run->failedCalls;
            return 0;
        }
        uint64_t number = 0;
        std::memcpy(&number, frame, sizeof number);
        const uint8_t last = quon::sim::patternByte(run->settings, picture - 1, FrameSize - 1);
        if (number != static_cast<uint64_t>(picture - 1) || frame[FrameSize - 1] != last) {
            if (run->badContent++ == 0)
                run->firstBad = "picture " + std::to_string(picture) + " holds frame " + std::to_string(number) +
                                ", last byte " + std::to_string(frame[FrameSize - 1]) + " instead of " +
                                std::to_string(last);
        }
        if (Zu_setStatusEx(run->handle, ZU_STATUS_UNLOCK, picture, run->dma, run->memory) != 0)
            ++run->failedCalls;
        return 0;
    }
};

uint32_t channelStarted(Zu_Struct_s* handle, uint32_t dma)
{
    uint32_t started = 0;
    EXPECT_EQ(Zu_getParameterWithType(handle, ZU_DMA_STARTED, &started, dma, ZU_PARAM_TYPE_UINT32_T), 0);
    return started;
}

TEST(FramesSoak, TwoChannelsLoseNoFrameAndKeepTheirMemory)
{
    const auto perChannel = static_cast<int32_t>(quon::soak::amount("FRAMES", 20000, 1000000) / 2);
    quon::testing::OpenGrabber grabber;
    ASSERT_TRUE(grabber) << grabber.failure();
    Zu_Struct_s* h = grabber.get();
    quon::sim::FrameSettings frames;
    frames.width = Width;
    frames.height = Height;
    frames.frameRateHz = RateHz;
    frames.pattern = quon::sim::FrameNumbered;

    std::array<ChannelRun, 2> runs;
    for (uint32_t dma = 0; dma < 2; ++dma) {
        quon::sim::setFrameSettings(0, dma, frames);
        ChannelRun& run = runs[dma];
        run.handle = h;
        run.dma = dma;
        run.settings = quon::sim::frameSettings(0, dma);
        run.memory = Zu_AllocMemEx(h, FrameSize * Buffers, Buffers);
        ASSERT_NE(run.memory, nullptr) << Zu_getLastErrorDescription(h);
    }
    // The memory stays until the end; what the run adds must go.
    const quon::soak::ResourceCounts before = quon::soak::countResources();
    for (uint32_t dma = 0; dma < 2; ++dma) {
        ApcControl apc{0, &ChannelRun::callback, &runs[dma], 5, ZU_APC_QUIET_TIMEOUTS};
        ASSERT_EQ(Zu_registerApcHandler(h, dma, &apc, 0), 0) << Zu_getLastErrorDescription(h);
    }

    quon::soak::MemoryProbe memory;
    std::atomic<bool> warm{false};
    std::array<std::atomic<int32_t>, 2> reached{};
    std::vector<std::thread> waiters;
    for (uint32_t dma = 0; dma < 2; ++dma)
        ASSERT_EQ(Zu_AcquireEx(h, dma, perChannel, ZU_ACQ_BLOCKING, runs[dma].memory), 0)
            << Zu_getLastErrorDescription(h);
    for (uint32_t dma = 0; dma < 2; ++dma)
        waiters.emplace_back([&, dma] {
            int32_t last = 0;
            while (last < perChannel) {
                const int32_t r = Zu_getLastPicNumberBlockingEx(h, last + 1, dma, 10, runs[dma].memory);
                if (r < 0)
                    break;
                last = r;
            }
            reached[dma] = last;
        });

    // Heap sampled while the frames flow; the level after the first tenth is the base.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20 + perChannel / 2000);
    while ((runs[0].next < perChannel + 1 || runs[1].next < perChannel + 1) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        if (!warm && runs[0].next > perChannel / 10 && runs[1].next > perChannel / 10) {
            memory.start();
            warm = true;
        } else if (warm) {
            memory.sample();
        }
    }
    for (auto& t : waiters)
        t.join();

    for (uint32_t dma = 0; dma < 2; ++dma) {
        SCOPED_TRACE(dma);
        const ChannelRun& run = runs[dma];
        EXPECT_EQ(run.next.load(), perChannel + 1) << "pictures delivered to the callback";
        EXPECT_EQ(reached[dma].load(), perChannel) << "last picture the waiting thread saw";
        EXPECT_EQ(Zu_getStatusEx(h, ZU_STATUS_LOST_FRAMES, 0, dma, run.memory), 0) << "frames lost";
        EXPECT_EQ(quonSimOverflowCount(0, dma), 0u) << "frames the board had no buffer for";
        EXPECT_EQ(run.outOfOrder.load(), 0);
        EXPECT_EQ(run.badContent.load(), 0) << run.firstBad;
        EXPECT_EQ(run.failedCalls.load(), 0);
        EXPECT_EQ(channelStarted(h, dma), 0u);
        EXPECT_EQ(Zu_registerApcHandler(h, dma, nullptr, 0), 0);
    }
    EXPECT_TRUE(warm.load());
    // 1 MiB over a million frames is a byte per frame.
    EXPECT_LT(memory.growth(), quon::soak::longForm() ? 1u << 20 : 256u << 10) << "heap growth in bytes";
    // Each of the run's threads leaves its stack and heap arena in the C
    // library's caches: mappings are judged by the cycles soak, after warm-up.
    constexpr int threadCaches = 64;
    EXPECT_EQ(quon::soak::describeGrowth(before, quon::soak::settledCounts(before, threadCaches), threadCaches), "")
        << "threads: " << quon::soak::threadNames();
    for (const ChannelRun& run : runs)
        EXPECT_EQ(Zu_FreeMemEx(h, run.memory), 0);
}

}  // namespace
