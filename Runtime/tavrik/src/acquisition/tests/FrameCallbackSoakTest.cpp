// Long run (label soak-long): many acquisitions of small frames one after the
// other, each with a surviving frame callback and two waiting threads, and
// stops from outside at random moments in between.
#include "SimChannel.h"

#include <tavrik5.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

using namespace quon::runtime;
using namespace quon::runtime::testing;
using namespace std::chrono_literals;

namespace {

// Checks picture numbering on one channel through repeated starts and stops. The static callback
// compares each picture with an atomic counter, while two threads keep asking waitForPicture for
// the number after their last. One registration serves all the runs, so counter and flag are set
// back before each start, and a run ends only once the callback thread is idle. Full runs must
// reach the last picture; runs stopped early are checked for order alone.
struct Delivery {
    std::atomic<int32_t> next{1};
    std::atomic<bool> inOrder{true};
    static int32_t callback(int32_t picture, void* self)
    {
        auto* d = static_cast<Delivery*>(self);
        // The counter advances on a mismatch too, and the flag is not raised again within a run,
        // so one wrong picture is enough to fail it.
        if (picture != d->next.fetch_add(1))
            d->inOrder = false;
        return 0;
    }
};

bool becomesIdle(DmaChannelState& channel, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (channel.apcState.load() != ApcIdle)
        if (std::chrono::steady_clock::now() > end)
            return false;
        else
            std::this_thread::sleep_for(1ms);
    return true;
}

using FrameCallbackSoak = SimChannelTest;

TEST_F(FrameCallbackSoak, ManyRunsWithACallbackTwoWaitersAndStopsFromOutside)
{
    const int runs = std::getenv("ACQ_SOAK_RUNS") ? std::atoi(std::getenv("ACQ_SOAK_RUNS")) : 40;
    constexpr int32_t Frames = 200000;
    setFrames(16, 4, 0.0);
    Delivery delivery;
    const ApcControl apc{0, &Delivery::callback, &delivery, 5, ZU_APC_QUIET_TIMEOUTS | ZU_APC_SURVIVE_STOP};
    ASSERT_EQ(control->registerApc(0, &apc, 0), 0);
    dma_mem* memory = makeMemory(8, 64);
    std::mt19937 random(12345);
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(run);
        delivery.next = 1;
        delivery.inOrder = true;
        // Every third run is cut short: 2, 5, 8 and so on, 13 of the default 40.
        const bool stopEarly = run % 3 == 2;
        ASSERT_EQ(control->startAcquisition(0, Frames, QHAL_DMA_MODE_STANDARD, memory), 0);
        std::vector<std::thread> waiters;
        std::atomic<int32_t> reached{0};
        for (int w = 0; w < 2; ++w)
            waiters.emplace_back([&] {
                int32_t last = 0;
                while (last < Frames) {
                    const int32_t r = control->waitForPicture(last + 1, 0, 5, memory);
                    if (r < 0)
                        break;
                    last = r;
                }
                reached = std::max(reached.load(), last);
            });
        if (stopEarly) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            EXPECT_EQ(control->stopAcquisition(0, memory, ZU_STOP_WAIT_CALLBACK), 0);
        }
        for (auto& t : waiters)
            t.join();
        // The next run resets delivery, which the callback thread writes, so that thread must be
        // idle first.
        ASSERT_TRUE(becomesIdle(channel(0), 30s));
        EXPECT_TRUE(delivery.inOrder.load());
        if (!stopEarly) {
            EXPECT_EQ(reached.load(), Frames);
            // The counter names the next picture expected, so it stands one past the last.
            EXPECT_EQ(delivery.next.load(), Frames + 1);
        }
        EXPECT_EQ(control->isChannelRunning(0), 0);
    }
    EXPECT_EQ(control->registerApc(0, nullptr, 0), 0);
}

}  // namespace
