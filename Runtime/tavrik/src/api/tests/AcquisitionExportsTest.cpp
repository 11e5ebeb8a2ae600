// DMA memory, NUMA buffers and acquisition through the exports, on a grabber
// opened on the simulated board: the memory geometry rules, memory in use,
// frames arriving with the design's pattern, and the checks of each export.
#include "AddressSanitizer.h"
#include "OpenGrabber.h"

#include <quon_sim_board.h>
#include <quon_sim_control.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

using quon::testing::OpenGrabber;

namespace {

constexpr int32_t WaitSeconds = 5;

class AcquisitionExportsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(grabber) << grabber.failure(); }

    Zu_Struct_s* h() const { return grabber.get(); }
    int32_t lastError() const { return Zu_getLastErrorNumber(h()); }

    OpenGrabber grabber;
};

struct Geometry {
    size_t size;
    int32_t buffers;
    int32_t error;  // 0: accepted
};

TEST_F(AcquisitionExportsTest, MemoryHeadGeometryRules)
{
    const Geometry cases[] = {
        {0, 1, ZU_ERR_INVALID_VALUE},     {16, 0, ZU_ERR_INVALID_VALUE},   {16, -1, ZU_ERR_INVALID_VALUE},
        {4097, 2, ZU_ERR_INVALID_MODULO}, {24, 4, ZU_ERR_INVALID_MODULO},  {12, 4, ZU_ERR_INVALID_MODULO},
        {16, 4, 0},                       {4096, 1, 0},                    {8, 2, 0},
    };
    for (const Geometry& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes in " + std::to_string(c.buffers));
        dma_mem* head = Zu_AllocMemHead(h(), c.size, c.buffers);
        EXPECT_EQ(head != nullptr, c.error == 0);
        EXPECT_EQ(lastError(), c.error);
        if (head) {
            EXPECT_EQ(Zu_FreeMemHead(h(), head), 0);
        }
    }
}

TEST_F(AcquisitionExportsTest, CompleteMemoryChecksItsBufferCountFirstAndLeavesNothingOnFailure)
{
    EXPECT_EQ(Zu_AllocMemEx(h(), 0, 0), nullptr);
    EXPECT_EQ(lastError(), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Zu_AllocMemEx(h(), 0, 1), nullptr);
    EXPECT_EQ(lastError(), ZU_ERR_INVALID_VALUE);
    EXPECT_EQ(Zu_AllocMemEx(h(), 4097, 2), nullptr);
    EXPECT_EQ(lastError(), ZU_ERR_INVALID_MODULO);
    dma_mem* memory = Zu_AllocMemEx(h(), 4 * 4096, 4);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(Zu_FreeMemEx(h(), memory), 0);
    EXPECT_EQ(Zu_FreeMemEx(h(), nullptr), 0);
}

// A failure of the library leaves nothing behind and its code is the result.
TEST_F(AcquisitionExportsTest, AFailedAllocationLeavesNothingBehind)
{
    // A refusal (null with errno set) is no shortage of memory.
    quonSimInjectFailure("QHalGetVirtualUserBuffer", 0, 1, -1);
    EXPECT_EQ(Zu_AllocMemHead(h(), 4 * 4096, 4), nullptr);
    EXPECT_EQ(lastError(), ZU_ERR_ERROR);

    quonSimInjectFailure("QHalAddUserBuffer", -77, 1, -1);
    quonSimClearCallLog();
    EXPECT_EQ(Zu_AllocMemEx(h(), 4 * 4096, 4), nullptr);
    EXPECT_EQ(lastError(), -77);
    EXPECT_EQ(quonSimCallCount("QHalFreeVirtualUserBuffer"), 1u) << "the head is freed again";
    quonSimClearFailures();
}

TEST_F(AcquisitionExportsTest, ChannelMemoryIsReplacedAndFreedWithItsChannel)
{
    auto* first = static_cast<uint8_t*>(Zu_AllocMem(h(), 4 * 4096, 4, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[4 * 4096 - 1], 0) << "the whole block is there and zero-filled";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 4096, 0u);
    auto* second = static_cast<uint8_t*>(Zu_AllocMem(h(), 2 * 8192, 2, 0));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(Zu_FreeMem(h(), 0), 0);
    EXPECT_EQ(Zu_FreeMem(h(), 0), 0) << "nothing left to free";
    EXPECT_EQ(Zu_AllocMem(h(), 4096, 1, 8), nullptr);
    EXPECT_EQ(lastError(), ZU_ERR_INVALID_PORT);
    EXPECT_EQ(Zu_AllocMem(h(), 4096, 0, 0), nullptr);
    EXPECT_EQ(lastError(), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Zu_FreeMem(h(), 8), ZU_ERR_INVALID_PORT);
}

