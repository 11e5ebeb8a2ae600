// Another process stopped (a signal, a debugger) while it holds the board's
// lock: every entry of the process beside answers within a bound, with the
// code of a board held by another process, instead of waiting for it without
// end; once the holder goes on, the same entries work again.
#include "SimHal.h"
#include "StoppedBoardHolder.h"
#include "Board.h"
#include "quon_sim_board.h"
#include "quon_sim_control.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using quon::testing::spawnChild;
using quon::testing::waitChild;
using quon::testing::waitForFile;

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFrameBytes = 4096;
constexpr int kBuffers = 2;

// Each entry gets this long beside the stopped holder (it looks at the holder
// every few tens of milliseconds).
constexpr auto kLimit = 1500ms;

struct Step {
    const char* entry;
    std::function<int64_t()> call;
    int64_t whileStopped;  // its answer beside the stopped holder
};

using StoppedHolder = quon::testing::StoppedBoardHolder;

}  // namespace

TEST(HalStoppedHolder, EveryEntryAnswersBesideAProcessStoppedWithTheBoardLockAndWorksOnceItGoesOn)
{
    quon::sim::testing::halLibrary();
    ASSERT_EQ(quonSimResetBoard(0), 0);
    QHalDevice* device = HAL(QHalInitDevice)(0);
    ASSERT_NE(device, nullptr);
    std::vector<uint8_t> buffers(kBuffers * kFrameBytes);
    dma_mem* memory = HAL(QHalGetVirtualUserBuffer)(device, buffers.size(), kBuffers);
    ASSERT_NE(memory, nullptr);
    for (int i = 0; i < kBuffers; ++i)
        ASSERT_EQ(HAL(QHalAddUserBuffer)(device, memory, buffers.data() + i * kFrameBytes, kFrameBytes, i), 0);

    StoppedHolder holder;
    ASSERT_TRUE(holder.stopped());

    uint32_t record[QHAL_BUFFER_STATUS_WORDS] = {};
    uint32_t word = 0;
    dma_mem* second = nullptr;
    const std::vector<Step> steps{
        // An opening asks who holds the board: the stopped process.
        {"QHalGetBoardInfoInt dma/holder", [&] { return HAL(QHalGetBoardInfoInt)(device, QHAL_INFO_DMA_HOLDER); },
         holder.pid()},
        {"QHalGetVirtualUserBuffer",
         [&] {
             second = HAL(QHalGetVirtualUserBuffer)(device, kBuffers * kFrameBytes, kBuffers);
             return second ? 0 : -1;
         },
         -1},
        {"QHalDmaStart", [&] { return HAL(QHalDmaStart)(device, 0, memory, 0, QHAL_DMA_MODE_STANDARD); },
         QHAL_ERR_BOARD_LOCKED},
        {"QHalDmaWaitForBuffer", [&] { return HAL(QHalDmaWaitForBuffer)(device, 0, 1, memory, 5); },
         QHAL_ERR_BOARD_LOCKED},
        {"QHalGetBufferStatus", [&] { return HAL(QHalGetBufferStatus)(device, memory, 0, -1, record); },
         QHAL_ERR_BOARD_LOCKED},
        {"QHalDmaStop", [&] { return HAL(QHalDmaStop)(device, 0, memory, 0); }, QHAL_ERR_BOARD_LOCKED},
        {"QHalDataQueueWriteBuffer", [&] { return HAL(QHalDataQueueWriteBuffer)(device, 0, &word, 4, 100); },
         QHAL_ERR_BOARD_LOCKED},
        {"QHalDataQueueReadBuffer", [&] { return HAL(QHalDataQueueReadBuffer)(device, 0, &word, 4, 100); },
         QHAL_ERR_BOARD_LOCKED},
        {"QHalFreeVirtualUserBuffer", [&] { return HAL(QHalFreeVirtualUserBuffer)(device, memory); },
         QHAL_ERR_BOARD_LOCKED},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.entry);
        const auto begin = Clock::now();
        EXPECT_EQ(step.call(), step.whileStopped);
        EXPECT_LE(Clock::now() - begin, kLimit);
    }

    // The holder goes on and lets the lock go: the board is as it was.
    EXPECT_EQ(holder.goOn(), 0);
    EXPECT_EQ(HAL(QHalGetBoardInfoInt)(device, QHAL_INFO_DMA_HOLDER), 0);
    EXPECT_EQ(HAL(QHalDmaStart)(device, 0, memory, 2, QHAL_DMA_MODE_STANDARD), 0);
    EXPECT_EQ(HAL(QHalDmaWaitForBuffer)(device, 0, 2, memory, 5), 2);
    EXPECT_EQ(HAL(QHalDmaStop)(device, 0, memory, 0), 0);
    EXPECT_EQ(HAL(QHalFreeVirtualUserBuffer)(device, memory), 0);
    EXPECT_EQ(HAL(QHalFreeDevice)(device), 0);
}

// A device freed beside the stopped holder is freed at once all the same.
TEST(HalStoppedHolder, AFreeOfADeviceDoesNotWaitForTheStoppedHolder)
{
    quon::sim::testing::halLibrary();
    ASSERT_EQ(quonSimResetBoard(0), 0);
    QHalDevice* device = HAL(QHalInitDevice)(0);
    ASSERT_NE(device, nullptr);
    StoppedHolder holder;
    ASSERT_TRUE(holder.stopped());
    const auto begin = Clock::now();
    EXPECT_EQ(HAL(QHalFreeDevice)(device), 0);
    EXPECT_LE(Clock::now() - begin, kLimit);
    EXPECT_EQ(holder.goOn(), 0);
}
