// Frames soak: 4 KiB frames on two DMA channels at once, each with a frame
// callback that checks and releases every picture and a thread that waits for
// the pictures. Blocking mode, so a picture is lost only when the callback
// falls a whole ring of buffers behind, which the board then counts. Short
// form: 20 000 frames; long form (scripts/soak): one million.
#include "SimChannel.h"
#include "SoakSupport.h"

#include <tavrik5.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace quon::runtime;
using namespace quon::runtime::testing;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t Width = 64, Height = 64;  // 4 KiB, 8-bit gray
constexpr size_t FrameSize = Width * Height;  // (the fixture's FrameBytes is its own small frame)
constexpr int Buffers = 2048;                // 8 MiB per channel: a 200 ms lag at the rate below
constexpr double RateHz = 10000;

struct ChannelRun {
    QHalDevice* device = nullptr;
    dma_mem* memory = nullptr;
    const uint8_t* buffers[Buffers] = {};  // the fixture's storage (its blocks stay put)
    std::atomic<int32_t> next{1};
    std::atomic<int32_t> outOfOrder{0};
    std::atomic<int32_t> badContent{0};
    std::atomic<int32_t> unlockFailures{0};
    std::string firstBad;
    quon::sim::FrameSettings settings;

    // Picture p is generator frame p - 1: its number stands in the first 8 bytes.
    static int32_t callback(int32_t picture, void* self)
    {
        auto* run = static_cast<ChannelRun*>(self);
        if (picture != run->next.fetch_add(1))
            ++run->outOfOrder;
        const int index = (picture - 1) % Buffers;
        const uint8_t* frame = run->buffers[index];
        uint64_t number = 0;
        std::memcpy(&number, frame, sizeof number);
        const uint8_t last = quon::sim::patternByte(run->settings, picture - 1, FrameSize - 1);
        if (number != static_cast<uint64_t>(picture - 1) || frame[FrameSize - 1] != last) {
            if (run->badContent++ == 0)
                run->firstBad = "picture " + std::to_string(picture) + " holds frame " + std::to_string(number) +
                                ", last byte " + std::to_string(frame[FrameSize - 1]) + " instead of " +
                                std::to_string(last);
        }
        if (QHalUnlockBuffer(run->device, run->memory, index) != 0)
            ++run->unlockFailures;
        return 0;
    }
};

class FramesSoak : public SimChannelTest {};

TEST_F(FramesSoak, TwoChannelsLoseNoFrameAndKeepTheirMemory)
{
    const auto perChannel = static_cast<int32_t>(quon::soak::amount("FRAMES", 20000, 1000000) / 2);
    setFrames(Width, Height, RateHz, quon::sim::FrameNumbered);

    std::array<ChannelRun, 2> runs;
    for (uint32_t dma = 0; dma < 2; ++dma) {
        ChannelRun& run = runs[dma];
        run.device = control->handle.device;
        run.settings = quon::sim::frameSettings(0, dma);
        const size_t first = buffers.size();
        run.memory = makeMemory(Buffers, FrameSize);
        for (int i = 0; i < Buffers; ++i)
            run.buffers[i] = buffers[first + i].data();
    }
    // The memory is the test's own (freed at the end); what the run adds must go.
    const quon::soak::ResourceCounts before = quon::soak::countResources();
    for (uint32_t dma = 0; dma < 2; ++dma) {
        ChannelRun& run = runs[dma];
        const ApcControl apc{0, &ChannelRun::callback, &run, 5, ZU_APC_QUIET_TIMEOUTS};
        ASSERT_EQ(control->registerApc(dma, &apc, 0), 0);
    }

    quon::soak::MemoryProbe memory;
    std::atomic<bool> warm{false};
    std::array<std::atomic<int32_t>, 2> reached{};
    std::vector<std::thread> waiters;
    for (uint32_t dma = 0; dma < 2; ++dma)
        ASSERT_EQ(control->startAcquisition(dma, perChannel, QHAL_DMA_MODE_BLOCKING, runs[dma].memory), 0);
    for (uint32_t dma = 0; dma < 2; ++dma)
        waiters.emplace_back([&, dma] {
            int32_t last = 0;
            while (last < perChannel) {
                const int32_t r = control->waitForPicture(last + 1, dma, 10, runs[dma].memory);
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
        EXPECT_EQ(quonSimOverflowCount(0, dma), 0u) << "frames lost";
        EXPECT_EQ(run.outOfOrder.load(), 0);
        EXPECT_EQ(run.badContent.load(), 0) << run.firstBad;
        EXPECT_EQ(run.unlockFailures.load(), 0);
        EXPECT_EQ(control->isChannelRunning(dma), 0);
        EXPECT_EQ(control->registerApc(dma, nullptr, 0), 0);
    }
    EXPECT_TRUE(warm.load());
    // 1 MiB over a million frames is a byte per frame.
    EXPECT_LT(memory.growth(), quon::soak::longForm() ? 1u << 20 : 256u << 10) << "heap growth in bytes";
    // Each of the run's threads leaves its stack and heap arena in the C
    // library's caches: mappings are judged by the cycles soak, after warm-up.
    constexpr int threadCaches = 64;
    EXPECT_EQ(quon::soak::describeGrowth(before, quon::soak::settledCounts(before, threadCaches), threadCaches), "")
        << "threads: " << quon::soak::threadNames();
}

}  // namespace