TEST_F(AcquisitionExportsTest, UserBuffersAreCheckedBeforeTheyAreAdded)
{
    dma_mem* head = Zu_AllocMemHead(h(), 2 * 64, 2);
    ASSERT_NE(head, nullptr);
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(Zu_AddMem(h(), nullptr, 64, 0, head), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Zu_AddMem(h(), buffer.data(), 64, -1, head), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Zu_AddMem(h(), buffer.data(), 64, 0, head), 0);
    EXPECT_EQ(Zu_DelMem(h(), head, 0), 0);
    EXPECT_EQ(Zu_FreeMemHead(h(), head), 0);
}

TEST_F(AcquisitionExportsTest, EveryExportRefusesANullHandle)
{
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(Zu_AllocMemHead(nullptr, 64, 1), nullptr);
    EXPECT_EQ(getLastErrorNumber(), ZU_ERR_NOT_INITIALIZED);
    const int32_t codes[] = {
        Zu_AddMem(nullptr, buffer.data(), 64, 0, nullptr), Zu_DelMem(nullptr, nullptr, 0),
        Zu_FreeMemHead(nullptr, nullptr),                  Zu_FreeMemEx(nullptr, nullptr),
        Zu_FreeMem(nullptr, 0),                            Zu_AcquireEx(nullptr, 0, 1, 1, nullptr),
        Zu_Acquire(nullptr, 0, 1),                         Zu_stopAcquireEx(nullptr, 0, nullptr, 0),
        Zu_stopAcquire(nullptr, 0),
    };
    for (int32_t code : codes)
        EXPECT_EQ(code, ZU_ERR_NOT_INITIALIZED);
    EXPECT_EQ(Zu_AllocMemEx(nullptr, 64, 1), nullptr);
    EXPECT_EQ(Zu_AllocMem(nullptr, 64, 1, 0), nullptr);
    EXPECT_EQ(Zu_NumaAllocDmaBuffer(nullptr, 64), nullptr);
    EXPECT_EQ(getLastErrorNumber(), ZU_ERR_NOT_INITIALIZED);
}

TEST_F(AcquisitionExportsTest, AcquisitionChecksItsArguments)
{
    dma_mem* memory = Zu_AllocMemEx(h(), 4 * 4096, 4);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(Zu_AcquireEx(h(), 0, 1, 1, nullptr), ZU_ERR_NO_BUFFER);
    EXPECT_EQ(Zu_AcquireEx(h(), 8, 1, 1, memory), ZU_ERR_INVALID_PORT);
    EXPECT_EQ(Zu_Acquire(h(), 0, 1), ZU_ERR_NO_BUFFER) << "no channel memory";
    EXPECT_EQ(Zu_stopAcquire(h(), 1), ZU_ERR_NO_BUFFER) << "never started";
    EXPECT_EQ(Zu_stopAcquireEx(h(), 8, memory, 0), ZU_ERR_INVALID_PORT);
    EXPECT_EQ(Zu_FreeMemEx(h(), memory), 0);
}

TEST_F(AcquisitionExportsTest, MemoryInUseIsRefusedToASecondChannelAndCannotBeFreed)
{
    quon::sim::FrameSettings slow = quon::sim::frameSettings(0, 0);
    slow.frameRateHz = 100;
    quon::sim::setFrameSettings(0, 0, slow);
    const size_t frame = quon::sim::frameBytes(slow);
    dma_mem* memory = Zu_AllocMemEx(h(), 4 * frame, 4);
    ASSERT_NE(memory, nullptr);
    ASSERT_EQ(Zu_AcquireEx(h(), 0, 0, ZU_ACQ_STANDARD, memory), 0);
    EXPECT_EQ(Zu_AcquireEx(h(), 1, 0, ZU_ACQ_STANDARD, memory), ZU_ERR_BUFFER_IN_USE);
    EXPECT_EQ(lastError(), ZU_ERR_BUFFER_IN_USE);
    EXPECT_EQ(Zu_FreeMemEx(h(), memory), ZU_ERR_BUFFER_IN_USE);
    EXPECT_EQ(Zu_FreeMemHead(h(), memory), ZU_ERR_BUFFER_IN_USE);
    EXPECT_EQ(Zu_stopAcquireEx(h(), 0, memory, 0), 0);
    EXPECT_EQ(Zu_FreeMemEx(h(), memory), 0);

    // The channel's own memory stays the channel's while it runs.
    ASSERT_NE(Zu_AllocMem(h(), 4 * frame, 4, 0), nullptr);
    ASSERT_EQ(Zu_Acquire(h(), 0, 0), 0);
    EXPECT_EQ(Zu_FreeMem(h(), 0), ZU_ERR_BUFFER_IN_USE);
    EXPECT_EQ(Zu_AllocMem(h(), 4 * frame, 4, 0), nullptr);
    EXPECT_EQ(lastError(), ZU_ERR_BUFFER_IN_USE);
    EXPECT_EQ(Zu_stopAcquire(h(), 0), 0);
    EXPECT_EQ(Zu_FreeMem(h(), 0), 0);
}

