// Open/acquire/free cycles through the runtime's exports on the simulated
// board: after the first cycles (which fill the C library's caches) no cycle
// may leave a thread, a file descriptor, a mapping, a shared-memory object or
// a runtime-folder object behind, nor heap. Every fourth cycle frees the
// grabber while its channel still runs on default memory, which the release
// must stop and free itself. Short form: 24 cycles; long form: 1000. The
// counts before and after are printed.
#include "OpenGrabber.h"
#include "SoakSupport.h"

#include <tavrik5.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

namespace {

constexpr size_t BufferBytes = 1024 * 1024;  // a leaked memory shows in resident memory at once
constexpr int32_t Buffers = 4;
constexpr int WarmUpCycles = 4;

// One cycle; a failed step ends it with a fatal failure.
void cycle(int n)
{
    quon::testing::OpenGrabber grabber;
    ASSERT_TRUE(grabber) << grabber.failure();
    Zu_Struct_s* h = grabber.get();
    const uint32_t dma = static_cast<uint32_t>(n % 2);
    if (n % 4 == 3) {
        // Left running on the channel's default memory: Zu_FreeGrabber stops and frees it.
        ASSERT_NE(Zu_AllocMem(h, BufferBytes * Buffers, Buffers, dma), nullptr) << Zu_getLastErrorNumber(h);
        ASSERT_EQ(Zu_Acquire(h, dma, 0), 0) << Zu_getLastErrorDescription(h);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(grabber.release(), 0);
        return;
    }
    dma_mem* memory = Zu_AllocMemEx(h, BufferBytes * Buffers, Buffers);
    ASSERT_NE(memory, nullptr) << Zu_getLastErrorNumber(h);
    ASSERT_EQ(Zu_AcquireEx(h, dma, 0, 1, memory), 0) << Zu_getLastErrorDescription(h);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Zu_stopAcquireEx(h, dma, memory, ZU_STOP_SYNCHRONOUS | ZU_STOP_ASYNC_FALLBACK), 0)
        << Zu_getLastErrorDescription(h);
    ASSERT_EQ(Zu_FreeMemEx(h, memory), 0) << Zu_getLastErrorDescription(h);
    ASSERT_EQ(grabber.release(), 0);
}

TEST(CyclesSoak, OpenAcquireFreeLeavesNothingBehind)
{
    const auto cycles = static_cast<int>(quon::soak::amount("CYCLES", 24, 1000));
    for (int n = 0; n < WarmUpCycles; ++n) {
        cycle(n);
        ASSERT_FALSE(HasFatalFailure()) << "warm-up cycle " << n;
    }
    const quon::soak::ResourceCounts before = quon::soak::countResources();
    quon::soak::MemoryProbe memory;
    memory.start();
    for (int n = WarmUpCycles; n < WarmUpCycles + cycles; ++n) {
        cycle(n);
        ASSERT_FALSE(HasFatalFailure()) << "cycle " << n;
        memory.sample();
        // A leak per cycle shows long before the end; stop at the first one.
        if (n % 8 == 7) {
            const std::string growth = quon::soak::describeGrowth(before, quon::soak::settledCounts(before));
            ASSERT_EQ(growth, "") << "after cycle " << n << "; threads: " << quon::soak::threadNames();
        }
    }
    const quon::soak::ResourceCounts after = quon::soak::settledCounts(before);
    std::cout << "cycles: before " << quon::soak::describeCounts(before) << "\n"
              << "cycles: after  " << quon::soak::describeCounts(after) << " (" << cycles << " cycles)" << std::endl;
    EXPECT_EQ(quon::soak::describeGrowth(before, after), "") << "threads: " << quon::soak::threadNames();
    EXPECT_LT(memory.growth(), 256u << 10) << "heap growth in bytes over " << cycles << " cycles";
}

}  // namespace
