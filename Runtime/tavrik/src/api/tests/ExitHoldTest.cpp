// A process keeps its board until nothing of it can use the board any more:
// an application whose atexit handler, registered before its first library
// call, still acquires on board 0 keeps the board locked for other processes
// while that handler runs (another process's opening, which loads the
// design, is refused with -27), and so does one whose runtime folder is
// removed while it acquires. Once the process has ended the board opens
// again, and neither /dev/shm nor the runtime folder keeps anything of it
// but the folder of the pipes, also after a start-up that failed or an end
// with objects still open.
#include "ChildProcess.h"
#include "EndlessAcquisition.h"
#include "InterProcessLock.h"
#include "OwnRuntimeFolder.h"
#include "RuntimeDir.h"
#include "TempDir.h"

#include <tavrik5.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quon::testing::waitForFile;

namespace {

// How the application at its end holds board 0.
enum class Holding {
    FreedInHandler,        // opened in main, stopped and freed by the handler
    LeftOpen,              // opened in main, left acquiring
    OpenedByJoinedWorker,  // opened by a worker once main has returned; the handler joins it
};

fs::path folder;
Holding holding;
Zu_Struct_s* grabber = nullptr;
dma_mem* memory = nullptr;
std::thread worker;
std::atomic<bool> mainReturned{false};

void touch(const fs::path& path, const std::string& text = "x") { std::ofstream(path) << text; }

// Each process of a row works in the row's runtime folder.
void useRowFolder(const fs::path& row)
{
    folder = row;
    ::setenv("QUON_RUNTIME_DIR", (row / "runtime").c_str(), 1);
}

// An opening with flags 0 loads the design, which a run of another process's
// grabber refuses.
Zu_Struct_s* openBoard(uint32_t flags)
{
    const fs::path design = quon::testing::sdkDir() / "Hardware Applets" / "TB12-QL-1A" / "Zarnex_A1.hap";
    return Zu_InitEx(design.c_str(), 0, flags);
}

// Opens board 0 and acquires on channel 0 without end; true once a picture came.
bool acquire()
{
    grabber = openBoard(0);
    return quon::testing::acquireWithoutEnd(grabber, memory);
}

// Whether new pictures still come on the application's channel.
bool stillAcquiring()
{
    const int32_t seen = Zu_getLastPicNumberEx(grabber, 0, memory);
    return Zu_getLastPicNumberBlockingEx(grabber, seen + 1, 0, 10, memory) > seen;
}

// The application's own end: it still has the board while the test tries
// it from another process.
void applicationEnd()
{
    mainReturned = true;
    bool acquiring = false;
    if (worker.joinable())
        worker.join();
    if (grabber && memory)
        acquiring = stillAcquiring();
    touch(folder / (acquiring ? "in-handler" : "not-acquiring"));
    waitForFile(folder / "tried", 60s);
    if (holding == Holding::FreedInHandler) {
        Zu_stopAcquireEx(grabber, 0, memory, 0);
        Zu_FreeMemEx(grabber, memory);
        Zu_FreeGrabber(grabber);
        Zu_FreeLibraries();
    }
}

// The other process's attempt: writes what opening board 0 gave.
int tryBoard(const std::string& result)
{
    Zu_InitLibraries(nullptr);
    Zu_Struct_s* other = openBoard(0);
    touch(folder / result, std::to_string(other ? 0 : getLastErrorNumber()));
    if (other)
        Zu_FreeGrabber(other);
    Zu_FreeLibraries();
    return 0;
}

int readNumber(const fs::path& path)
{
    int n = 1;
    std::ifstream(path) >> n;
    return n;
}

// What a runtime folder keeps: its files and folders but the folder of the
// pipes (kept for the next server), and its files in /dev/shm.
std::vector<std::string> leftBehind(const fs::path& runtime)
{
    std::vector<std::string> left;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(runtime, error))
        if (entry.path() != runtime / "pipe")
            left.push_back(entry.path().string());
    for (const std::string& name : quon::testing::sharedFilesOf(runtime))
        left.push_back(name);
    return left;
}

}  // namespace

