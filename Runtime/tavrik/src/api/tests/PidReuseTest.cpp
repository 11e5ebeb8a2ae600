// A process that the kernel gives a dead acquirer's id is not taken for it.
// In a pid namespace of the test's own: K keeps board 0 open (flags 0x1), A
// acquires on board 0 and is killed and reaped, and an unrelated program B on
// board 2 is given A's id (the namespace's ns_last_pid). A new opening of
// board 0 then takes the board, as it does once A has died without B. Needs
// the right to make a pid namespace (root); skipped with the reason where the
// machine does not give it.
#include "CapturedRecords.h"
#include "ChildProcess.h"
#include "DiskFailures.h"
#include "EndlessAcquisition.h"
#include "OwnRuntimeFolder.h"

#include <tavrik5.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quon::testing::waitForFile;

namespace {

// How the namespace's first process ends when the machine cannot show the
// reuse (the parent then skips with the reason it wrote).
constexpr int cannotShow = 70;

// The process's one opening, with the design of the board's folder.
Zu_Struct_s* openBoard(const char* folder, const char* design, int32_t board, uint32_t flags)
{
    Zu_InitLibraries(nullptr);
    return Zu_InitEx((quon::testing::sdkDir() / "Hardware Applets" / folder / design).c_str(), board, flags);
}

Zu_Struct_s* openBoardZero(uint32_t flags) { return openBoard("TB12-QL-1A", "Zarnex_A1.hap", 0, flags); }

void touch(const fs::path& path, const std::string& text = "x") { std::ofstream(path) << text; }

// Keeps an opened grabber (0 when there is one) until the row is done.
int holdUntilDone(const fs::path& dir, Zu_Struct_s* grabber, const char* ready)
{
    if (!grabber)
        return 20;
    touch(dir / ready);
    waitForFile(dir / "done", 120s);
    Zu_FreeGrabber(grabber);
    Zu_FreeLibraries();
    return 0;
}

// A process of the namespace that ends when its first process does.
pid_t spawnInNamespace(const std::string& name, const fs::path& dir)
{
    return quon::testing::spawnChild(name, {dir.string()});
}

bool killAndReap(pid_t pid)
{
    ::kill(pid, SIGKILL);
    return ::waitpid(pid, nullptr, 0) == pid;
}

// Hands out `pid` to the next process made in this namespace.
bool nextPidIs(pid_t pid)
{
    std::ofstream last("/proc/sys/kernel/ns_last_pid");
    last << pid - 1;
    last.flush();
    return static_cast<bool>(last);
}

// The namespace's first process: K, A, B given A's id, then the opening.
int runInNamespace(const fs::path& dir)
{
    const fs::path why = dir / "cannot-show";
    const pid_t keeper = spawnInNamespace("pidReuseKeeper", dir);
    if (!waitForFile(dir / "keeper-ready", 60s))
        return 11;
    const pid_t acquirer = spawnInNamespace("pidReuseAcquirer", dir);
    if (!waitForFile(dir / "acquirer-ready", 60s))
        return 12;
    if (!killAndReap(acquirer))
        return 13;
    // The library threads of K may take the id first: try again.
    pid_t other = -1;
    for (int attempt = 0; attempt < 50 && other != acquirer; ++attempt) {
        if (other > 0)
            killAndReap(other);
        if (!nextPidIs(acquirer)) {
            touch(why, std::string("ns_last_pid cannot be written: ") + std::strerror(errno));
            return cannotShow;
        }
        other = spawnInNamespace("pidReuseOther", dir);
    }
    if (other != acquirer) {
        touch(why, "the dead acquirer's id was not handed out again in 50 tries");
        return cannotShow;
    }
    if (!waitForFile(dir / "other-ready", 60s))
        return 14;
    const pid_t opener = spawnInNamespace("pidReuseOpener", dir);
    const int opened = quon::testing::waitChild(opener, 60s);
    touch(dir / "done");
    const int kept = quon::testing::waitChild(keeper, 60s);
    const int others = quon::testing::waitChild(other, 60s);
    return opened != 0 ? 15 : kept != 0 ? 16 : others != 0 ? 17 : 0;
}

}  // namespace

