// The sweep at the end of a run of the suite removes what no process uses any
// more, and leaves what a process of any run, this one or another that
// overlaps it, still uses: the folder of a test program that runs, a folder
// whose blocks a process holds, and the files beside them meanwhile.
#include "ChildProcess.h"
#include "InterProcessLock.h"
#include "RuntimeDir.h"
#include "RuntimeSweep.h"
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// args: runtime folder, signal folder, "hold" or "leave", form ("thread" or
// "process"). Takes a named lock of the form in the folder, says
// "<signal>/taken"; holds it until "<signal>/release" appears, or leaves it
// at once; then ends without giving anything back, as a killed process would.
QUON_TEST_CHILD(takeLockInFolder)
{
    using quon::templates::platform::InterProcessLock;
    ::setenv("QUON_RUNTIME_DIR", args[0].c_str(), 1);
    auto* lock = new InterProcessLock("quon_test_sweep", true,
                                      args[3] == "process" ? InterProcessLock::Holder::Process
                                                           : InterProcessLock::Holder::Thread);
    lock->lock();
    std::ofstream(fs::path(args[1]) / "taken") << 1;
    if (args[2] == "hold" && !quon::testing::waitForFile(fs::path(args[1]) / "release", 60s))
        ::_exit(2);
    ::_exit(0);
}

QUON_TEST_CHILD(endAtOnce)
{
    return 0;
}

namespace {

// A test run's root with a folder of each kind.
struct Root {
    quon::testing::TempDir dir;
    fs::path root = dir.path() / "test-runtime";
    fs::path signal = dir.path() / "signal";

    Root() { fs::create_directories(signal); }
    ~Root() { quon::testing::removeRuntimeTree(root); }

    fs::path folder(const std::string& name)
    {
        fs::create_directories(root / name);
        fs::permissions(root / name, fs::perms::owner_all);  // as a test program makes its own
        return root / name;
    }
    // A process takes a lock of the form in the folder; "hold": it goes on holding it.
    pid_t lockIn(const fs::path& folder, const char* how, const char* form = "thread")
    {
        fs::remove(signal / "taken");
        const pid_t pid =
            quon::testing::spawnChild("takeLockInFolder", {folder.string(), signal.string(), how, form});
        EXPECT_TRUE(quon::testing::waitForFile(signal / "taken"));
        return pid;
    }
};

}  // namespace

TEST(RuntimeSweep, RemovesOnlyWhatNoProcessUses)
{
    Root r;
    const pid_t gone = quon::testing::spawnChild("endAtOnce");
    EXPECT_EQ(quon::testing::waitChild(gone), 0);
    const fs::path ended = r.folder("program_test-" + std::to_string(gone));
    EXPECT_EQ(quon::testing::waitChild(r.lockIn(ended, "leave")), 0);
    const fs::path running = r.folder("program_test-" + std::to_string(::getppid()));
    const fs::path held = r.folder("example_grab");
    const pid_t holder = r.lockIn(held, "hold");
    // Only its lock file tells that a process holds a lock of the process form.
    const fs::path locked = r.folder("example_locked");
    const pid_t lockHolder = r.lockIn(locked, "hold", "process");
    const fs::path left = r.folder("example_camera");
    EXPECT_EQ(quon::testing::waitChild(r.lockIn(left, "leave")), 0);
    std::ofstream(r.root / "beside.json") << "{}";
    ASSERT_GT(quon::testing::blocksNamedAfter(ended), 0);
    ASSERT_GT(quon::testing::blocksNamedAfter(held), 0);
    ASSERT_GT(quon::testing::blocksNamedAfter(left), 0);

    quon::testing::sweepTestRuntimeRoot(r.root);
    EXPECT_FALSE(fs::exists(ended)) << "its program ended";
    EXPECT_EQ(quon::testing::blocksNamedAfter(ended), 0);
    EXPECT_FALSE(fs::exists(left)) << "nobody holds its blocks";
    EXPECT_EQ(quon::testing::blocksNamedAfter(left), 0);
    EXPECT_TRUE(fs::exists(running)) << "its program runs";
    EXPECT_TRUE(fs::exists(held)) << "a process holds its blocks";
    EXPECT_GT(quon::testing::blocksNamedAfter(held), 0);
    EXPECT_TRUE(fs::exists(locked)) << "a process holds its lock";
    EXPECT_GT(quon::testing::blocksNamedAfter(locked), 0);
    EXPECT_TRUE(fs::exists(r.root / "beside.json")) << "a run goes on";

    std::ofstream(r.signal / "release") << 1;
    EXPECT_EQ(quon::testing::waitChild(holder), 0);
    EXPECT_EQ(quon::testing::waitChild(lockHolder), 0);
    fs::remove(running);
    quon::testing::sweepTestRuntimeRoot(r.root);
    EXPECT_FALSE(fs::exists(held));
    EXPECT_EQ(quon::testing::blocksNamedAfter(held), 0);
    EXPECT_FALSE(fs::exists(locked));
    EXPECT_EQ(quon::testing::blocksNamedAfter(locked), 0);
    EXPECT_FALSE(fs::exists(r.root)) << "removed once empty";
}

