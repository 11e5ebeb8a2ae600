// The installed grab example in runtime folders as users make them: a folder
// of a plain mkdir, or a link of one's own to one, works; one that its group
// or others can write into, that belongs to another user or is no folder is
// refused with a message on standard error that names it and says what is
// wrong, without any logging set up; and a run leaves no shared-memory block of its
// folder behind, even after an earlier run was killed. A second grab on a
// board that a running one holds says that another process holds it, and
// its error record names that process.
#include "OtherUser.h"
#include "ChildProcess.h"
#include "ExampleRun.h"
#include "RuntimeSweep.h"
#include "TempDir.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using quon::examples::waitFor;
using GrabRun = quon::examples::ExampleRun;

pid_t startGrab(const fs::path& runtime, const fs::path& work, const std::vector<std::string>& args,
                const char* log = nullptr)
{
    return quon::examples::startExample("grab", runtime, work, args, log);
}

GrabRun runGrab(const fs::path& runtime, const fs::path& work, std::vector<std::string> args = {"-n", "20", "-r", "4"},
                const char* log = nullptr)
{
    args.insert(args.end(), {"-o", (work / "last.tif").string()});
    return quon::examples::runExample("grab", runtime, work, args, log);
}

// Waits in a child process until the simulated board 0 of the runtime
// folder says that process `holder` runs a DMA channel on it: asked through
// the installation's hardware-abstraction library, as a board tool asks.
bool waitUntilBoardHeldBy(const fs::path& runtime, pid_t holder)
{
    const pid_t test = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid > 0 && waitFor(pid) == 0;
    quon::testing::endWithParent(test);
    ::setenv("QUON_RUNTIME_DIR", runtime.c_str(), 1);
    ::unsetenv("QUON_SIM_CONFIG");
    void* hal = ::dlopen((quon::testing::sdkDir() / "lib" / "libquon_hal.so").c_str(), RTLD_NOW);
    auto symbol = [&](const char* name) { return hal ? ::dlsym(hal, name) : nullptr; };
    auto init = reinterpret_cast<int (*)()>(symbol("QHalInitLibraries"));
    auto getDevice = reinterpret_cast<void* (*)(int)>(symbol("QHalGetDevice"));
    auto infoInt = reinterpret_cast<int32_t (*)(void*, const char*)>(symbol("QHalGetBoardInfoInt"));
    auto putDevice = reinterpret_cast<int (*)(void*)>(symbol("QHalPutDevice"));
    auto freeLibraries = reinterpret_cast<int (*)()>(symbol("QHalFreeLibraries"));
    if (!init || !getDevice || !infoInt || !putDevice || !freeLibraries || init() != 0)
        ::_exit(2);
    void* device = getDevice(0);
    bool held = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (device && !held && std::chrono::steady_clock::now() < deadline && ::kill(holder, 0) == 0) {
        held = infoInt(device, "dma/holder") == holder;
        if (!held)
            std::this_thread::sleep_for(10ms);
    }
    if (device)
        putDevice(device);
    freeLibraries();
    ::_exit(held ? 0 : 1);
}

}  // namespace

