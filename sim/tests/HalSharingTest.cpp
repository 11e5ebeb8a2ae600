// Two processes on one board: registers, and a DMA that one process starts
// into the buffers of the other.
#include "SimHal.h"
#include "quon_sim_board.h"
#include "quon_sim_control.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using quon::testing::spawnChild;
using quon::testing::waitChild;

// Registers the two processes use to talk.
constexpr int kRegValue = 100, kRegRef = 101, kRegPid = 102, kRegDone = 103;
constexpr int kFrames = 20;
constexpr size_t kFrameBytes = 64 * 1024;

bool waitForRegister(QHalDevice* device, int reg, uint64_t& value)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (HAL(QHalRegisterRead)(device, reg, &value) == 0 && value != 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Board 0 as configured, with 64 KiB frames; a device of this process on it.
QHalDevice* freshBoardWithSmallFrames()
{
    quon::sim::testing::halLibrary();
    EXPECT_EQ(quonSimResetBoard(0), 0);
    quon::sim::FrameSettings s;
    s.width = 256;
    s.height = 256;
    quon::sim::setFrameSettings(0, 0, s);
    return HAL(QHalInitDevice)(0);
}

QUON_TEST_CHILD(readRegister)
{
    QHalDevice* device = HAL(QHalInitDevice)(0);
    if (!device)
        return 2;
    uint64_t v = 0;
    if (HAL(QHalRegisterRead)(device, kRegValue, &v) != 0)
        return 3;
    HAL(QHalRegisterWrite)(device, kRegDone, v + 1);
    HAL(QHalFreeDevice)(device);
    return v == 0xC0FFEE ? 0 : 4;
}

TEST(BoardSharing, ARegisterWrittenInOneProcessReadsBackInTheOther)
{
    quon::sim::testing::halLibrary();
    ASSERT_EQ(quonSimResetBoard(0), 0);
    QHalDevice* device = HAL(QHalInitDevice)(0);
    ASSERT_EQ(HAL(QHalRegisterWrite)(device, kRegValue, 0xC0FFEE), 0);
    EXPECT_EQ(waitChild(spawnChild("readRegister")), 0);
    uint64_t v = 0;
    ASSERT_EQ(HAL(QHalRegisterRead)(device, kRegDone, &v), 0);
    EXPECT_EQ(v, 0xC0FFEFu);
    HAL(QHalFreeDevice)(device);
}

// The slave side: buffers of its own, announced through registers; it sees
// every frame the master's DMA writes into them.
QUON_TEST_CHILD(slaveBuffers)
{
    QHalDevice* device = HAL(QHalInitDevice)(0);
    if (!device)
        return 2;
    dma_mem* memory = HAL(QHalGetVirtualUserBuffer)(device, 4 * kFrameBytes, 4);
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    for (int i = 0; i < 4; ++i) {
        buffers.emplace_back(new uint8_t[kFrameBytes]);
        if (HAL(QHalAddUserBuffer)(device, memory, buffers.back().get(), kFrameBytes, i) != 0)
            return 3;
    }
    HAL(QHalRegisterWrite)(device, kRegPid, static_cast<uint64_t>(getpid()));
    HAL(QHalRegisterWrite)(device, kRegRef, reinterpret_cast<uint64_t>(memory));
    const quon::sim::FrameSettings s = quon::sim::frameSettings(0, 0);
    std::vector<uint8_t> want(kFrameBytes);
    for (int picture = 1; picture <= kFrames; ++picture) {
        if (HAL(QHalDmaWaitForBuffer)(device, 0, picture, memory, 20) < picture)
            return 10;
        const uint32_t tag = HAL(QHalGetDmaTag)(device, memory, picture - 1);
        quon::sim::renderPattern(s, tag, 0, want.data(), kFrameBytes);
        if (HAL(QHalGetDmaLength)(device, memory, picture - 1) != kFrameBytes)
            return 11;
        if (std::memcmp(buffers[(picture - 1) % 4].get(), want.data(), kFrameBytes) != 0)
            return 12;
        HAL(QHalUnlockBuffer)(device, memory, picture - 1);
    }
    HAL(QHalRegisterWrite)(device, kRegDone, 1);
    HAL(QHalFreeVirtualUserBuffer)(device, memory);
    HAL(QHalFreeDevice)(device);
    return 0;
}

TEST(BoardSharing, ADmaStartedByOneProcessFillsTheBuffersOfTheOther)
{
    QHalDevice* device = freshBoardWithSmallFrames();
    const pid_t child = spawnChild("slaveBuffers");
    uint64_t ref = 0, pid = 0;
    ASSERT_TRUE(waitForRegister(device, kRegRef, ref));
    ASSERT_TRUE(waitForRegister(device, kRegPid, pid));
    EXPECT_EQ(pid, static_cast<uint64_t>(child));

    EXPECT_EQ(HAL(QHalGetAssociatedBuffer)(device, ref, static_cast<int32_t>(pid)), nullptr);
    EXPECT_EQ(HAL(QHalSetAssociatedBuffer)(device, ref + 8, static_cast<int32_t>(pid), 4 * kFrameBytes, 4),
              QHAL_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(HAL(QHalSetAssociatedBuffer)(device, ref, static_cast<int32_t>(pid), 4 * kFrameBytes, 4), 0);
    dma_mem* memory = HAL(QHalGetAssociatedBuffer)(device, ref, static_cast<int32_t>(pid));
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(HAL(QHalGetNrOfSubbuffer)(device, memory), 4);
    EXPECT_EQ(HAL(QHalGetBufferByNumber)(device, memory, 0), nullptr);  // not mapped in this process
    ASSERT_EQ(HAL(QHalDmaStart)(device, 0, memory, kFrames, QHAL_DMA_MODE_BLOCKING), 0);
    // The master follows the run too.
    EXPECT_GE(HAL(QHalDmaWaitForBuffer)(device, 0, kFrames, memory, 20), kFrames);
    EXPECT_EQ(waitChild(child), 0);
    EXPECT_EQ(HAL(QHalResetAssociatedBuffer)(device, ref, static_cast<int32_t>(pid)), 0);
    EXPECT_EQ(HAL(QHalGetAssociatedBuffer)(device, ref, static_cast<int32_t>(pid)), nullptr);
    HAL(QHalFreeDevice)(device);
}

}  // namespace

namespace {

// The owner of the buffers dies in the middle of a run: the other process
// can still stop the channel at once, and the dead process's memory head
// gives its room back.
QUON_TEST_CHILD(ownerThatDies)
{
    QHalDevice* device = HAL(QHalInitDevice)(0);
    dma_mem* memory = HAL(QHalGetVirtualUserBuffer)(device, 2 * kFrameBytes, 2);
    static uint8_t buffers[2][kFrameBytes];
    for (int i = 0; i < 2; ++i)
        HAL(QHalAddUserBuffer)(device, memory, buffers[i], kFrameBytes, i);
    HAL(QHalRegisterWrite)(device, kRegPid, static_cast<uint64_t>(getpid()));
    HAL(QHalRegisterWrite)(device, kRegRef, reinterpret_cast<uint64_t>(memory));
    for (;;)
        pause();  // killed by the test
}

TEST(BoardSharing, AnOwnerThatDiesLeavesABoardThatStillWorks)
{
    QHalDevice* device = freshBoardWithSmallFrames();
    const pid_t child = spawnChild("ownerThatDies");
    uint64_t ref = 0, pid = 0;
    ASSERT_TRUE(waitForRegister(device, kRegRef, ref));
    ASSERT_TRUE(waitForRegister(device, kRegPid, pid));
    ASSERT_EQ(HAL(QHalSetAssociatedBuffer)(device, ref, static_cast<int32_t>(pid), 2 * kFrameBytes, 2), 0);
    dma_mem* memory = HAL(QHalGetAssociatedBuffer)(device, ref, static_cast<int32_t>(pid));
    ASSERT_EQ(HAL(QHalDmaStart)(device, 0, memory, 0, QHAL_DMA_MODE_STANDARD), 0);
    ASSERT_GE(HAL(QHalDmaWaitForBuffer)(device, 0, 3, memory, 20), 3);
    ::kill(child, SIGKILL);
    EXPECT_NE(waitChild(child), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(HAL(QHalDmaStop)(device, 0, memory, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));

    // The board still runs a transfer into memory of this process.
    dma_mem* own = HAL(QHalGetVirtualUserBuffer)(device, 2 * kFrameBytes, 2);
    ASSERT_NE(own, nullptr);
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    for (int i = 0; i < 2; ++i) {
        buffers.emplace_back(new uint8_t[kFrameBytes]);
        ASSERT_EQ(HAL(QHalAddUserBuffer)(device, own, buffers.back().get(), kFrameBytes, i), 0);
    }
    ASSERT_EQ(HAL(QHalDmaStart)(device, 0, own, 3, QHAL_DMA_MODE_STANDARD), 0);
    EXPECT_GE(HAL(QHalDmaWaitForBuffer)(device, 0, 3, own, 20), 3);
    EXPECT_EQ(HAL(QHalResetAssociatedBuffer)(device, ref, static_cast<int32_t>(pid)), 0);
    EXPECT_EQ(HAL(QHalFreeVirtualUserBuffer)(device, own), 0);
    HAL(QHalFreeDevice)(device);
}

}  // namespace
