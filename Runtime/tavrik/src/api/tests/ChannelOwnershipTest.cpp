// Two users of one board, each with a grabber of its own (not master and
// slave): a DMA channel that runs for one is never taken over by the other,
// whether the other is a second grabber of the same process or another
// process. The first receives every frame of its run; once it stopped, the
// other may start.
#include "ChildProcess.h"
#include "OpenGrabber.h"
#include "TempDir.h"

#include <logging_dispatcher_test.h>
#include <outside/logging_dispatcher.h>
#include <quon_sim_board.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quon::testing::OpenGrabber;
using quon::testing::waitForFile;

namespace {

constexpr int32_t WaitSeconds = 5;
constexpr int32_t Frames = 20;  // more than the buffers: the run waits for its consumer
constexpr int32_t Buffers = 4;

size_t frameBytes()
{
    return quon::sim::frameBytes(quon::sim::frameSettings(0, 0));
}

// What the other user sees when it tries to take the channel: -28 and the
// error table's text.
int32_t refusedStart(Zu_Struct_s* handle, dma_mem* memory)
{
    const int32_t result = Zu_AcquireEx(handle, 0, Frames, ZU_ACQ_BLOCKING, memory);
    if (result == -28 && std::string(Zu_getLastErrorDescription(handle)) != "Resources are already in use")
        return 1;
    return result;
}

// A run of Frames pictures in blocking mode on channel 0 of `handle`; while
// the first picture is held (the run cannot finish), `intruder` tries its
// luck. Every picture of the run must then arrive in this memory (a restart
// by the other would end the run: the waits fail). 0 or the failing step.
int runSurvives(Zu_Struct_s* handle, const std::function<void()>& intruder)
{
    dma_mem* memory = Zu_AllocMemEx(handle, Buffers * frameBytes(), Buffers);
    if (!memory)
        return 1;
    if (Zu_AcquireEx(handle, 0, Frames, ZU_ACQ_BLOCKING, memory) != 0)
        return 2;
    if (Zu_getLastPicNumberBlockingEx(handle, 1, 0, WaitSeconds, memory) < 1)
        return 3;
    intruder();
    for (int32_t picture = 1; picture <= Frames; ++picture) {
        if (Zu_getLastPicNumberBlockingEx(handle, picture, 0, WaitSeconds, memory) < picture)
            return 4;
        if (Zu_setStatusEx(handle, ZU_STATUS_UNLOCK, picture, 0, memory) != 0)
            return 5;
    }
    if (Zu_stopAcquireEx(handle, 0, memory, 0) != 0)
        return 7;
    return Zu_FreeMemEx(handle, memory) == 0 ? 0 : 8;
}

// A short run of the other user once the channel is free again.
int runsAfterwards(Zu_Struct_s* handle, dma_mem* memory)
{
    if (Zu_AcquireEx(handle, 0, 3, ZU_ACQ_STANDARD, memory) != 0)
        return 20;
    if (Zu_getLastPicNumberBlockingEx(handle, 3, 0, WaitSeconds, memory) < 3)
        return 21;
    return Zu_stopAcquireEx(handle, 0, memory, 0) == 0 ? 0 : 22;
}

TEST(ChannelOwnership, ASecondGrabberOfTheProcessCannotTakeOverARunningChannel)
{
    OpenGrabber first;
    ASSERT_TRUE(first) << first.failure();
    OpenGrabber second;  // opened before anything runs: it loads the design too
    ASSERT_TRUE(second) << second.failure();
    dma_mem* memory = Zu_AllocMemEx(second.get(), Buffers * frameBytes(), Buffers);
    ASSERT_NE(memory, nullptr);

    int32_t refused = 0;
    int32_t lateOpening = 0;
    EXPECT_EQ(runSurvives(first.get(),
                          [&] {
                              refused = refusedStart(second.get(), memory);
                              // A new grabber would load the design under the run.
                              OpenGrabber third;
                              lateOpening = third ? 0 : third.error();
                          }),
              0);
    EXPECT_EQ(refused, -28);
    EXPECT_EQ(lateOpening, -27);
    EXPECT_EQ(runsAfterwards(second.get(), memory), 0);
    EXPECT_EQ(Zu_FreeMemEx(second.get(), memory), 0);
}

// The records of level 4 and above, "<logger> <level> <message>", that the
// calls write; every logger shows them.
std::vector<std::string> recordsOf(const std::function<void()>& calls)
{
    LoggingDispatcher_SetLevels("*=4");
    LoggingDispatcherTest_StartCapture();
    calls();
    LoggingDispatcherTest_StopCapture();
    LoggingDispatcher_SetLevels("*=7");
    std::vector<std::string> records;
    LoggingCapturedRecord r{};
    for (int32_t i = 0; i < LoggingDispatcherTest_CapturedCount(); ++i)
        if (LoggingDispatcherTest_GetCaptured(i, &r) == 0 && r.level >= 4) {
            const std::string text = r.text;
            records.push_back(std::string(r.loggerName) + " " + std::to_string(r.level) + " " +
                              text.substr(text.find('|') + 1));
        }
    return records;
}

// A second master grabber of the process beside an idle one opens without a
// failure record (the first serves the slaves); one that would load the
// design under the first one's run is refused with -27, and the refusal's own
// records, which name who acquires, are the only ones: nothing of the pipe
// the two would share, nor of the applet, comes before them.
TEST(ChannelOwnership, ARefusedOpeningWritesOnlyTheRecordsThatExplainIt)
{
    ASSERT_EQ(Zu_InitLibraries(nullptr), 0);
    Zu_Struct_s* first = Zu_InitEx("Zarnex_A1", 0, 0);
    ASSERT_NE(first, nullptr) << getLastErrorNumber();
    Zu_Struct_s* second = nullptr;
    EXPECT_EQ(recordsOf([&] { second = Zu_InitEx("Zarnex_A1", 0, 0); }), std::vector<std::string>{});
    ASSERT_NE(second, nullptr) << getLastErrorNumber();
    ASSERT_EQ(Zu_FreeGrabber(second), 0);

    std::vector<std::string> records;
    EXPECT_EQ(runSurvives(first,
                          [&] {
                              records = recordsOf([&] {
                                  EXPECT_EQ(Zu_InitEx("Zarnex_A1", 0, 0), nullptr);
                                  EXPECT_EQ(getLastErrorNumber(), -27);
                              });
                          }),
              0);
    // One failure, one record, which names who acquires.
    const std::vector<std::string> expected = {
        "quon.tavrik.lib 5 Failed to initialize frame grabber: board 0 is in use: this process (another of its "
        "grabbers) acquires on it, and a design is loaded only while no other grabber acquires"};
    EXPECT_EQ(records, expected);
    EXPECT_EQ(Zu_FreeGrabber(first), 0);
    Zu_FreeLibraries();
}

// args: folder. Opens its grabber, says "opened", tries channel 0 when told
// ("try"), reports "refused", and runs once the other user stopped ("stopped").
QUON_TEST_CHILD(otherUser)
{
    const fs::path folder = args[0];
    OpenGrabber grabber;
    if (!grabber)
        return 30;
    dma_mem* memory = Zu_AllocMemEx(grabber.get(), Buffers * frameBytes(), Buffers);
    if (!memory)
        return 31;
    std::ofstream(folder / "opened") << 1;
    if (!waitForFile(folder / "try"))
        return 32;
    const int32_t refused = refusedStart(grabber.get(), memory);
    std::ofstream(folder / "refused") << refused;
    if (refused != -28)
        return 33;
    if (!waitForFile(folder / "stopped"))
        return 34;
    if (const int r = runsAfterwards(grabber.get(), memory))
        return r;
    return Zu_FreeMemEx(grabber.get(), memory) == 0 ? 0 : 35;
}

TEST(ChannelOwnership, AnotherProcessCannotTakeOverARunningChannel)
{
    quon::testing::TempDir dir;
    OpenGrabber first;
    ASSERT_TRUE(first) << first.failure();
    const pid_t other = quon::testing::spawnChild("otherUser", {dir.str()});
    ASSERT_TRUE(waitForFile(dir.path() / "opened"));
    EXPECT_EQ(runSurvives(first.get(),
                          [&] {
                              std::ofstream(dir.path() / "try") << 1;
                              EXPECT_TRUE(waitForFile(dir.path() / "refused"));
                          }),
              0);
    std::ofstream(dir.path() / "stopped") << 1;
    EXPECT_EQ(quon::testing::waitChild(other), 0);
}

}  // namespace
