// Processes meet in a runtime folder, not in a way of writing its path: a
// master and slaves that name one folder each in their own way form one
// group, and two folders written alike from two working folders form two.
// Every process is a child with its own working folder and variables; the
// master marks a parameter of its board, and a slave reads the mark through
// whichever master it reached.
#include "ChildProcess.h"
#include "OpenGrabber.h"
#include "RuntimeSweep.h"
#include "TempDir.h"

#include <tavrik5.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quon::testing::OpenGrabber;
using quon::testing::waitForFile;

namespace {

constexpr const char* SharingId = "spelling";
constexpr const char* MarkParameter = "Device1_Process0_Buffer_2_YLength";

// How a process names its runtime folder: its working folder, then
// QUON_RUNTIME_DIR and XDG_RUNTIME_DIR ("-": unset).
struct Spelling {
    std::string work;
    std::string quonRuntimeDir;
    std::string xdgRuntimeDir = "-";
    std::vector<std::string> args() const { return {work, quonRuntimeDir, xdgRuntimeDir}; }
};

bool useSpelling(const std::vector<std::string>& args)
{
    for (const auto& [name, value] : {std::pair{"QUON_RUNTIME_DIR", args[1]}, std::pair{"XDG_RUNTIME_DIR", args[2]}}) {
        if (value == "-")
            ::unsetenv(name);
        else
            ::setenv(name, value.c_str(), 1);
    }
    return ::chdir(args[0].c_str()) == 0;
}

}  // namespace

// Every process of the group lets the next go on once it has opened its
// grabber; the slaves find the master's start-up only in its folder.

// args: a spelling (three), mark, signal folder. The group's master: marks
// its board's parameter, says "<signal>/ready" and serves until
// "<signal>/done" appears. 0, or the step that failed.
QUON_TEST_CHILD(markingMaster)
{
    if (!useSpelling(args))
        return 1;
    const fs::path signal = args[4];
    if (Zu_InitLibrariesEx(nullptr, ZU_INIT_MASTER | ZU_INIT_AUTO_START_NEXT, SharingId, 0) != 0)
        return 2;
    {
        OpenGrabber grabber;
        if (!grabber)
            return 3;
        const uint32_t mark = static_cast<uint32_t>(std::stoul(args[3]));
        if (Zu_setParameterWithType(grabber.get(), Zu_getParameterIdByName(grabber.get(), MarkParameter), &mark, 0,
                                    ZU_PARAM_TYPE_UINT32_T) != 0)
            return 4;
        std::ofstream(signal / "ready") << 1;
        if (!waitForFile(signal / "done", 60s))
            return 5;
    }
    Zu_FreeLibraries();
    return 0;
}

// args: a spelling (three), file. A slave of the group: writes the mark it
// reads through its master into the file. 0, or the step that failed.
QUON_TEST_CHILD(slaveReadingTheMark)
{
    if (!useSpelling(args))
        return 1;
    if (Zu_InitLibrariesEx(nullptr, ZU_INIT_SLAVE | ZU_INIT_AUTO_START_NEXT, SharingId, 20000) != 0)
        return 2;
    uint32_t mark = 0;
    {
        OpenGrabber grabber(quon::testing::TestDesign::QuadDmaEvents, 0, quon::testing::SlaveClientFlags);
        if (!grabber)
            return 3;
        if (Zu_getParameterWithType(grabber.get(), Zu_getParameterIdByName(grabber.get(), MarkParameter), &mark, 0,
                                    ZU_PARAM_TYPE_UINT32_T) != 0)
            return 4;
    }
    Zu_FreeLibraries();
    std::ofstream(args[3]) << mark;
    return 0;
}

