// Board-sharing soak: a master process acquires on DMA 3 with a frame
// callback while three slave processes, one on each of DMA 0-2, open their
// grabbers through it again and again, acquire into buffers of their own and
// write and read parameters through it. The master must lose no frame, serve
// every slave to the end and keep nothing of the slaves that have gone
// (threads, descriptors, mappings, named objects, heap). Short form: a few
// seconds; long form (scripts/soak): ten minutes.
#include "ChildProcess.h"
#include "OpenGrabber.h"
#include "SoakSupport.h"
#include "TempDir.h"

#include <quon_sim_board.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quon::testing::OpenGrabber;
using quon::testing::SlaveClientFlags;
using quon::testing::TestDesign;

namespace {

constexpr uint32_t Width = 64, Height = 64;  // 4 KiB, 8-bit gray, frame-numbered
constexpr size_t FrameSize = Width * Height;
constexpr double RateHz = 1000;
constexpr uint32_t MasterDma = 3;
constexpr int Slaves = 3;
constexpr int32_t FramesPerRun = 100;
constexpr int32_t SlaveBuffers = 32;
constexpr int RunsPerSession = 5;
constexpr int32_t WaitSeconds = 10;
constexpr const char* TemperatureParameter = "Device1_Process0_Statistics_Temperature";

// Every channel of the board delivers small numbered frames at a steady
// rate: the size through the design's parameters, the rest (which the design
// has no parameters for on every channel) on the simulated board.
void setSoakFrames(Zu_Struct_s* handle)
{
    for (uint32_t dma = 0; dma < 4; ++dma) {
        const std::string module = "Device1_Process0_Buffer_" + std::to_string(dma) + "_";
        for (const auto& [name, value] : {std::pair{"XLength", Width}, std::pair{"YLength", Height}}) {
            const int32_t id = Zu_getParameterIdByName(handle, (module + name).c_str());
            ASSERT_GT(id, 0) << module << name;
            ASSERT_EQ(Zu_setParameterWithType(handle, id, &value, 0, ZU_PARAM_TYPE_UINT32_T), 0) << module << name;
        }
    }
    quon::sim::FrameSettings s;
    s.width = Width;
    s.height = Height;
    s.pattern = quon::sim::FrameNumbered;
    s.frameRateHz = RateHz;
    for (uint32_t dma = 0; dma < 4; ++dma)
        quon::sim::setFrameSettings(0, dma, s);
}

// The generator frame a buffer holds (its first 8 bytes), or -1 when the
// rest of the frame does not match that number.
int64_t frameNumberOf(const uint8_t* frame, const quon::sim::FrameSettings& settings)
{
    uint64_t number = 0;
    std::memcpy(&number, frame, sizeof number);
    for (size_t offset : {size_t{8}, FrameSize / 2, FrameSize - 1})
        if (frame[offset] != quon::sim::patternByte(settings, number, offset))
            return -1;
    return static_cast<int64_t>(number);
}

// One blocking run of FramesPerRun pictures into memory of the slave's own,
// each picture read through the image exports and given back. 0 or the
// number of the step that failed.
int slaveRun(Zu_Struct_s* handle, uint32_t dma, int64_t& lostFrames)
{
    const quon::sim::FrameSettings settings = quon::sim::frameSettings(0, dma);
    dma_mem* memory = Zu_AllocMemEx(handle, FrameSize * SlaveBuffers, SlaveBuffers);
    if (!memory)
        return 10;
    if (Zu_AcquireEx(handle, dma, FramesPerRun, ZU_ACQ_BLOCKING, memory) != 0)
        return 11;
    int64_t previous = -1;
    for (int32_t picture = 1; picture <= FramesPerRun; ++picture) {
        if (Zu_getLastPicNumberBlockingEx(handle, picture, dma, WaitSeconds, memory) < picture)
            return 12;
        const auto* frame = static_cast<const uint8_t*>(Zu_getImagePtrEx(handle, picture, dma, memory));
        if (!frame)
            return 13;
        const int64_t number = frameNumberOf(frame, settings);
        if (number <= previous)
            return 14;  // damaged, or not the next frame
        previous = number;
        if (Zu_setStatusEx(handle, ZU_STATUS_UNLOCK, picture, dma, memory) != 0)
            return 15;
    }
    // Frames the board had no free buffer for (the slave fell behind).
    lostFrames += previous - (FramesPerRun - 1);
    if (Zu_stopAcquireEx(handle, dma, memory, 0) != 0)
        return 16;
    if (Zu_FreeMemEx(handle, memory) != 0)
        return 17;
    return 0;
}

// Reads the channel's frame size and a monitor value through the master.
// (Writes are the master's job here: a written frame parameter sets the
// channel's frames anew, and the master refuses text writes of slaves.)
int slaveParameters(Zu_Struct_s* handle, uint32_t dma)
{
    const std::string module = "Device1_Process0_Buffer_" + std::to_string(dma) + "_";
    for (const char* name : {"XLength", "YLength"}) {
        const int32_t id = Zu_getParameterIdByName(handle, (module + name).c_str());
        uint32_t value = 0;
        if (id <= 0)
            return 20;
        if (Zu_getParameterWithType(handle, id, &value, 0, ZU_PARAM_TYPE_UINT32_T) != 0)
            return 21;
        if (value != (name[0] == 'X' ? Width : Height))
            return 22;
    }
    double temperature = 0;
    const int32_t id = Zu_getParameterIdByName(handle, TemperatureParameter);
    if (id <= 0 || Zu_getParameterWithType(handle, id, &temperature, 0, ZU_PARAM_TYPE_DOUBLE) != 0)
        return 23;
    return temperature == 45.5 ? 0 : 24;
}

struct MasterChannel {
    Zu_Struct_s* handle = nullptr;
    dma_mem* memory = nullptr;
    quon::sim::FrameSettings settings;
    std::atomic<int32_t> next{1};
    std::atomic<int32_t> outOfOrder{0};
    std::atomic<int32_t> badContent{0};
    std::atomic<int32_t> failedCalls{0};