// args: row folder, holding. The atexit handler comes before any library call.
QUON_TEST_CHILD(holdBoardAtExit)
{
    std::atexit(applicationEnd);
    useRowFolder(args[0]);
    holding = static_cast<Holding>(std::stoi(args[1]));
    if (Zu_InitLibraries(nullptr) != 0)
        return 10;
    if (holding == Holding::OpenedByJoinedWorker) {
        worker = std::thread([] {
            while (!mainReturned)
                std::this_thread::sleep_for(1ms);
            acquire();
        });
    } else if (!acquire()) {
        return 11;
    }
    return 0;
}

// args: row folder, name of the result file.
QUON_TEST_CHILD(tryBoardZero)
{
    useRowFolder(args[0]);
    return tryBoard(args[1]);
}

TEST(ExitHold, TheBoardStaysLockedWhileTheApplicationsExitHandlersHoldIt)
{
    struct Row {
        const char* title;
        Holding holding;
    };
    const Row rows[] = {
        {"opened in main, freed by the handler", Holding::FreedInHandler},
        {"opened in main, left open", Holding::LeftOpen},
        {"opened by a worker that the handler joins", Holding::OpenedByJoinedWorker},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        quon::testing::TempDir dir;
        const fs::path runtime = quon::testing::ownRuntimeFolder(dir);

        const pid_t holder = quon::testing::spawnChild(
            "holdBoardAtExit", {dir.str(), std::to_string(static_cast<int>(row.holding))});
        ASSERT_TRUE(waitForFile(dir.path() / "in-handler", 60s))
            << (fs::exists(dir.path() / "not-acquiring") ? "no acquisition ran" : "no exit handler ran");
        const pid_t during = quon::testing::spawnChild("tryBoardZero", {dir.str(), "during"});
        EXPECT_EQ(quon::testing::waitChild(during, 60s), 0);
        EXPECT_EQ(readNumber(dir.path() / "during"), -27) << "another process took the board of a running handler";
        touch(dir.path() / "tried");
        EXPECT_EQ(quon::testing::waitChild(holder, 60s), 0);

        const pid_t after = quon::testing::spawnChild("tryBoardZero", {dir.str(), "after"});
        EXPECT_EQ(quon::testing::waitChild(after, 60s), 0);
        EXPECT_EQ(readNumber(dir.path() / "after"), 0);
        EXPECT_EQ(leftBehind(runtime), std::vector<std::string>{});
    }
}

// args: row folder. Acquires on board 0, says "acquiring"; once "tried"
// appears says whether pictures still come ("went-on" or "stalled"), then
// stops, frees everything and ends.
QUON_TEST_CHILD(acquireWhileFolderGoes)
{
    useRowFolder(args[0]);
    if (Zu_InitLibraries(nullptr) != 0 || !acquire())
        return 10;
    touch(folder / "acquiring");
    if (!waitForFile(folder / "tried", 60s))
        return 11;
    touch(folder / (stillAcquiring() ? "went-on" : "stalled"));
    Zu_stopAcquireEx(grabber, 0, memory, 0);
    Zu_FreeMemEx(grabber, memory);
    Zu_FreeGrabber(grabber);
    Zu_FreeLibraries();
    return 0;
}

// Whatever happens to the runtime folder (rm -rf, a cleaner of /tmp, the end
// of a login session), the board stays the acquiring process's: another
// process is refused as it is without the removal, the first goes on, and
// the board goes to the next process only once the first has ended.
TEST(ExitHold, ARemovedRuntimeFolderHandsTheBoardToNobody)
{
    for (bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "the folder removed" : "the folder kept");
        quon::testing::TempDir dir;
        const fs::path runtime = quon::testing::ownRuntimeFolder(dir);

        const pid_t first = quon::testing::spawnChild("acquireWhileFolderGoes", {dir.str()});
        ASSERT_TRUE(waitForFile(dir.path() / "acquiring", 60s));
        if (removed)
            fs::remove_all(runtime);
        const pid_t second = quon::testing::spawnChild("tryBoardZero", {dir.str(), "during"});
        EXPECT_EQ(quon::testing::waitChild(second, 60s), 0);
        EXPECT_EQ(readNumber(dir.path() / "during"), -27) << "another process took the acquiring process's board";
        touch(dir.path() / "tried");
        EXPECT_EQ(quon::testing::waitChild(first, 60s), 0);
        EXPECT_TRUE(fs::exists(dir.path() / "went-on")) << "the first process lost its acquisition";

        const pid_t next = quon::testing::spawnChild("tryBoardZero", {dir.str(), "after"});
        EXPECT_EQ(quon::testing::waitChild(next, 60s), 0);
        EXPECT_EQ(readNumber(dir.path() / "after"), 0);
        EXPECT_EQ(leftBehind(runtime), std::vector<std::string>{});
    }
}

