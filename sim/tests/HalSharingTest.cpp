// Two processes on one board: registers, and a DMA that one process starts
// into the buffers of the other.
#include "SimHal.h"
#include "quon_sim_board.h"
#include "quon_sim_control.h"
#include "quon_sim_design.h"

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

// A memory head of two buffers of kFrameBytes on the device.
class Memory {
public:
    explicit Memory(QHalDevice* device) : device_(device)
    {
        memory_ = HAL(QHalGetVirtualUserBuffer)(device, 2 * kFrameBytes, 2);
        for (int i = 0; i < 2; ++i) {
            buffers_.emplace_back(new uint8_t[kFrameBytes]);
            HAL(QHalAddUserBuffer)(device, memory_, buffers_.back().get(), kFrameBytes, i);
        }
    }
    ~Memory() { HAL(QHalFreeVirtualUserBuffer)(device_, memory_); }
    dma_mem* get() const { return memory_; }

private:
    QHalDevice* device_;
    dma_mem* memory_;
    std::vector<std::unique_ptr<uint8_t[]>> buffers_;
};

// A child that announces a memory of its own (kRegRef) and its process (kRegPid).
struct Announced {
    pid_t child = 0;
    uint64_t ref = 0;
    uint64_t pid = 0;
};

Announced spawnAnnouncing(QHalDevice* device, const char* name, const std::vector<std::string>& args = {})
{
    Announced a;
    a.child = spawnChild(name, args);
    EXPECT_TRUE(waitForRegister(device, kRegRef, a.ref));
    EXPECT_TRUE(waitForRegister(device, kRegPid, a.pid));
    return a;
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
    const auto [child, ref, pid] = spawnAnnouncing(device, "slaveBuffers");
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

// args: "run" or none. Announces a memory of its own (kRegRef) and its
// process (kRegPid), with "run" after starting channel 0 into it for ever
// (with "two" after a run of two frames into it), and waits to be killed.
QUON_TEST_CHILD(announcesItsMemory)
{
    QHalDevice* device = HAL(QHalInitDevice)(0);
    if (!device)
        return 2;
    Memory memory(device);
    if (!args.empty() && args[0] == "run" &&
        HAL(QHalDmaStart)(device, 0, memory.get(), 0, QHAL_DMA_MODE_STANDARD) != 0)
        return 3;
    // "two": a blocking run of two frames, announced once both arrived.
    if (!args.empty() && args[0] == "two" &&
        (HAL(QHalDmaStart)(device, 0, memory.get(), 2, QHAL_DMA_MODE_BLOCKING) != 0 ||
         HAL(QHalDmaWaitForBuffer)(device, 0, 2, memory.get(), 20) < 2))
        return 4;
    HAL(QHalRegisterWrite)(device, kRegPid, static_cast<uint64_t>(getpid()));
    HAL(QHalRegisterWrite)(device, kRegRef, reinterpret_cast<uint64_t>(memory.get()));
    for (;;)
        pause();  // killed by the test
}

// The owner of the buffers dies in the middle of a run: the other process
// can still stop the channel at once, and the dead process's memory head
// gives its room back.
TEST(BoardSharing, AnOwnerThatDiesLeavesABoardThatStillWorks)
{
    QHalDevice* device = freshBoardWithSmallFrames();
    const auto [child, ref, pid] = spawnAnnouncing(device, "announcesItsMemory");
    ASSERT_NE(ref, 0u);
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

namespace {

// A running channel belongs to the device handle that started it: another
// handle (of this process or another) can neither restart it nor change the
// design under it, until the run stops, the handle closes or its process ends.

QuonSimDesign designForBoard0()
{
    static const uint32_t types[] = {2915};
    QuonSimDesign d{};
    d.magic = QUON_SIM_DESIGN_MAGIC;
    d.layout = QUON_SIM_DESIGN_LAYOUT;
    d.designId = "{design-id}";
    d.bitstreamId = "{bitstream-A}";
    d.name = "TestDesign";
    d.boardTypes = types;
    d.boardTypeCount = 1;
    d.dmaCount = 1;
    d.frames[0] = QuonSimFrameSettings{256, 256, 8, 1, 0, 0.0, false, 0, 0, 0, 0, 0, 0, 0, 0};
    return d;
}

// Frames still arrive on the channel: three more than now.
bool stillRunning(QHalDevice* device, unsigned channel, dma_mem* memory)
{
    const int now = HAL(QHalDmaTestBuffer)(device, channel, memory);
    return HAL(QHalDmaWaitForBuffer)(device, channel, now + 3, memory, 20) >= now + 3;
}

TEST(ChannelOwnership, AChannelRunningForOneHandleIsNotTakenOverByAnotherOfTheProcess)
{
    QHalDevice* first = freshBoardWithSmallFrames();
    QHalDevice* second = HAL(QHalInitDevice)(0);
    ASSERT_NE(second, nullptr);
    QuonSimDesign design = designForBoard0();
    auto* hap = reinterpret_cast<HapDesign*>(&design);
    {
        Memory mine(first), theirs(second);
        ASSERT_EQ(HAL(QHalDmaStart)(first, 0, mine.get(), 0, QHAL_DMA_MODE_STANDARD), 0);
        ASSERT_TRUE(stillRunning(first, 0, mine.get()));

        EXPECT_EQ(HAL(QHalDmaStart)(second, 0, theirs.get(), 0, QHAL_DMA_MODE_STANDARD), QHAL_ERR_IN_USE);
        EXPECT_EQ(HAL(QHalDmaStart)(second, 0, mine.get(), 0, QHAL_DMA_MODE_STANDARD), QHAL_ERR_IN_USE);
        EXPECT_EQ(HAL(QHalConfigureFpga)(second, hap), QHAL_ERR_BOARD_LOCKED);
        EXPECT_EQ(HAL(QHalUnloadFpga)(second), QHAL_ERR_BOARD_LOCKED);
        EXPECT_TRUE(stillRunning(first, 0, mine.get())) << "the first handle's run goes on";

        // Another channel is free, and the first handle may restart its own.
        ASSERT_EQ(HAL(QHalDmaStart)(second, 1, theirs.get(), 0, QHAL_DMA_MODE_STANDARD), 0);
        EXPECT_EQ(HAL(QHalDmaStop)(second, 1, theirs.get(), 0), 0);
        ASSERT_EQ(HAL(QHalDmaStart)(first, 0, mine.get(), 0, QHAL_DMA_MODE_STANDARD), 0);

        // Stopped, the channel is free for the other handle, which now holds it.
        EXPECT_EQ(HAL(QHalDmaStop)(first, 0, mine.get(), 0), 0);
        ASSERT_EQ(HAL(QHalDmaStart)(second, 0, theirs.get(), 0, QHAL_DMA_MODE_STANDARD), 0);
        EXPECT_EQ(HAL(QHalConfigureFpga)(first, hap), QHAL_ERR_BOARD_LOCKED);

        // A run that ended by itself holds nothing.
        EXPECT_EQ(HAL(QHalDmaStop)(second, 0, theirs.get(), 0), 0);
        ASSERT_EQ(HAL(QHalDmaStart)(second, 0, theirs.get(), 2, QHAL_DMA_MODE_STANDARD), 0);
        ASSERT_GE(HAL(QHalDmaWaitForBuffer)(second, 0, 2, theirs.get(), 20), 2);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int result = QHAL_ERR_IN_USE;
        while (result == QHAL_ERR_IN_USE && std::chrono::steady_clock::now() < deadline) {
            result = HAL(QHalDmaStart)(first, 0, mine.get(), 0, QHAL_DMA_MODE_STANDARD);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(result, 0);

        // The owner of the design's channels changes the design: its runs end.
        EXPECT_EQ(HAL(QHalConfigureFpga)(first, hap), 0);
        EXPECT_EQ(HAL(QHalDmaWaitForBuffer)(first, 0, 1 << 30, mine.get(), 1), QHAL_ERR_NOT_ACTIVE);

        // A handle that closes leaves its run to anyone.
        QHalDevice* closing = HAL(QHalInitDevice)(0);
        dma_mem* unfilled = HAL(QHalGetVirtualUserBuffer)(closing, 2 * kFrameBytes, 2);
        ASSERT_EQ(HAL(QHalDmaStart)(closing, 0, unfilled, 0, QHAL_DMA_MODE_STANDARD), 0);
        EXPECT_EQ(HAL(QHalConfigureFpga)(second, hap), QHAL_ERR_BOARD_LOCKED);
        EXPECT_EQ(HAL(QHalFreeDevice)(closing), 0);
        EXPECT_EQ(HAL(QHalConfigureFpga)(second, hap), 0);
        EXPECT_EQ(HAL(QHalFreeVirtualUserBuffer)(first, unfilled), 0);
    }
    HAL(QHalFreeDevice)(second);
    HAL(QHalFreeDevice)(first);
}

TEST(ChannelOwnership, ARunOfAnotherProcessIsNotTakenOverUntilThatProcessEnds)
{
    QHalDevice* device = freshBoardWithSmallFrames();
    const auto [child, ref, pid] = spawnAnnouncing(device, "announcesItsMemory", {"run"});
    ASSERT_NE(ref, 0u);
    QuonSimDesign design = designForBoard0();
    {
        Memory own(device);
        EXPECT_EQ(HAL(QHalDmaStart)(device, 0, own.get(), 0, QHAL_DMA_MODE_STANDARD), QHAL_ERR_IN_USE);
        EXPECT_EQ(HAL(QHalConfigureFpga)(device, reinterpret_cast<HapDesign*>(&design)), QHAL_ERR_BOARD_LOCKED);
        ::kill(child, SIGKILL);
        EXPECT_NE(waitChild(child), 0);
        // The owner is gone: its channel is free.
        ASSERT_EQ(HAL(QHalDmaStart)(device, 0, own.get(), 3, QHAL_DMA_MODE_STANDARD), 0);
        EXPECT_GE(HAL(QHalDmaWaitForBuffer)(device, 0, 3, own.get(), 20), 3);
        EXPECT_EQ(HAL(QHalConfigureFpga)(device, reinterpret_cast<HapDesign*>(&design)), 0);
    }
    HAL(QHalFreeDevice)(device);
}

// The memory of two buffers of a child "announcesItsMemory" (started with
// the argument given), associated on the device. At scope end the child is
// killed and the association dropped.
class AssociatedChildMemory {
public:
    AssociatedChildMemory(QHalDevice* device, const char* run)
        : device_(device), announced_(spawnAnnouncing(device, "announcesItsMemory", {run}))
    {
        const auto process = static_cast<int32_t>(announced_.pid);
        EXPECT_EQ(HAL(QHalSetAssociatedBuffer)(device, announced_.ref, process, 2 * kFrameBytes, 2), 0);
        memory_ = HAL(QHalGetAssociatedBuffer)(device, announced_.ref, process);
    }
    ~AssociatedChildMemory()
    {
        ::kill(announced_.child, SIGKILL);
        EXPECT_NE(waitChild(announced_.child), 0);
        EXPECT_EQ(HAL(QHalResetAssociatedBuffer)(device_, announced_.ref, static_cast<int32_t>(announced_.pid)), 0);
    }
    dma_mem* get() const { return memory_; }

private:
    QHalDevice* device_;
    Announced announced_;
    dma_mem* memory_ = nullptr;
};

// The master's start of the run its slave started (same frames, same mode)
// is the same run: a run that has ended by its frames stays ended, and its
// pictures, buffers and lost frames stay as they were.
TEST(ChannelOwnership, AMastersStartOfTheRunItsSlaveStartedDoesNotStartItAgain)
{
    QHalDevice* device = freshBoardWithSmallFrames();
    {
        const AssociatedChildMemory slaves(device, "two");
        ASSERT_NE(slaves.get(), nullptr);
        const uint64_t firstFrameTime = HAL(QHalGetDmaTimeStampLong)(device, slaves.get(), 0);
        ASSERT_NE(firstFrameTime, 0u);
        ASSERT_EQ(HAL(QHalDmaStart)(device, 0, slaves.get(), 2, QHAL_DMA_MODE_BLOCKING), 0);
        // A new run would count from 0 again and write both buffers anew.
        EXPECT_EQ(HAL(QHalDmaTestBuffer)(device, 0, slaves.get()), 2);
        EXPECT_GE(HAL(QHalDmaWaitForBuffer)(device, 0, 2, slaves.get(), 20), 2);
        EXPECT_EQ(HAL(QHalGetDmaTimeStampLong)(device, slaves.get(), 0), firstFrameTime);
        uint32_t record[QHAL_BUFFER_STATUS_WORDS] = {};
        ASSERT_EQ(HAL(QHalGetBufferStatus)(device, slaves.get(), 0, -1, record), 0);
        EXPECT_EQ(record[QHAL_STATUS_WORD_LOST], 0u);
        EXPECT_EQ(record[QHAL_STATUS_WORD_LOCKED], 2u);  // the slave has not given them back
        // Started again after a stop, it is a new run.
        EXPECT_EQ(HAL(QHalDmaStop)(device, 0, slaves.get(), 0), 0);
        ASSERT_EQ(HAL(QHalDmaStart)(device, 0, slaves.get(), 2, QHAL_DMA_MODE_BLOCKING), 0);
        EXPECT_GE(HAL(QHalDmaWaitForBuffer)(device, 0, 2, slaves.get(), 20), 2);
        EXPECT_NE(HAL(QHalGetDmaTimeStampLong)(device, slaves.get(), 0), firstFrameTime);
    }
    HAL(QHalFreeDevice)(device);
}

TEST(ChannelOwnership, AMasterTakesOverTheRunItsSlaveStartedIntoItsOwnMemory)
{
    QHalDevice* device = freshBoardWithSmallFrames();
    {
        const AssociatedChildMemory slaves(device, "run");
        ASSERT_NE(slaves.get(), nullptr);
        ASSERT_EQ(HAL(QHalDmaStart)(device, 0, slaves.get(), 0, QHAL_DMA_MODE_STANDARD), 0);
        EXPECT_TRUE(stillRunning(device, 0, slaves.get()));
        EXPECT_EQ(HAL(QHalDmaStop)(device, 0, slaves.get(), 0), 0);
    }
    HAL(QHalFreeDevice)(device);
}

}  // namespace