TEST_F(AcquisitionExportsTest, TenFramesArriveInOrderWithTheDesignsPatternAndTheChannelStopsItself)
{
    const quon::sim::FrameSettings settings = quon::sim::frameSettings(0, 0);
    const size_t frame = quon::sim::frameBytes(settings);
    dma_mem* memory = Zu_AllocMemEx(h(), 4 * frame, 4);
    ASSERT_NE(memory, nullptr);
    ASSERT_EQ(Zu_AcquireEx(h(), 0, 10, ZU_ACQ_BLOCKING, memory), 0);
    ASSERT_EQ(settings.pattern, quon::sim::MovingRamp);
    ASSERT_EQ(settings.bitsPerPixel, 8u);
    std::vector<uint8_t> expected(frame);
    int lastFrame = -1;
    int32_t arrived = 0;  // a wait reports the newest picture: those up to it need no wait
    for (int32_t picture = 1; picture <= 10; ++picture) {
        if (picture > arrived) {
            arrived = Zu_getLastPicNumberBlockingEx(h(), picture, 0, WaitSeconds, memory);
            ASSERT_GE(arrived, picture);
        }
        auto* data = static_cast<const uint8_t*>(Zu_getImagePtrEx(h(), picture, 0, memory));
        ASSERT_NE(data, nullptr);
        // The ramp of generator frame k starts at k (frames that found no
        // free buffer are dropped by the board, so k may skip ahead).
        const int generatorFrame = data[0];
        EXPECT_GT(generatorFrame, lastFrame) << "picture " << picture;
        lastFrame = generatorFrame;
        quon::sim::renderPattern(settings, static_cast<uint64_t>(generatorFrame), 0, expected.data(), frame);
        ASSERT_EQ(std::memcmp(data, expected.data(), frame), 0) << "picture " << picture;
        ASSERT_EQ(Zu_setStatusEx(h(), ZU_STATUS_UNLOCK, picture, 0, memory), 0);
    }
    // The channel stopped itself at picture 10: a further wait ends at once.
    EXPECT_EQ(Zu_getLastPicNumberBlockingEx(h(), 11, 0, WaitSeconds, memory), ZU_ERR_TRANSFER_NOT_ACTIVE);
    EXPECT_EQ(Zu_AcquireEx(h(), 1, 0, ZU_ACQ_STANDARD, memory), 0) << "no longer in use by channel 0";
    EXPECT_EQ(Zu_stopAcquireEx(h(), 1, memory, 0), 0);
    EXPECT_EQ(Zu_FreeMemEx(h(), memory), 0);
}

namespace {

enum class RunAt { Ended, StillGoing, StoppedMeanwhile };

// Waits for picture `past` the requested count of a standard run in the way
// named, on a grabber of the design opened directly or of the applet library
// that forwards to its lower handle; the code, and how long it took.
struct WaitPast {
    int32_t code = 0;
    std::chrono::steady_clock::duration took{};
};

WaitPast waitPastTheCount(Zu_Struct_s* fg, RunAt at, bool imageExport)
{
    constexpr int32_t frames = 5;
    constexpr int32_t longWait = 30;  // seconds: far beyond what any of the cases may take
    WaitPast result;
    dma_mem* memory = Zu_AllocMemEx(fg, size_t{4} << 20, 4);
    if (!memory || Zu_AcquireEx(fg, 0, at == RunAt::StoppedMeanwhile ? 0 : frames, ZU_ACQ_STANDARD, memory) != 0) {
        result.code = 1;
        return result;
    }
    if (at == RunAt::Ended) {
        // The board's newest picture, which the runtime does not take as seen.
        while (Zu_getStatusEx(fg, ZU_STATUS_NEWEST_PICTURE, 0, 0, memory) < frames)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::thread stopper;
    if (at == RunAt::StoppedMeanwhile)
        stopper = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Zu_stopAcquireEx(fg, 0, memory, 0);
        });
    const int32_t picture = at == RunAt::StoppedMeanwhile ? 1 << 30 : frames + 1;
    const auto start = std::chrono::steady_clock::now();
    result.code = imageExport ? Zu_getImageEx(fg, ZU_IMAGE_PICTURE, picture, 0, longWait, memory)
                              : Zu_getLastPicNumberBlockingEx(fg, picture, 0, longWait, memory);
    result.took = std::chrono::steady_clock::now() - start;
    if (stopper.joinable())
        stopper.join();
    Zu_stopAcquireEx(fg, 0, memory, 0);
    Zu_FreeMemEx(fg, memory);
    return result;
}

}  // namespace