namespace {

// How a process ends without giving back what it opened: a start-up that
// failed, or objects still open when main returns.
enum class Ending { LoneSlave, NumberedSequentialSlave, AbortedWait, GrabberOpen, ProcessLockTaken };

constexpr uint32_t numberedSequentialSlave = ZU_INIT_SLAVE | ZU_INIT_SEQUENTIAL | ZU_INIT_SLAVE_NUMBER(3);

// The code the ending's last call returned.
int32_t endWithoutGivingBack(Ending ending)
{
    switch (ending) {
    case Ending::LoneSlave:
        return Zu_InitLibrariesEx(nullptr, ZU_INIT_SLAVE, "lone", 300);
    case Ending::NumberedSequentialSlave:
        return Zu_InitLibrariesEx(nullptr, numberedSequentialSlave, "numbered", 300);
    case Ending::AbortedWait: {
        // Aborted once the slave waits in its slot (slots 1 and 2 stay free).
        std::thread aborter([] {
            waitForFile(quon::templates::platform::lockFilePath("quon_tavrik_mssync_aborted_slave3"), 60s);
            Zu_AbortInitLibraries();
        });
        const int32_t r = Zu_InitLibrariesEx(nullptr, numberedSequentialSlave, "aborted", 0xFFFFFFFFu);
        aborter.join();
        return r;
    }
    case Ending::GrabberOpen:
        if (Zu_InitLibraries(nullptr) != 0)
            return -1;
        grabber = openBoard(0);
        return grabber ? 0 : getLastErrorNumber();
    case Ending::ProcessLockTaken: {
        // Never destroyed, as a singleton's would be.
        static auto* lock = new quon::templates::platform::InterProcessLock(
            "quon_test_left_taken", true, quon::templates::platform::InterProcessLock::Holder::Process);
        return lock->tryLock(0) ? 0 : -1;
    }
    }
    return -1;
}

}  // namespace

// args: row folder, ending. Writes the code to "<row>/code" and returns from main.
QUON_TEST_CHILD(endWithObjectsLeft)
{
    useRowFolder(args[0]);
    const int32_t code = endWithoutGivingBack(static_cast<Ending>(std::stoi(args[1])));
    touch(folder / "code", std::to_string(code));
    return 0;
}

TEST(ExitHold, FailedStartUpsAndObjectsLeftOpenLeaveOnlyThePipeFolder)
{
    struct Row {
        const char* title;
        Ending ending;
        int32_t code;
    };
    const Row rows[] = {
        {"a slave alone, timed out", Ending::LoneSlave, -2120},
        {"a sequential slave with a number, timed out", Ending::NumberedSequentialSlave, -2120},
        {"a slave whose wait was aborted", Ending::AbortedWait, -2091},
        {"a grabber left open", Ending::GrabberOpen, 0},
        {"a process lock left taken", Ending::ProcessLockTaken, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        quon::testing::TempDir dir;
        const fs::path runtime = quon::testing::ownRuntimeFolder(dir);
        const pid_t child =
            quon::testing::spawnChild("endWithObjectsLeft", {dir.str(), std::to_string(static_cast<int>(row.ending))});
        EXPECT_EQ(quon::testing::waitChild(child, 60s), 0);
        EXPECT_EQ(readNumber(dir.path() / "code"), row.code);
        EXPECT_EQ(leftBehind(runtime), std::vector<std::string>{});
    }
}
