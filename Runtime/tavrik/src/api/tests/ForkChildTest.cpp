// A fork child of a process that acquires on board 0 cannot take the board
// from its parent: whether it only exits, ends the libraries' use, or stops,
// frees and releases the grabber and memory it inherited, the calls on the
// inherited handles answer -2001 and the parent goes on acquiring with the
// board still its own (another process's opening is refused) and its pipe
// still served. And a fork child of a process that used board 0 and let it go
// takes the board as a process of its own: it gets its frames, and holds the
// board against others after its parent has ended.
#include "ChildProcess.h"
#include "EndlessAcquisition.h"
#include "TempDir.h"

#include <tavrik5.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// What the fork child does with what it inherited before it exits.
enum class ChildDoes {
    OnlyExits,
    FreesTheLibraries,
    FreesTheGrabber,  // stops the channel, frees the memory and the grabber
};

constexpr int32_t kNotInitialized = -2001;

bool isForkChild = false;

// An opening with flags 0 loads the design, which a run of another process's
// grabber refuses.
Zu_Struct_s* openBoard()
{
    const fs::path design = quon::testing::sdkDir() / "Hardware Applets" / "TB12-QL-1A" / "Zarnex_A1.hap";
    return Zu_InitEx(design.c_str(), 0, 0);
}

// The fork child's work; its exit status counts the calls that did not
// answer as they must.
[[noreturn]] void inForkChild(ChildDoes does, Zu_Struct_s* grabber, dma_mem* memory)
{
    isForkChild = true;
    int wrong = 0;
    switch (does) {
    case ChildDoes::OnlyExits:
        break;
    case ChildDoes::FreesTheLibraries:
        Zu_FreeLibraries();
        break;
    case ChildDoes::FreesTheGrabber:
        wrong += Zu_stopAcquireEx(grabber, 0, memory, 0) != kNotInitialized;
        wrong += Zu_FreeMemEx(grabber, memory) != kNotInitialized;
        wrong += Zu_FreeGrabber(grabber) != kNotInitialized;
        wrong += Zu_getLastErrorNumber(nullptr) != kNotInitialized;
        break;
    }
    std::exit(wrong);
}

int exitStatusOf(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int readNumber(const fs::path& path)
{
    int n = 1;
    std::ifstream(path) >> n;
    return n;
}

// The row's runtime folder and the installed boards; the master serves its
// pipe whatever the user has set.
void useRow(const fs::path& row)
{
    ::unsetenv("QUON_PARAM_SYNC_SERVER_ADDRESS");
    ::setenv("QUON_RUNTIME_DIR", (row / "runtime").c_str(), 1);
    ::setenv("QUON_SIM_CONFIG", (quon::testing::sdkDir() / "etc" / "quon-sim.json").c_str(), 1);
}

// The row's runtime folder, its owner's only.
void makeRuntimeFolder(const fs::path& row)
{
    ASSERT_TRUE(fs::create_directories(row / "runtime"));
    fs::permissions(row / "runtime", fs::perms::owner_all);
}

}  // namespace

// LeakSanitizer asks this before its check at exit. A fork child's copy of
// the heap holds blocks that only its parent's other threads point to.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return isForkChild ? 1 : 0; }

// args: row folder, what the fork child does. 0, or the step that failed.
QUON_TEST_CHILD(acquireAndFork)
{
    const fs::path row = args[0];
    useRow(row);
    Zu_Struct_s* grabber = openBoard();
    dma_mem* memory = nullptr;
    if (!quon::testing::acquireWithoutEnd(grabber, memory))
        return 11;

    const pid_t child = ::fork();
    if (child == 0)
        inForkChild(static_cast<ChildDoes>(std::stoi(args[1])), grabber, memory);
    if (exitStatusOf(child) != 0)
        return 12;
    if (fs::is_empty(row / "runtime" / "pipe"))
        return 16;  // the child took the socket of the parent's pipe server

    // The parent's acquisition goes on, and the board is still its own.
    const int32_t seen = Zu_getLastPicNumberEx(grabber, 0, memory);
    if (Zu_getLastPicNumberBlockingEx(grabber, seen + 1, 0, 10, memory) <= seen)
        return 13;
    const pid_t other = quon::testing::spawnChild("tryBoardZero", {row.string()});
    if (quon::testing::waitChild(other, 60s) != 0 || readNumber(row / "other") != -27)
        return 14;

    if (Zu_stopAcquireEx(grabber, 0, memory, 0) != 0 || Zu_FreeMemEx(grabber, memory) != 0 ||
        Zu_FreeGrabber(grabber) != 0)
        return 15;
    return 0;
}