TEST(RuntimeFolder, FoldersAndLinksUsersMakeAreAcceptedAndOpenOnesRefusedWithWhatIsWrong)
{
    quon::testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    auto folder = [&](const std::string& name, mode_t mode) {
        const fs::path path = root / name;
        fs::create_directories(path);
        ::chmod(path.c_str(), mode);
        return path;
    };
    auto link = [&](const std::string& name, const fs::path& target) {
        fs::create_symlink(target, root / name);
        return root / name;
    };
    const std::string r = root.string();
    auto writable = [&](const std::string& folder, const std::string& who, const char* mode) {
        return "is writable by " + who + " (mode " + mode + "): let only you write to it (chmod go-w " + r + "/" +
               folder + "), or unset QUON_RUNTIME_DIR\n";
    };
    struct Case {
        const char* name;
        std::function<fs::path()> make;  // the runtime folder as named
        std::string refusal;             // what follows "runtime folder <named> "; empty when accepted
    };
    const Case cases[] = {
        {"made by mkdir under umask 022", [&] { return folder("a", 0755); }, ""},
        {"made by mkdir under umask 027", [&] { return folder("b", 0750); }, ""},
        {"the library's own mode", [&] { return folder("c", 0700); }, ""},
        {"writable by everyone", [&] { return folder("d", 0777); }, writable("d", "its group and by others", "0777")},
        {"made by mkdir under umask 002", [&] { return folder("e", 0775); }, writable("e", "its group", "0775")},
        {"writable by others only", [&] { return folder("f", 0757); }, writable("f", "others", "0757")},
        {"like /tmp", [&] { return folder("g", 01777); }, writable("g", "its group and by others", "1777")},
        {"a link of one's own to a private folder", [&] { return link("h", folder("h-target", 0755)); }, ""},
        {"a relative link", [&] { folder("i-target", 0700); return link("i", "i-target"); }, ""},
        {"a link to a folder its group can write to", [&] { return link("j", folder("j-target", 0775)); },
         "(a link to " + r + "/j-target) " + writable("j-target", "its group", "0775")},
        {"a link to a file", [&] {
             std::ofstream(root / "k-file") << "x";
             return link("k", root / "k-file");
         },
         "(a link to " + r + "/k-file) is not a folder: use a folder of your own, or unset QUON_RUNTIME_DIR\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path runtime = c.make();
        const fs::path work = root / (runtime.filename().string() + "-work");
        ASSERT_TRUE(fs::create_directories(work));
        const GrabRun run = runGrab(runtime, work);
        if (c.refusal.empty()) {
            EXPECT_EQ(run.status, 0) << run.errors;
            EXPECT_EQ(run.errors, "");
        } else {
            EXPECT_NE(run.status, 0);
            EXPECT_EQ(run.errors.rfind("quon: refused: runtime folder " + runtime.string() + " " + c.refusal, 0), 0u)
                << run.errors;
        }
        EXPECT_EQ(quon::testing::blocksNamedAfter(runtime), 0);
    }
}

TEST(RuntimeFolder, AFolderOfAnotherUserIsRefusedWithTheFolderNamed)
{
    quon::testing::TempDir dir;
    fs::path runtime = "/";  // root's, for anyone else
    if (quon::testing::canActAsOtherUsers()) {
        runtime = dir.path() / "foreign";
        ASSERT_TRUE(fs::create_directories(runtime));
        ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0);
        ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    }
    const fs::path work = dir.path() / "work";
    ASSERT_TRUE(fs::create_directories(work));
    struct stat st {};
    ASSERT_EQ(::stat(runtime.c_str(), &st), 0);
    const GrabRun run = runGrab(runtime, work);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.errors.find("runtime folder " + runtime.string() + " belongs to uid " + std::to_string(st.st_uid)),
              std::string::npos)
        << run.errors;
}

TEST(RuntimeFolder, NoBlockOutlivesTheLastProcessNorAKilledOneAfterTheNextRunHoweverItNamesTheFolder)
{
    quon::testing::TempDir dir;
    const fs::path runtime = dir.path() / "runtime";
    const fs::path work = dir.path() / "work";
    ASSERT_TRUE(fs::create_directories(runtime));
    ASSERT_TRUE(fs::create_directories(work));
    ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0);  // as a plain mkdir makes it, whatever the umask

    GrabRun run = runGrab(runtime, work);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(quon::testing::blocksNamedAfter(runtime), 0) << "after a normal end";

    // Killed in the middle of an acquisition that would take minutes.
    const pid_t pid = startGrab(runtime, work, {"-n", "1000000", "-r", "4", "-o", (work / "long.tif").string()});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (quon::testing::blocksNamedAfter(runtime) < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_EQ(waitFor(pid), 128 + SIGKILL);
    EXPECT_GT(quon::testing::blocksNamedAfter(runtime), 0) << "a killed process gives nothing back";

    // The next run names the folder another way (a link of one's own) and
    // still finds, and removes, what the killed one left.
    fs::create_symlink(runtime, dir.path() / "link");
    run = runGrab(dir.path() / "link", work);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(quon::testing::blocksNamedAfter(runtime), 0) << "after the next normal run";
}

TEST(RuntimeFolder, ASecondGrabOnAHeldBoardSaysThatAnotherProcessHoldsItAndTheRecordNamesIt)
{
    quon::testing::TempDir dir;
    const fs::path runtime = dir.path() / "runtime";
    const fs::path first = dir.path() / "first";
    const fs::path second = dir.path() / "second";
    for (const fs::path& folder : {runtime, first, second})
        ASSERT_TRUE(fs::create_directories(folder));
    ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0);

    const pid_t holder = startGrab(runtime, first, {"-n", "1000000", "-r", "4", "-o", (first / "long.tif").string()});
    const bool held = waitUntilBoardHeldBy(runtime, holder);
    GrabRun run;
    if (held)
        run = runGrab(runtime, second, {"-n", "5", "-r", "4"}, "*=5");
    ::kill(holder, SIGKILL);
    waitFor(holder);
    ASSERT_TRUE(held) << "the first grab did not come to acquire";

    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.errors.find("Zu_InitEx failed: -27 (Board is already locked)"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("grab: board 0 is in use by another process, which acquires on it"), std::string::npos)
        << run.errors;
    EXPECT_EQ(run.errors.find("opens (-a)"), std::string::npos) << "the applets listed as if the applet were wrong";
    EXPECT_NE(run.errors.find("board 0 is in use: process " + std::to_string(holder) + " (grab) acquires on it"),
              std::string::npos)
        << run.errors;

    // What the killed holder left goes with the next run.
    run = runGrab(runtime, second);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(quon::testing::blocksNamedAfter(runtime), 0);
}