// A wait for a picture that its run will not bring ends as soon as the run
// has ended, with -3010: not after its time, and not as a time-out (whose
// advice, to give buffers back, would not help).
TEST(WaitPastTheRequestedCount, EndsAsSoonAsTheRunHasEndedWithTransferNotActive)
{
    const std::pair<const char*, RunAt> runs[] = {
        {"the run ended before the wait", RunAt::Ended},
        {"the run still going when the wait starts", RunAt::StillGoing},
        {"a run without end stopped by another thread", RunAt::StoppedMeanwhile},
    };
    for (const auto& [grabberTitle, applet] : quon::testing::zarnexGrabbers()) {
        Zu_Struct_s* fg = Zu_InitEx(applet.c_str(), 0, 0);
        ASSERT_NE(fg, nullptr) << grabberTitle << ": " << getLastErrorNumber();
        for (const auto& [runTitle, at] : runs) {
            for (const bool imageExport : {false, true}) {
                SCOPED_TRACE(std::string(grabberTitle) + ", " + runTitle +
                             (imageExport ? ", Zu_getImageEx" : ", Zu_getLastPicNumberBlockingEx"));
                const WaitPast waited = waitPastTheCount(fg, at, imageExport);
                EXPECT_EQ(waited.code, ZU_ERR_TRANSFER_NOT_ACTIVE);
                EXPECT_LT(waited.took, std::chrono::seconds(10));
            }
        }
        Zu_FreeGrabber(fg);
    }
}

// Allocations made by this thread: the frame loop below must make none. The
// sanitizers bring their own allocator, so the count is kept without them.
#define QUON_COUNT_ALLOCATIONS (!QUON_ADDRESS_SANITIZER)

thread_local uint64_t threadAllocations = 0;

// The loop an application runs per frame in blocking mode (wait, image
// address, give the buffer back) costs the same at any frame rate: after the
// first frames it allocates nothing.
TEST_F(AcquisitionExportsTest, TheFrameLoopAllocatesNothingPerFrame)
{
    if (!QUON_COUNT_ALLOCATIONS)
        GTEST_SKIP() << "allocations are not counted under the sanitizers";
    quon::sim::FrameSettings small = quon::sim::frameSettings(0, 0);
    const quon::sim::FrameSettings before = small;
    small.width = 4096;
    small.height = 1;
    quon::sim::setFrameSettings(0, 0, small);
    dma_mem* memory = Zu_AllocMemEx(h(), 4 * 4096, 4);
    ASSERT_NE(memory, nullptr);
    ASSERT_EQ(Zu_AcquireEx(h(), 0, 0, ZU_ACQ_BLOCKING, memory), 0);
    volatile uint8_t sink = 0;
    auto frames = [&](int32_t first, int32_t last) {
        for (int32_t picture = first; picture <= last;) {
            const int32_t arrived = Zu_getLastPicNumberBlockingEx(h(), picture, 0, WaitSeconds, memory);
            ASSERT_GE(arrived, picture);
            for (; picture <= arrived; ++picture) {
                auto* data = static_cast<const uint8_t*>(Zu_getImagePtrEx(h(), picture, 0, memory));
                ASSERT_NE(data, nullptr);
                sink = sink + data[0];
                ASSERT_EQ(Zu_setStatusEx(h(), ZU_STATUS_UNLOCK, picture, 0, memory), 0);
            }
        }
    };
    frames(1, 50);
    const uint64_t allocations = threadAllocations;
    frames(51, 2050);
    EXPECT_EQ(threadAllocations - allocations, 0u);
    EXPECT_EQ(Zu_stopAcquireEx(h(), 0, memory, 0), 0);
    EXPECT_EQ(Zu_FreeMemEx(h(), memory), 0);
    quon::sim::setFrameSettings(0, 0, before);
}