// args: folder, runtime folder. Makes a pid namespace and runs the row's
// processes in it.
QUON_TEST_CHILD(pidReuseNamespace)
{
    const fs::path dir = args[0];
    ::setenv("QUON_RUNTIME_DIR", args[1].c_str(), 1);
    if (::unshare(CLONE_NEWPID) != 0) {
        touch(dir / "cannot-show", std::string("no pid namespace: unshare: ") + std::strerror(errno));
        return cannotShow;
    }
    const pid_t first = ::fork();
    if (first == 0)
        ::_exit(runInNamespace(dir));
    int status = 0;
    if (::waitpid(first, &status, 0) != first)
        ::_exit(1);
    // Without the end's checks: this process can make no more processes (its
    // namespace has ended), and the leak checker needs one.
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// K: keeps board 0 open without taking part in sharing.
QUON_TEST_CHILD(pidReuseKeeper) { return holdUntilDone(args[0], openBoardZero(0x1), "keeper-ready"); }

// A: acquires on board 0 until it is killed.
QUON_TEST_CHILD(pidReuseAcquirer)
{
    const fs::path dir = args[0];
    dma_mem* memory = nullptr;
    if (!quon::testing::acquireWithoutEnd(openBoardZero(0), memory))
        return 21;
    touch(dir / "acquirer-ready");
    for (;;)
        ::pause();
}

// B: an unrelated program on board 2.
QUON_TEST_CHILD(pidReuseOther)
{
    return holdUntilDone(args[0], openBoard("MX-CXP-4", "Acq_MarinXGray.hap", 2, 0x1), "other-ready");
}

// The new opening of board 0: writes its code and record.
QUON_TEST_CHILD(pidReuseOpener)
{
    const fs::path dir = args[0];
    Zu_Struct_s* grabber = openBoardZero(0);
    const char* text = grabber ? "" : Zu_getLastErrorDescription(nullptr);
    touch(dir / "opened", std::to_string(grabber ? 0 : getLastErrorNumber()) + " " + (text ? text : ""));
    if (grabber)
        Zu_FreeGrabber(grabber);
    Zu_FreeLibraries();
    return 0;
}

// args: folder, runtime folder. K keeps board 0 open here; then, in a pid
// namespace of its own, an opening of board 0 writes its code, and its
// failure records go to "records".
QUON_TEST_CHILD(otherNamespaceOpener)
{
    const fs::path dir = args[0];
    ::setenv("QUON_RUNTIME_DIR", args[1].c_str(), 1);
    const pid_t keeper = spawnInNamespace("pidReuseKeeper", dir);
    if (!waitForFile(dir / "keeper-ready", 60s))
        return 11;
    if (::unshare(CLONE_NEWPID) != 0) {
        touch(dir / "cannot-show", std::string("no pid namespace: unshare: ") + std::strerror(errno));
        touch(dir / "done");
        quon::testing::waitChild(keeper, 60s);
        return cannotShow;
    }
    const pid_t first = ::fork();
    if (first == 0) {
        ::setenv("QUON_LOG", "quon.tavrik.lib=5", 1);
        LoggingDispatcherTest_StartCapture();
        Zu_Struct_s* grabber = openBoardZero(0);
        touch(dir / "opened", std::to_string(grabber ? 0 : getLastErrorNumber()));
        std::string records;
        for (const std::string& record : quon::testing::capturedLibraryFailures())
            records += quon::testing::messageOf(record) + "\n";
        touch(dir / "records", records);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(first, &status, 0);
    touch(dir / "done");
    const int kept = quon::testing::waitChild(keeper, 60s);
    ::_exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 && kept == 0 ? 0 : 13);
}

// A board that processes of another pid namespace use is a board in use:
// -27, and the opening's record names the namespace.
TEST(PidReuse, ABoardUsedFromAnotherPidNamespaceIsRefusedAsInUseNamingTheNamespace)
{
    quon::testing::TempDir dir;
    const fs::path runtime = quon::testing::ownRuntimeFolder(dir);
    const pid_t child = quon::testing::spawnChild("otherNamespaceOpener", {dir.str(), runtime.string()});
    const int status = quon::testing::waitChild(child, 180s);
    if (status == cannotShow)
        GTEST_SKIP() << quon::testing::textOf(dir.path() / "cannot-show");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(quon::testing::textOf(dir.path() / "opened"), "-27");
    const std::string records = quon::testing::textOf(dir.path() / "records");
    EXPECT_NE(records.find("is in use by processes of another PID namespace than this process's (pid:["),
              std::string::npos)
        << records;
    EXPECT_EQ(records.find("Invalid board index"), std::string::npos) << records;
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 1) << "one failure, one record:\n" << records;
}

TEST(PidReuse, AProcessGivenADeadAcquirersIdDoesNotHoldTheBoard)
{
    quon::testing::TempDir dir;
    const fs::path runtime = quon::testing::ownRuntimeFolder(dir);
    const pid_t child = quon::testing::spawnChild("pidReuseNamespace", {dir.str(), runtime.string()});
    const int status = quon::testing::waitChild(child, 180s);
    if (status == cannotShow)
        GTEST_SKIP() << quon::testing::textOf(dir.path() / "cannot-show");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(quon::testing::textOf(dir.path() / "opened").substr(0, 2), "0 ")
        << "the opening after the acquirer died: " << quon::testing::textOf(dir.path() / "opened");
    EXPECT_EQ(quon::testing::sharedFilesOf(runtime), std::vector<std::string>{});
}
