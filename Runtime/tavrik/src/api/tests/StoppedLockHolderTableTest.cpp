// Every export that takes a lock shared with other processes, beside a
// process stopped right after it took each such lock (the lock primitive's
// test hook, QUON_TEST_STOP_AFTER_LOCK), also with that process in another
// PID namespace: each call answers within its bound, 0 or -27 (never an
// internal error), a -27 with one error record naming the holder, and the calling
// process lives on.
#include "ChildProcess.h"
#include "DiskFailures.h"
#include "OpenGrabber.h"
#include "OwnRuntimeFolder.h"
#include "RecordFile.h"
#include "LockHolderChild.h"
#include "StoppedChild.h"
#include "TempDir.h"

#include <tavrik5.h>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quon::testing::waitForFile;
using quon::testing::waitUntil;
using Clock = std::chrono::steady_clock;
using quon::testing::Held;
using quon::testing::heldLocks;
using quon::testing::insideBoardLibrary;

namespace {

constexpr int cannotShow = 70;
constexpr uint32_t BesideFlags = 0x1;
constexpr int32_t WidthParameter = 100;  // ZU_WIDTH of Zarnex_A1
constexpr size_t FrameBytes = size_t{1} << 16;

Zu_Struct_s* openBoardZero(uint32_t flags)
{
    Zu_InitLibraries(nullptr);
    return Zu_InitEx("Zarnex_A1", 0, flags);
}

void touch(const fs::path& path, const std::string& text = "x") { std::ofstream(path) << text; }

}  // namespace

// args: test, folder, runtime folder, operation. The holder in a PID
// namespace of its own; its pid as this process sees it goes to "holder.pid".
QUON_TEST_CHILD(namespacedLockHolder)
{
    quon::testing::endWithParent(static_cast<pid_t>(std::stol(args[0])));
    const fs::path dir = args[1];
    ::setenv("QUON_RUNTIME_DIR", args[2].c_str(), 1);
    if (::unshare(CLONE_NEWPID) != 0) {
        touch(dir / "cannot-show", std::string("no pid namespace: unshare: ") + std::strerror(errno));
        return cannotShow;
    }
    // The namespace's first process ignores a stop it sends itself: the
    // holder is its child.
    const pid_t first = ::fork();
    if (first == 0) {
        const pid_t holder = ::fork();
        if (holder == 0)
            ::_exit(quon::testing::lockHolderWork(dir, args[3]));
        int status = 0;
        ::waitpid(holder, &status, 0);
        ::_exit(0);
    }
    // The holder's id as this process sees it.
    pid_t holder = 0;
    for (int attempt = 0; attempt < 2000 && holder <= 0; ++attempt) {
        std::ifstream children("/proc/" + std::to_string(first) + "/task/" + std::to_string(first) + "/children");
        if (!(children >> holder))
            std::this_thread::sleep_for(5ms);
    }
    touch(dir / "holder.pid", std::to_string(holder));
    int status = 0;
    ::waitpid(first, &status, 0);
    ::_exit(0);
}

int waiterWork(const std::vector<std::string>& args);

// args: test, folder, runtime folder, operation. Prepares, says
// "waiter.ready", and on "go" makes the call: "result" gets its code and
// milliseconds; its error records go to "records.log".
QUON_TEST_CHILD(lockWaiter)
{
    quon::testing::endWithParent(static_cast<pid_t>(std::stol(args[0])));
    return waiterWork(args);
}