TEST_F(AcquisitionExportsTest, NumaBuffersAreZeroFilledPagesAndForeignAddressesAreRefused)
{
    auto* block = static_cast<uint8_t*>(Zu_NumaAllocDmaBuffer(h(), 3 * 4096 + 5));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 4096, 0u);
    for (size_t i = 0; i < 3 * 4096 + 5; i += 511)
        ASSERT_EQ(block[i], 0);
    block[3 * 4096 + 4] = 1;
    EXPECT_EQ(Zu_NumaFreeDmaBuffer(h(), block), 0);
    EXPECT_EQ(Zu_NumaFreeDmaBuffer(h(), nullptr), 0);
    int onStack = 0;
    EXPECT_EQ(Zu_NumaFreeDmaBuffer(h(), &onStack), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Zu_NumaAllocDmaBuffer(h(), 0), nullptr);
    EXPECT_EQ(lastError(), ZU_ERR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(Zu_NumaPinThread(h()), 0) << "NUMA placement is off: nothing to pin";
}

int32_t countPicture(int32_t, void* counter)
{
    ++*static_cast<std::atomic<int32_t>*>(counter);
    return 0;
}

// What the application left running is ended by freeing the grabber: the
// acquisition stopped, the frame callback removed, the channel's memory freed.
TEST_F(AcquisitionExportsTest, FreeingTheGrabberStopsChannelsRemovesCallbacksAndFreesChannelMemory)
{
    quon::sim::FrameSettings slow = quon::sim::frameSettings(0, 0);
    slow.frameRateHz = 200;
    quon::sim::setFrameSettings(0, 0, slow);
    const size_t frame = quon::sim::frameBytes(slow);
    ASSERT_NE(Zu_AllocMem(h(), 4 * frame, 4, 0), nullptr);
    std::atomic<int32_t> pictures{0};
    ApcControl apc{0, &countPicture, &pictures, 1, ZU_APC_QUIET_TIMEOUTS | ZU_APC_SURVIVE_STOP};
    ASSERT_EQ(Zu_registerApcHandler(h(), 0, &apc, 0), 0);
    ASSERT_EQ(Zu_Acquire(h(), 0, 0), 0);
    for (int i = 0; i < 2000 && pictures.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(pictures.load(), 2);
    quonSimClearCallLog();
    EXPECT_EQ(grabber.release(), 0);
    EXPECT_GE(quonSimCallCount("QHalDmaStop"), 1u);
    EXPECT_EQ(quonSimCallCount("QHalFreeVirtualUserBuffer"), 1u);
    const int32_t seen = pictures.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(pictures.load(), seen) << "no callback after the grabber is gone";
}

struct FreeFromCallback {
    OpenGrabber* grabber;
    std::atomic<int32_t> freed{1};
    static int32_t callback(int32_t picture, void* self)
    {
        auto* f = static_cast<FreeFromCallback*>(self);
        if (picture == 2)
            f->freed = f->grabber->release();
        return 0;
    }
};

// Freeing the grabber from inside its own frame callback must neither hang
// (it would wait for the calling thread) nor leave the thread in freed memory.
TEST_F(AcquisitionExportsTest, FreeingTheGrabberFromInsideItsCallbackDoesNotHang)
{
    const size_t frame = quon::sim::frameBytes(quon::sim::frameSettings(0, 0));
    ASSERT_NE(Zu_AllocMem(h(), 4 * frame, 4, 0), nullptr);
    FreeFromCallback state{&grabber};
    ApcControl apc{0, &FreeFromCallback::callback, &state, 1, ZU_APC_QUIET_TIMEOUTS | ZU_APC_SURVIVE_STOP};
    ASSERT_EQ(Zu_registerApcHandler(h(), 0, &apc, 0), 0);
    ASSERT_EQ(Zu_Acquire(h(), 0, 0), 0);
    for (int i = 0; i < 5000 && state.freed.load() == 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(state.freed.load(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the thread ends on its own
}

}  // namespace

#if QUON_COUNT_ALLOCATIONS
// Counts every allocation of the process's C++ code (the libraries' too) on
// the thread that makes it.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    ++threadAllocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* p) noexcept
{
    std::free(p);
}

[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#endif