// A folder removed while its processes ran (a cleaner of /tmp, a test's own
// folder) takes no names with it: what killed processes left there is found
// by the sweep without the folder, and by the first process that uses the
// folder again; what a process still holds stays.
TEST(RuntimeSweep, WhatNobodyHoldsIsFoundWithoutItsFolder)
{
    Root r;
    const fs::path left = r.folder("example_removed");
    EXPECT_EQ(quon::testing::waitChild(r.lockIn(left, "leave")), 0);
    const fs::path held = r.folder("example_held_removed");
    const pid_t holder = r.lockIn(held, "hold");
    ASSERT_GT(quon::testing::blocksNamedAfter(left), 0);
    fs::remove_all(left);
    fs::remove_all(held);

    quon::testing::sweepTestRuntimeRoot(r.root);
    EXPECT_EQ(quon::testing::blocksNamedAfter(left), 0);
    EXPECT_GT(quon::testing::blocksNamedAfter(held), 0) << "a process holds them";
    std::ofstream(r.signal / "release") << 1;
    EXPECT_EQ(quon::testing::waitChild(holder), 0);
    quon::testing::sweepTestRuntimeRoot(r.root);
    EXPECT_EQ(quon::testing::blocksNamedAfter(held), 0);
}

TEST(RuntimeSweep, AGroupsFirstProcessRemovesWhatNobodyHoldsInItsFolder)
{
    Root r;
    const fs::path folder = r.folder("example_crashed");
    EXPECT_EQ(quon::testing::waitChild(r.lockIn(folder, "leave")), 0);
    const int left = quon::testing::blocksNamedAfter(folder);
    ASSERT_GT(left, 0);
    const char* saved = std::getenv("QUON_RUNTIME_DIR");
    const std::string before = saved ? saved : "";
    ::setenv("QUON_RUNTIME_DIR", folder.c_str(), 1);
    // The files of the lock the killed process left, by their name.
    auto leftFiles = [&] {
        const std::string start = quon::templates::platform::sharedMemoryPrefix(folder.string()).substr(1) +
                                  "quon_test_sweep";
        int count = 0;
        for (const auto& entry : fs::directory_iterator("/dev/shm"))
            count += entry.path().filename().string().rfind(start, 0) == 0;
        return count;
    };
    ASSERT_EQ(leftFiles(), left);
    {
        quon::templates::platform::InterProcessLock other("another_lock", true);
        EXPECT_EQ(leftFiles(), 0);
    }
    if (saved)
        ::setenv("QUON_RUNTIME_DIR", before.c_str(), 1);
    else
        ::unsetenv("QUON_RUNTIME_DIR");
    EXPECT_EQ(quon::testing::blocksNamedAfter(folder), 0);
}