    static int32_t callback(int32_t picture, void* self)
    {
        auto* channel = static_cast<MasterChannel*>(self);
        if (picture != channel->next.fetch_add(1))
            ++channel->outOfOrder;
        const auto* frame =
            static_cast<const uint8_t*>(Zu_getImagePtrEx(channel->handle, picture, MasterDma, channel->memory));
        if (!frame)
            ++channel->failedCalls;
        else if (frameNumberOf(frame, channel->settings) != picture - 1)
            ++channel->badContent;
        if (Zu_setStatusEx(channel->handle, ZU_STATUS_UNLOCK, picture, MasterDma, channel->memory) != 0)
            ++channel->failedCalls;
        return 0;
    }
};

}  // namespace

// args: DMA channel, seconds, result file. Sessions of RunsPerSession runs,
// each session a grabber opened and freed again, until the time is up; writes
// "<sessions> <runs> <lost frames>" and returns 0, or the failed step (the
// session's opening: 1, its release: 2).
QUON_TEST_CHILD(soakSlave)
{
    const auto dma = static_cast<uint32_t>(std::stoul(args[0]));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoul(args[1]));
    int sessions = 0, runs = 0;
    int64_t lost = 0;
    while (std::chrono::steady_clock::now() < end) {
        OpenGrabber grabber(TestDesign::QuadDmaEvents, 0, SlaveClientFlags);
        if (!grabber)
            return 1;
        for (int n = 0; n < RunsPerSession && std::chrono::steady_clock::now() < end; ++n, ++runs) {
            if (const int r = slaveRun(grabber.get(), dma, lost))
                return r;
            if (const int r = slaveParameters(grabber.get(), dma))
                return r;
        }
        if (grabber.release() != 0)
            return 2;
        ++sessions;
    }
    std::ofstream(args[2]) << sessions << ' ' << runs << ' ' << lost;
    return 0;
}

