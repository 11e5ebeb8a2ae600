// A process beside another on one board, when the other is stopped or has
// died: a stopped process still holds what it held, a dead one (reaped or
// not) never does, and nothing waits for either longer than its time-out.
// Every cell runs its waiting side in a process of its own, so that a wait
// without end fails the cell instead of the test run.
#include "ChildProcess.h"
#include "OpenGrabber.h"
#include "StoppedChild.h"
#include "TempDir.h"

#include <quon_sim_control.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quon::testing::SlaveClientFlags;
using quon::testing::spawnChild;
using quon::testing::waitChild;
using quon::testing::waitForFile;

namespace {

constexpr uint32_t BesideFlags = 0x1;       // a grabber beside a running design
constexpr size_t FrameBytes = size_t{1} << 20;
constexpr int32_t Buffers = 8;
// Each frame takes this long to write: the writer is found in the middle of one.
constexpr uint32_t WriteDelayMs = 3000;
constexpr uint32_t StopTimeoutSeconds = 1;

using Clock = std::chrono::steady_clock;

// Channel 0 acquiring without end in blocking mode into buffers of this
// process; true once started.
bool acquireWithoutEnd(Zu_Struct_s* fg)
{
    dma_mem* memory = fg ? Zu_AllocMemEx(fg, Buffers * FrameBytes, Buffers) : nullptr;
    return memory && Zu_AcquireEx(fg, 0, 0, ZU_ACQ_BLOCKING, memory) == 0;
}

void touch(const fs::path& file)
{
    std::ofstream(file) << 1;
}

// The other process's life after "ready": it waits to be stopped or killed,
// or ends by itself (without freeing anything) when told to.
int untilTold(const fs::path& folder)
{
    touch(folder / "ready");
    if (waitForFile(folder / "exit", 60s))
        std::exit(0);
    return 9;
}

// The waiting side: "ready", then on "go" the operation; writes its code
// and how long it took.
int reportOperation(const fs::path& folder, const std::function<int32_t()>& operation)
{
    touch(folder / "waiter.ready");
    if (!waitForFile(folder / "go", 60s))
        return 8;
    const auto begin = Clock::now();
    const int32_t code = operation();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    std::ofstream(folder / "result") << code << ' ' << ms;
    return 0;
}

}  // namespace

// Every child's first argument: the test's process, which it ends with.
void endWithTest(const std::vector<std::string>& args)
{
    quon::testing::endWithParent(static_cast<pid_t>(std::stol(args[0])));
}

// args: test, folder. An acquisition of its own on board 0.
QUON_TEST_CHILD(livenessAcquirer)
{
    endWithTest(args);
    Zu_Struct_s* fg = Zu_InitEx("Zarnex_A1", 0, 0);
    if (!acquireWithoutEnd(fg))
        return 2;
    return untilTold(args[1]);
}

// args: test, folder. A master that serves its slaves.
QUON_TEST_CHILD(livenessMaster)
{
    endWithTest(args);
    if (!Zu_InitEx("Zarnex_A1", 0, 0))
        return 2;
    return untilTold(args[1]);
}

// args: test, folder. A slave acquiring through its master into its own buffers.
QUON_TEST_CHILD(livenessSlave)
{
    endWithTest(args);
    if (!acquireWithoutEnd(Zu_InitEx("Zarnex_A1", 0, SlaveClientFlags)))
        return 2;
    return untilTold(args[1]);
}