// args: row folder. Writes what opening board 0 gave.
QUON_TEST_CHILD(tryBoardZero)
{
    const fs::path row = args[0];
    useRow(row);
    Zu_Struct_s* other = openBoard();
    std::ofstream(row / "other") << (other ? 0 : getLastErrorNumber());
    if (other)
        Zu_FreeGrabber(other);
    return 0;
}

TEST(ForkChild, LeavesItsParentsAcquisitionAndBoardAsTheyWere)
{
    struct Row {
        const char* title;
        ChildDoes does;
    };
    const Row rows[] = {
        {"the child only exits", ChildDoes::OnlyExits},
        {"the child frees the libraries", ChildDoes::FreesTheLibraries},
        {"the child stops and frees the inherited grabber", ChildDoes::FreesTheGrabber},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        quon::testing::TempDir dir;
        makeRuntimeFolder(dir.path());
        ASSERT_FALSE(HasFatalFailure());
        const pid_t parent =
            quon::testing::spawnChild("acquireAndFork", {dir.str(), std::to_string(static_cast<int>(row.does))});
        EXPECT_EQ(quon::testing::waitChild(parent, 60s), 0);
    }
}

namespace {

// What the parent did with board 0 before it forked and let the board go.
enum class ParentUsed {
    LookedAtTheBoard,  // opened and freed a grabber; ended before the child opens
    Acquired,          // acquired, stopped and freed; waits for its child
};

// The fork child's part: opens board 0, acquires until its first frame, and
// (when its parent has ended) finds the board refused to another process.
// Writes 0 or the step that failed to <row>/child.
[[noreturn]] void takeBoardInForkChild(const fs::path& row, ParentUsed used, pid_t parent)
{
    isForkChild = true;
    int failed = 0;
    if (used == ParentUsed::LookedAtTheBoard)
        while (::getppid() == parent)
            ::usleep(1000);  // until the parent has ended (and given back what it held)
    Zu_Struct_s* grabber = openBoard();
    dma_mem* memory = nullptr;
    if (!quon::testing::acquireWithoutEnd(grabber, memory)) {
        failed = 21;
    } else if (used == ParentUsed::LookedAtTheBoard) {
        const pid_t other = quon::testing::spawnChild("tryBoardZero", {row.string()});
        if (quon::testing::waitChild(other, 60s) != 0 || readNumber(row / "other") != -27)
            failed = 22;
    }
    if (grabber && (Zu_stopAcquireEx(grabber, 0, memory, 0) != 0 || Zu_FreeMemEx(grabber, memory) != 0 ||
                    Zu_FreeGrabber(grabber) != 0) && failed == 0)
        failed = 23;
    std::ofstream(row / "child.part") << failed;
    fs::rename(row / "child.part", row / "child");
    std::exit(0);
}

}  // namespace

// args: row folder, what the parent does with board 0 before its fork.
QUON_TEST_CHILD(useBoardAndFork)
{
    const fs::path row = args[0];
    const auto used = static_cast<ParentUsed>(std::stoi(args[1]));
    useRow(row);
    Zu_Struct_s* grabber = openBoard();
    if (!grabber)
        return 11;
    if (used == ParentUsed::Acquired) {
        dma_mem* memory = nullptr;
        if (!quon::testing::acquireWithoutEnd(grabber, memory) || Zu_stopAcquireEx(grabber, 0, memory, 0) != 0 ||
            Zu_FreeMemEx(grabber, memory) != 0)
            return 12;
    }
    if (Zu_FreeGrabber(grabber) != 0)
        return 13;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return 14;
    if (child == 0)
        takeBoardInForkChild(row, used, parent);
    if (used == ParentUsed::Acquired && exitStatusOf(child) != 0)
        return 15;
    return 0;
}

TEST(ForkChild, TakesTheBoardAsAProcessOfItsOwnAfterItsParentLetItGo)
{
    struct Row {
        const char* title;
        ParentUsed used;
    };
    const Row rows[] = {
        {"the parent looked at board 0 and ended: the child holds the board against others",
         ParentUsed::LookedAtTheBoard},
        {"the parent acquired: the child gets its frames", ParentUsed::Acquired},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        quon::testing::TempDir dir;
        makeRuntimeFolder(dir.path());
        ASSERT_FALSE(HasFatalFailure());
        const pid_t parent =
            quon::testing::spawnChild("useBoardAndFork", {dir.str(), std::to_string(static_cast<int>(row.used))});
        EXPECT_EQ(quon::testing::waitChild(parent, 60s), 0);
        ASSERT_TRUE(quon::testing::waitForFile(dir.path() / "child", 60s)) << "the fork child did not finish";
        EXPECT_EQ(readNumber(dir.path() / "child"), 0) << "the step of the fork child that failed";
    }
}