TEST(SharingSoak, AMasterServesThreeSlavesAndKeepsItsOwnFramesAndResources)
{
    const auto seconds = quon::soak::amount("SHARING_SECONDS", 6, 600);
    OpenGrabber master;
    ASSERT_TRUE(master) << master.failure();
    setSoakFrames(master.get());
    ASSERT_FALSE(HasFatalFailure());

    // The master's own acquisition runs through the whole soak.
    constexpr int32_t MasterBuffers = 2048;  // two seconds of lag before a frame is lost
    MasterChannel channel;
    channel.handle = master.get();
    channel.settings = quon::sim::frameSettings(0, MasterDma);
    channel.memory = Zu_AllocMemEx(master.get(), FrameSize * MasterBuffers, MasterBuffers);
    ASSERT_NE(channel.memory, nullptr) << Zu_getLastErrorDescription(master.get());
    ApcControl apc{0, &MasterChannel::callback, &channel, 5, ZU_APC_QUIET_TIMEOUTS};
    ASSERT_EQ(Zu_registerApcHandler(master.get(), MasterDma, &apc, 0), 0);
    ASSERT_EQ(Zu_AcquireEx(master.get(), MasterDma, 0, ZU_ACQ_BLOCKING, channel.memory), 0)
        << Zu_getLastErrorDescription(master.get());
    const quon::soak::ResourceCounts before = quon::soak::countResources();
    quon::soak::MemoryProbe memory;
    memory.start();

    quon::testing::TempDir dir;
    std::array<pid_t, Slaves> slaves{};
    for (int s = 0; s < Slaves; ++s)
        slaves[s] = quon::testing::spawnChild(
            "soakSlave", {std::to_string(s), std::to_string(seconds), (dir.path() / std::to_string(s)).string()});
    // Children that are still at work when the time is up are waited for a
    // while longer; those that hang are killed (-1).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        memory.sample();
    }
    for (int s = 0; s < Slaves; ++s) {
        EXPECT_EQ(quon::testing::waitChild(slaves[s], 60s), 0) << "slave on DMA " << s;
        int sessions = 0, runs = 0;
        int64_t lost = -1;
        std::ifstream(dir.path() / std::to_string(s)) >> sessions >> runs >> lost;
        EXPECT_GE(sessions, 1) << "slave on DMA " << s;
        EXPECT_GE(runs, 1) << "slave on DMA " << s;
        // A slave that falls a ring behind loses frames by design; say how many.
        std::printf("slave on DMA %d: %d sessions, %d runs, %lld frames lost\n", s, sessions, runs,
                    static_cast<long long>(lost));
    }

    const int32_t reached = channel.next - 1;
    EXPECT_EQ(Zu_getStatusEx(master.get(), ZU_STATUS_LOST_FRAMES, 0, MasterDma, channel.memory), 0)
        << "frames the master lost";
    EXPECT_EQ(Zu_stopAcquireEx(master.get(), MasterDma, channel.memory, ZU_STOP_WAIT_CALLBACK), 0);
    EXPECT_EQ(Zu_registerApcHandler(master.get(), MasterDma, nullptr, 0), 0);
    // Under load the rate may sag, not stall.
    EXPECT_GT(reached, static_cast<int32_t>(seconds * RateHz / 4)) << "pictures the master's callback saw";
    EXPECT_EQ(channel.outOfOrder.load(), 0);
    EXPECT_EQ(channel.badContent.load(), 0);
    EXPECT_EQ(channel.failedCalls.load(), 0);
    EXPECT_EQ(Zu_FreeMemEx(master.get(), channel.memory), 0);

    // The slaves have gone: what the master kept for them must have gone too.
    constexpr int threadCaches = 64;  // stacks and arenas of the callback and serving threads
    EXPECT_EQ(quon::soak::describeGrowth(before, quon::soak::settledCounts(before, threadCaches), threadCaches), "")
        << "threads: " << quon::soak::threadNames();
    EXPECT_LT(memory.growth(), quon::soak::longForm() ? 1u << 20 : 256u << 10) << "heap growth in bytes";
    EXPECT_EQ(master.release(), 0);
}