// args: test, folder, operation[, ZU_STOP_TIMEOUT of a master's stop]. The
// waiting side of a cell.
QUON_TEST_CHILD(livenessWaiter)
{
    endWithTest(args);
    const fs::path folder = args[1];
    const std::string operation = args[2];
    if (operation == "open")
        return reportOperation(folder, [] {
            Zu_Struct_s* fg = Zu_InitEx("Zarnex_A1", 0, 0);
            const int32_t code = fg ? 0 : getLastErrorNumber();
            if (fg)
                Zu_FreeGrabber(fg);
            return code;
        });
    if (operation == "start") {
        Zu_Struct_s* fg = Zu_InitEx("Zarnex_A1", 0, BesideFlags);
        dma_mem* memory = fg ? Zu_AllocMemEx(fg, 4 * FrameBytes, 4) : nullptr;
        if (!memory)
            return 2;
        return reportOperation(folder, [&] { return Zu_AcquireEx(fg, 0, 1, ZU_ACQ_STANDARD, memory); });
    }
    if (operation == "slave free") {
        Zu_Struct_s* fg = Zu_InitEx("Zarnex_A1", 0, SlaveClientFlags);
        if (!acquireWithoutEnd(fg))
            return 2;
        return reportOperation(folder, [&] { return Zu_FreeGrabber(fg); });
    }
    // A master: its slave starts once it is ready.
    Zu_Struct_s* fg = Zu_InitEx("Zarnex_A1", 0, 0);
    if (!fg)
        return 2;
    const uint32_t seconds = args.size() > 3 ? static_cast<uint32_t>(std::stoul(args[3])) : StopTimeoutSeconds;
    if (Zu_setParameterWithType(fg, ZU_STOP_TIMEOUT, &seconds, 0, ZU_PARAM_TYPE_UINT32_T) != 0)
        return 3;
    if (operation == "stop")
        return reportOperation(folder, [&] { return Zu_stopAcquire(fg, 0); });
    return reportOperation(folder, [&] { return Zu_FreeGrabber(fg); });
}