// The same in a PID namespace of its own.
QUON_TEST_CHILD(namespacedLockWaiter)
{
    quon::testing::endWithParent(static_cast<pid_t>(std::stol(args[0])));
    if (::unshare(CLONE_NEWPID) != 0) {
        touch(fs::path(args[1]) / "cannot-show", std::string("no pid namespace: unshare: ") + std::strerror(errno));
        return cannotShow;
    }
    const pid_t first = ::fork();
    if (first == 0) {
        // With a /proc of its own where it may (root), as `unshare -pf
        // --mount-proc` gives: some kernels then leave an outside holder's
        // lines out of /proc/locks altogether.
        if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            (void)::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
        ::_exit(waiterWork(args));
    }
    int status = 0;
    ::waitpid(first, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

int waiterWork(const std::vector<std::string>& args)
{
    const fs::path dir = args[1];
    const std::string operation = args[3];
    ::setenv("QUON_RUNTIME_DIR", args[2].c_str(), 1);
    quon::testing::recordTo(dir / "records.log", 5);
    // The parameter's grabber loads the design (flags 0): its parameters
    // reach the board's state.
    const bool withoutGrabber = operation == "open" || operation == "iterator";
    Zu_Struct_s* prepared = nullptr;
    if (operation == "events") {
        Zu_InitLibraries(nullptr);
        prepared = Zu_InitEx(quon::testing::testDesignArgument(quon::testing::TestDesign::QuadDmaEvents).c_str(), 0, 0);
    } else if (!withoutGrabber) {
        prepared = openBoardZero(operation == "setparam" ? 0 : BesideFlags);
    }
    if (!withoutGrabber && !prepared)
        return 2;
    touch(dir / "waiter.ready");
    if (!waitForFile(dir / "go", 60s))
        return 3;
    auto begin = Clock::now();
    int32_t code = 0;
    long startupMs = 0;
    if (operation == "open") {
        // Two calls, each bounded: the start-up, then the opening.
        code = Zu_InitLibraries(nullptr);
        startupMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
        begin = Clock::now();
        Zu_Struct_s* fg = code == 0 ? openBoardZero(0) : nullptr;
        code = code != 0 ? code : fg ? 0 : getLastErrorNumber();
        if (fg)
            Zu_FreeGrabber(fg);
    } else if (operation == "iterator") {
        code = Zu_InitLibraries(nullptr);
        AppletIterator* iterator = nullptr;
        const int32_t count = code == 0 ? Zu_getAppletIterator(0, 1, &iterator, 0) : code;
        code = count < 0 ? count : 0;
        if (iterator)
            Zu_freeAppletIterator(iterator);
    } else if (operation == "events") {
        // Its two payload-free events, on one queue.
        code = Zu_activateEvents(prepared, 0x3, 1);
    } else if (operation == "alloc") {
        dma_mem* memory = Zu_AllocMemEx(prepared, 2 * FrameBytes, 2);
        code = memory ? 0 : Zu_getLastErrorNumber(prepared);
        if (memory)
            Zu_FreeMemEx(prepared, memory);
    } else {
        uint32_t width = 1024;
        code = Zu_setParameterWithType(prepared, WidthParameter, &width, 0, ZU_PARAM_TYPE_UINT32_T);
    }
    const long ms =
        std::max<long>(startupMs, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count());
    touch(dir / "result", std::to_string(code) + " " + std::to_string(ms));
    // Lives on: its own threads and handles end as usual.
    ::_exit(0);
}

namespace {

const char* const waiterCalls[] = {"open", "alloc", "setparam", "iterator", "events"};

struct Answer {
    int32_t code = 1;
    long ms = -1;
    std::vector<std::string> errorRecords;  // of every library, level 5 and above
    std::string records;                    // the same, one a line
    bool skipped = false;
    std::string why;
};

// Where the two processes run.
enum class Where { OneNamespace, HolderInside, WaiterInside };

// One cell: the waiter prepares (in one namespace), the holder takes the
// lock and stops, the waiter calls. With the two in different namespaces
// the holder goes first: the board is then opened on its side.
Answer runCell(const Held& held, const char* call, Where where)
{
    quon::testing::TempDir dir;
    const fs::path runtime = quon::testing::ownRuntimeFolder(dir);
    const std::string test = std::to_string(::getpid());
    const std::string op = call;
    Answer answer;
    auto skipped = [&] {
        answer.skipped = true;
        answer.why = quon::testing::textOf(dir.path() / "cannot-show");
        return answer;
    };
    pid_t waiter = -1;
    auto startWaiter = [&] {
        waiter = quon::testing::spawnChild(where == Where::WaiterInside ? "namespacedLockWaiter" : "lockWaiter",
                                           {test, dir.str(), runtime.string(), op});
        EXPECT_TRUE(waitUntil([&] {
            return fs::exists(dir.path() / "waiter.ready") || fs::exists(dir.path() / "cannot-show");
        }, 60s)) << "the waiter did not prepare";
    };
    if (where == Where::OneNamespace)
        startWaiter();
    quon::testing::StoppedChild holder(quon::testing::StoppedChild::AfterLock{held.lock},
                                       where == Where::HolderInside ? "namespacedLockHolder" : "lockHolder",
                                       {test, dir.str(), runtime.string(), held.operation});
    pid_t inside = 0;
    if (where == Where::HolderInside) {
        // The file is made before its id is written in it.
        if (!waitUntil([&] {
                return !quon::testing::textOf(dir.path() / "holder.pid").empty() ||
                       fs::exists(dir.path() / "cannot-show");
            }, 20s) ||
            fs::exists(dir.path() / "cannot-show"))
            return skipped();
        inside = static_cast<pid_t>(std::stol(quon::testing::textOf(dir.path() / "holder.pid")));
    }
    const bool stopped = holder.waitStopped(60s, inside);
    EXPECT_TRUE(stopped) << "the holder did not stop after taking " << held.lock;
    if (where != Where::OneNamespace && stopped)
        startWaiter();
    if (fs::exists(dir.path() / "cannot-show")) {
        quon::testing::waitChild(waiter, 10s);
        return skipped();
    }
    if (stopped && waiter > 0) {
        touch(dir.path() / "go");
        EXPECT_EQ(quon::testing::waitChild(waiter, 20s), 0) << "the waiting process did not live on";
        std::ifstream(dir.path() / "result") >> answer.code >> answer.ms;
        answer.errorRecords = quon::testing::recordsAtLeast(dir.path() / "records.log", 5);
        for (const std::string& record : answer.errorRecords)
            answer.records += record + "\n";
    } else if (waiter > 0) {
        ::kill(waiter, SIGKILL);
        quon::testing::waitChild(waiter, 10s);
    }
    answer.why = std::to_string(holder.holder());
    return answer;
}

// The text of a file another process writes: it may be seen made before
// its text is in it.
std::string textWhenWritten(const fs::path& path, std::chrono::milliseconds limit)
{
    std::string text;
    waitUntil([&] { return !(text = quon::testing::textOf(path)).empty(); }, limit);
    return text;
}

// A refusal names the holder by its id, or (where it cannot be looked at)
// says that it is of another PID namespace.
void expectBoundedAnswer(const Answer& a, bool otherNamespace, bool holderUnnamed = false)
{
    EXPECT_TRUE(a.code == 0 || a.code == -27) << "answer " << a.code << "; records:\n" << a.records;
    EXPECT_EQ(a.errorRecords.size(), a.code == 0 ? 0u : 1u) << "one failure, one error record; they were:\n"
                                                             << a.records;
    if (a.code == -27) {
        // About half a second of waiting at most (a stopped holder is seen
        // within a tenth; 0.1-0.8 s in all on an idle machine); the rest is
        // the call's own work (a start-up and an opening), which a loaded
        // machine makes seconds long.
        EXPECT_LT(a.ms, 3000) << "a refusal after " << a.ms << " ms";
        const bool named = a.records.find(a.why) != std::string::npos ||
                           (otherNamespace && a.records.find("another PID namespace") != std::string::npos) ||
                           (holderUnnamed && (a.records.find("errno 16") != std::string::npos ||
                                              a.records.find("held by a stopped process") != std::string::npos));
        EXPECT_EQ(std::count(a.records.begin(), a.records.end(), '\n'), 1) << "one record:\n" << a.records;
        EXPECT_TRUE(named) << "no record names the holder " << a.why << ":\n" << a.records;
    } else {
        EXPECT_LT(a.ms, 10000) << "answered after " << a.ms << " ms";
    }
}

}  // namespace

TEST(StoppedLockHolder, EveryCallBesideAStoppedHolderOfEachSharedLockAnswersWithinItsBound)
{
    for (const Held& held : heldLocks)
        for (const char* call : waiterCalls) {
            SCOPED_TRACE(std::string(held.lock) + " held, call: " + call);
            const Answer a = runCell(held, call, Where::OneNamespace);
            expectBoundedAnswer(a, false, insideBoardLibrary(held));
            std::printf("%s held, %s: %d after %ld ms\n", held.lock, call, a.code, a.ms);
        }
}

// A holder of another PID namespace: an opening beside it is refused as
// the board in use, naming the holder or its namespace, both ways round.
TEST(StoppedLockHolder, AnOpeningBesideAStoppedHolderOfAnotherPidNamespaceIsRefusedAsInUse)
{
    for (const Where where : {Where::WaiterInside, Where::HolderInside})
        for (const Held& held : heldLocks) {
            // The locks an opening takes.
            if (std::string(held.operation) == "iterator" || insideBoardLibrary(held))
                continue;
            const char* side = where == Where::WaiterInside ? "waiter" : "holder";
            SCOPED_TRACE(std::string(held.lock) + " held, the " + side + " in a PID namespace of its own");
            const Answer a = runCell(held, "open", where);
            if (a.skipped)
                GTEST_SKIP() << a.why;
            EXPECT_EQ(a.code, -27) << a.records;
            expectBoundedAnswer(a, true);
            std::printf("%s held, %s in another namespace, open: %d after %ld ms\n", held.lock, side, a.code, a.ms);
        }
}

// args: test, folder, runtime folder. Starts up beside a stopped holder of
// the start-up lock (which it misses), and once that holder is gone opens
// an applet that does not exist; lives on until "done".
QUON_TEST_CHILD(missedStartup)
{
    quon::testing::endWithParent(static_cast<pid_t>(std::stol(args[0])));
    const fs::path dir = args[1];
    ::setenv("QUON_RUNTIME_DIR", args[2].c_str(), 1);
    touch(dir / "started", std::to_string(Zu_InitLibraries(nullptr)));
    if (!waitForFile(dir / "holder.gone", 60s))
        return 3;
    const bool opened = Zu_InitEx("NoSuchApplet", 0, 0) != nullptr;
    touch(dir / "opened", std::to_string(opened ? 0 : getLastErrorNumber()));
    waitForFile(dir / "done", 120s);
    return 0;
}

// args: test, folder, runtime folder. A start-up and an opening after all that.
QUON_TEST_CHILD(laterStartup)
{
    quon::testing::endWithParent(static_cast<pid_t>(std::stol(args[0])));
    ::setenv("QUON_RUNTIME_DIR", args[2].c_str(), 1);
    Zu_Struct_s* fg = openBoardZero(0);
    touch(fs::path(args[1]) / "later", std::to_string(fg ? 0 : getLastErrorNumber()));
    if (fg)
        Zu_FreeGrabber(fg);
    Zu_FreeLibraries();
    return 0;
}

// A start-up that missed the start-up lock beside a stopped holder takes it
// at its first opening; that opening fails, and gives it back all the same:
// a later start-up and opening answer.
TEST(StoppedLockHolder, AFailedOpeningAfterAMissedStartUpGivesTheStartUpLockBack)
{
    quon::testing::TempDir dir;
    const fs::path runtime = quon::testing::ownRuntimeFolder(dir);
    const std::string test = std::to_string(::getpid());
    quon::testing::StoppedChild holder(quon::testing::StoppedChild::AfterLock{"quon_tavrik_init_lock"}, "lockHolder",
                                       {test, dir.str(), runtime.string(), "startup"});
    ASSERT_TRUE(holder.waitStopped(30s));
    const pid_t missed = quon::testing::spawnChild("missedStartup", {test, dir.str(), runtime.string()});
    EXPECT_EQ(textWhenWritten(dir.path() / "started", 20s), "0");
    holder.kill();
    touch(dir.path() / "holder.gone");
    EXPECT_EQ(textWhenWritten(dir.path() / "opened", 20s), "-2076");
    const auto begin = Clock::now();
    const pid_t later = quon::testing::spawnChild("laterStartup", {test, dir.str(), runtime.string()});
    EXPECT_EQ(quon::testing::waitChild(later, 10s), 0) << "the later start-up and opening did not answer";
    EXPECT_EQ(quon::testing::textOf(dir.path() / "later"), "0");
    EXPECT_LT(Clock::now() - begin, 10s);
    touch(dir.path() / "done");
    EXPECT_EQ(quon::testing::waitChild(missed, 20s), 0);
}