namespace {

// A master in the folder named as given, ready; finished by the destructor.
class Master {
public:
    Master(const Spelling& spelling, uint32_t mark, fs::path signal) : signal_(std::move(signal))
    {
        fs::create_directories(signal_);
        std::vector<std::string> args = spelling.args();
        args.insert(args.end(), {std::to_string(mark), signal_.string()});
        pid_ = quon::testing::spawnChild("markingMaster", args);
    }
    ~Master()
    {
        std::ofstream(signal_ / "done") << 1;
        if (status_ < 0)
            status_ = quon::testing::waitChild(pid_, 60s);
        EXPECT_EQ(status_, 0) << "the master";
    }
    // Whether it has opened its grabber; false as soon as it has ended.
    bool ready()
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!fs::exists(signal_ / "ready")) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return false;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

private:
    fs::path signal_;
    pid_t pid_;
    int status_ = -1;
};

struct Slave {
    std::string name;
    Spelling spelling;
    uint32_t mark;  // the one of the master it must reach
};

// Starts the slaves at once; each must end well and have read its mark.
void expectMarks(const std::vector<Slave>& slaves, const fs::path& marks)
{
    fs::create_directories(marks);
    std::vector<pid_t> pids;
    for (size_t i = 0; i < slaves.size(); ++i) {
        std::vector<std::string> args = slaves[i].spelling.args();
        args.push_back((marks / std::to_string(i)).string());
        pids.push_back(quon::testing::spawnChild("slaveReadingTheMark", args));
    }
    for (size_t i = 0; i < slaves.size(); ++i) {
        SCOPED_TRACE(slaves[i].name);
        EXPECT_EQ(quon::testing::waitChild(pids[i], 60s), 0);
        std::ifstream in(marks / std::to_string(i));
        uint32_t mark = 0;
        in >> mark;
        EXPECT_EQ(mark, slaves[i].mark);
    }
}

}  // namespace

TEST(RuntimeFolderSharing, EverySpellingOfTheMastersFolderJoinsItsGroup)
{
    quon::testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    const std::string r = root.string();
    const fs::path folder = root / "run" / "quon";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);  // whatever the umask
    fs::create_symlink(folder, root / "link");
    constexpr uint32_t mark = 4711;
    {
        Master master({r, folder.string()}, mark, root / "signal");
        ASSERT_TRUE(master.ready());
        const std::vector<Slave> slaves = {
            {"absolute", {r, r + "/run/quon"}, mark},
            {"relative", {r, "run/quon"}, mark},
            {"relative from below", {r + "/run", "quon"}, mark},
            {"trailing /", {r, r + "/run/quon/"}, mark},
            {"a//b", {r, r + "/run//quon"}, mark},
            {"a/./b", {r, r + "/run/./quon"}, mark},
            {"a/../a/b", {r, "run/../run/quon"}, mark},
            {"through XDG_RUNTIME_DIR", {r, "-", r + "/run"}, mark},
            {"through XDG_RUNTIME_DIR with a trailing /", {r, "-", r + "/run/"}, mark},
            {"through XDG_RUNTIME_DIR, a//b", {"/", "-", r + "//run"}, mark},
            {"through a link of one's own", {r, "link"}, mark},
        };
        expectMarks(slaves, root / "marks");
    }
    EXPECT_EQ(quon::testing::blocksNamedAfter(folder), 0) << "left in /dev/shm";
}

TEST(RuntimeFolderSharing, FoldersWrittenAlikeFromTwoWorkingFoldersMakeTwoGroups)
{
    quon::testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    const std::string work[2] = {(root / "first").string(), (root / "second").string()};
    for (const std::string& w : work)
        fs::create_directories(w);
    {
        // Would they meet, the second master would find the board locked.
        Master first({work[0], "rt"}, 1001, root / "signal-first");
        ASSERT_TRUE(first.ready());
        Master second({work[1], "rt"}, 2002, root / "signal-second");
        ASSERT_TRUE(second.ready());
        expectMarks({{"in the first", {work[0], "rt"}, 1001},
                     {"in the second", {work[1], "rt"}, 2002},
                     {"in the second, written out", {"/", work[1] + "/rt"}, 2002}},
                    root / "marks");
    }
    EXPECT_EQ(quon::testing::blocksNamedAfter(work[0] + "/rt"), 0) << "left in /dev/shm";
    EXPECT_EQ(quon::testing::blocksNamedAfter(work[1] + "/rt"), 0) << "left in /dev/shm";
}