namespace {

enum class Peer { Stopped, KilledUnreaped, KilledReaped, Exited };

const char* name(Peer p)
{
    switch (p) {
    case Peer::Stopped:
        return "stopped";
    case Peer::KilledUnreaped:
        return "killed, not reaped";
    case Peer::KilledReaped:
        return "killed and reaped";
    case Peer::Exited:
        break;
    }
    return "exited";
}

// Brings the other process into the state; false when it did not get there.
bool bringInto(Peer state, pid_t other, const fs::path& folder)
{
    siginfo_t info{};
    switch (state) {
    case Peer::Stopped:
        return quon::testing::stopBySignal(other);
    case Peer::KilledUnreaped:
        ::kill(other, SIGKILL);
        // Dead, left a zombie for this process to reap.
        return ::waitid(P_PID, static_cast<id_t>(other), &info, WEXITED | WNOWAIT) == 0;
    case Peer::KilledReaped:
        ::kill(other, SIGKILL);
        return waitChild(other, 10s) == 128 + SIGKILL;
    case Peer::Exited:
        touch(folder / "exit");
        return waitChild(other, 20s) == 0;
    }
    return false;
}

struct Cell {
    const char* operation;
    bool otherIsMaster;  // else it acquires: on its own, or as a slave of the waiting master
    int32_t whileStopped;  // the answer beside a stopped other; 0 beside a dead one
    std::chrono::milliseconds limit;
};

// The two processes of a cell, ready: the waiting one waits for "go"; the
// other acquires (and is found writing a frame, which takes WriteDelayMs)
// or is the master of the waiting one.
struct Pair {
    pid_t waiter = 0;
    pid_t other = 0;
};

Pair startPair(const Cell& cell, const fs::path& folder, const std::vector<std::string>& waiterExtra = {})
{
    const std::string test = std::to_string(::getpid());
    std::vector<std::string> waiterArgs{test, folder.string(), cell.operation};
    waiterArgs.insert(waiterArgs.end(), waiterExtra.begin(), waiterExtra.end());
    const std::vector<std::string> otherArgs{test, folder.string()};
    // This process keeps the board's state open throughout, as a process
    // beside does: what a dead process left must not count.
    EXPECT_EQ(quonSimResetBoard(0), 0);
    EXPECT_EQ(quonSimWriteDelay(0, 0, cell.otherIsMaster ? 0 : WriteDelayMs), 0);
    Pair pair;
    const std::string operation = cell.operation;
    if (operation == "stop" || operation == "master free") {
        // The waiting master first, then its slave that acquires through it.
        pair.waiter = spawnChild("livenessWaiter", waiterArgs);
        EXPECT_TRUE(waitForFile(folder / "waiter.ready"));
        pair.other = spawnChild("livenessSlave", otherArgs);
        EXPECT_TRUE(waitForFile(folder / "ready"));
    } else if (cell.otherIsMaster) {
        pair.other = spawnChild("livenessMaster", otherArgs);
        EXPECT_TRUE(waitForFile(folder / "ready"));
        pair.waiter = spawnChild("livenessWaiter", waiterArgs);
        EXPECT_TRUE(waitForFile(folder / "waiter.ready"));
    } else {
        pair.other = spawnChild("livenessAcquirer", otherArgs);
        EXPECT_TRUE(waitForFile(folder / "ready"));
        pair.waiter = spawnChild("livenessWaiter", waiterArgs);
        EXPECT_TRUE(waitForFile(folder / "waiter.ready"));
    }
    if (!cell.otherIsMaster) {
        const auto deadline = Clock::now() + 10s;
        while (quonSimChannelWriter(0, 0) != pair.other && Clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(quonSimChannelWriter(0, 0), pair.other) << "the other process is not writing a frame";
    }
    return pair;
}

// Lets the waiting process go; its code and how long it took (-1 when it
// did not answer within the limit).
std::pair<int32_t, Clock::duration> answer(pid_t waiter, const fs::path& folder, std::chrono::milliseconds limit)
{
    touch(folder / "go");
    const auto begin = Clock::now();
    const int ended = waitChild(waiter, limit + 2s);
    const auto took = Clock::now() - begin;
    int32_t code = 1;
    std::ifstream(folder / "result") >> code;
    return {ended == 0 ? code : -1, took};
}

// Ends the other process with the cell.
void endOther(Peer state, pid_t other)
{
    if (state == Peer::Stopped || state == Peer::KilledUnreaped) {
        ::kill(other, SIGKILL);
        ::kill(other, SIGCONT);
        waitChild(other, 10s);
    }
}

}  // namespace

TEST(PeerLiveness, AStoppedProcessHoldsWhatItHeldADeadOneNothingAndNoWaitOutlastsItsTimeOut)
{
    // A stopped slave's frame is never written: a synchronous stop answers
    // -2120 after ZU_STOP_TIMEOUT.
    const Cell cells[] = {
        {"open", false, -27, 3s},
        {"start", false, -28, 3s},
        {"stop", false, -2120, std::chrono::seconds(StopTimeoutSeconds + 1)},
        {"master free", false, 0, 3s},
        {"slave free", true, 0, 3s},  // a second for the stop it asks of its master
    };
    for (Peer state : {Peer::Stopped, Peer::KilledUnreaped, Peer::KilledReaped, Peer::Exited}) {
        for (const Cell& cell : cells) {
            SCOPED_TRACE(std::string(name(state)) + " other process, waiting: " + cell.operation);
            quon::testing::TempDir dir;
            const Pair pair = startPair(cell, dir.path());
            ASSERT_FALSE(::testing::Test::HasFailure());
            ASSERT_TRUE(bringInto(state, pair.other, dir.path()));
            const auto [code, took] = answer(pair.waiter, dir.path(), cell.limit);
            EXPECT_EQ(code, state == Peer::Stopped ? cell.whileStopped : 0);
            EXPECT_LE(took, cell.limit) << "answered after "
                                        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
            endOther(state, pair.other);
        }
    }
    quonSimWriteDelay(0, 0, 0);
}

// A synchronous stop beside a writer stopped in the middle of a frame
// answers -2120 once ZU_STOP_TIMEOUT has passed, not before and not much
// later; the run is ended all the same, and the writer, going on, drops its
// frame: the run delivers no picture.
TEST(PeerLiveness, ZuStopTimeoutBoundsAStopBesideAStoppedWriterThatThenDropsItsFrame)
{
    const Cell stop{"stop", false, -2120, 0s};
    for (uint32_t seconds : {0u, 2u}) {
        SCOPED_TRACE("ZU_STOP_TIMEOUT " + std::to_string(seconds));
        quon::testing::TempDir dir;
        const Pair pair = startPair(stop, dir.path(), {std::to_string(seconds)});
        ASSERT_FALSE(::testing::Test::HasFailure());
        ASSERT_TRUE(bringInto(Peer::Stopped, pair.other, dir.path()));
        const std::chrono::milliseconds limit = std::chrono::seconds(seconds) + 500ms;
        const auto [code, took] = answer(pair.waiter, dir.path(), limit);
        EXPECT_EQ(code, -2120);
        EXPECT_GE(took, std::chrono::seconds(seconds));
        EXPECT_LE(took, limit);

        ::kill(pair.other, SIGCONT);
        const auto deadline = Clock::now() + std::chrono::milliseconds(WriteDelayMs) + 5s;
        while (quonSimChannelWriter(0, 0) != 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(quonSimChannelWriter(0, 0), 0) << "the writer never finished its frame";
        EXPECT_EQ(quonSimChannelPictures(0, 0), 0u) << "a frame of the stopped run was delivered";
        endOther(Peer::Stopped, pair.other);
    }
    quonSimWriteDelay(0, 0, 0);
}
