#include "ChildProcess.h"
#include "LibraryEnd.h"
#include "LockFileRemoval.h"
#include "PresenceFile.h"
#include "RuntimeDir.h"
#include "SharedMemory.h"
#include "TempDir.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

using quon::testing::waitForFile;

using namespace quon::templates;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// What a name leaves behind: its files in /dev/shm (the block, a lock file)
// and the files of the runtime folder, whose names start with it.
std::vector<std::string> leftOf(const std::string& name)
{
    std::vector<std::string> left;
    const std::string stem = platform::sanitizeObjectName(name);
    const std::string shmStem = platform::sharedMemoryName(name).substr(1);
    for (const auto& entry : fs::directory_iterator("/dev/shm"))
        if (entry.path().filename().string().rfind(shmStem, 0) == 0)
            left.push_back(entry.path().string());
    for (const auto& entry : fs::directory_iterator(platform::privateRuntimeDir()))
        if (entry.path().filename().string().rfind(stem, 0) == 0)
            left.push_back(entry.path().string());
    return left;
}

// The blocks of these tests: 66 bytes of text.
struct Text {
    static constexpr bool safeBetweenProcesses = true;
    char bytes[66];
};
using TextBlock = platform::SharedMemory<Text>;

}  // namespace

// args: block name, folder, text. Writes the text into the block, then holds
// it open until <folder>/release appears.
QUON_TEST_CHILD(writeShared)
{
    TextBlock block(args[0] + "_lock", args[0]);
    {
        patterns::SharedMemoryGuard guard(&block);
        std::strncpy(block.object().bytes, args[2].c_str(), 65);
    }
    std::ofstream(args[1] + "/written") << "x";
    for (int i = 0; i < 60000 && !std::filesystem::exists(args[1] + "/release"); ++i)
        std::this_thread::sleep_for(1ms);
    return 0;
}

TEST(SharedMemory, TwoProcessesSeeTheSameBytes)
{
    quon::testing::TempDir dir;
    pid_t child = quon::testing::spawnChild("writeShared", {"quon_test_shm_same", dir.str(), "hello from child"});
    ASSERT_TRUE(waitForFile(dir.str() + "/written"));
    TextBlock block("quon_test_shm_same_lock", "quon_test_shm_same");
    {
        patterns::SharedMemoryGuard guard(&block);
        EXPECT_STREQ(block.object().bytes, "hello from child");
        std::strcpy(block.object().bytes, "parent");
    }
    std::ofstream(dir.str() + "/release") << "x";
    EXPECT_EQ(quon::testing::waitChild(child), 0);
}

TEST(SharedMemory, NewGroupAfterAKilledHolderStartsZeroed)
{
    quon::testing::TempDir dir;
    pid_t first = quon::testing::spawnChild("writeShared", {"quon_test_shm_stale", dir.str(), "stale state"});
    ASSERT_TRUE(waitForFile(dir.str() + "/written"));
    kill(first, SIGKILL);
    quon::testing::waitChild(first);

    TextBlock block("quon_test_shm_stale_lock", "quon_test_shm_stale");
    for (size_t i = 0; i < sizeof(Text); ++i)
        ASSERT_EQ(block.object().bytes[i], 0) << "byte " << i << " survived the group";
}

TEST(SharedMemory, ASecondOpenerInTheGroupKeepsTheContent)
{
    TextBlock a("quon_test_shm_keep_lock", "quon_test_shm_keep");
    std::strcpy(a.object().bytes, "kept");
    TextBlock b("quon_test_shm_keep_lock", "quon_test_shm_keep");
    EXPECT_STREQ(b.object().bytes, "kept");
}

// args: block name, folder. Registers its exit handler before it opens
// anything, then opens a block that it never closes (as a singleton would)
// and writes into it; the handler still uses the block: it says so and waits
// until the test has looked.
QUON_TEST_CHILD(useBlockInExitHandler)
{
    static std::string folder;
    folder = args[1];
    std::atexit([] {
        std::ofstream(folder + "/in-handler") << "x";
        waitForFile(folder + "/checked");
    });
    static TextBlock* block = nullptr;
    block = new TextBlock(args[0] + "_lock", args[0]);
    std::strcpy(block->object().bytes, "still in use");
    return 0;
}

TEST(SharedMemory, AProcessGivesItsBlocksBackOnlyAfterItsExitHandlers)
{
    quon::testing::TempDir dir;
    const std::string name = "quon_test_shm_exit";
    const pid_t child = quon::testing::spawnChild("useBlockInExitHandler", {name, dir.str()});
    ASSERT_TRUE(waitForFile(dir.str() + "/in-handler"));
    {
        TextBlock joined(name + "_lock", name);
        EXPECT_STREQ(joined.object().bytes, "still in use") << "the block was given back under the exit handler";
    }
    std::ofstream(dir.str() + "/checked") << "x";
    EXPECT_EQ(quon::testing::waitChild(child), 0);
    EXPECT_EQ(leftOf(name), std::vector<std::string>{});
}

// args: name, library. Opens a named lock through a copy of the platform
// code that it then unloads without closing the lock: the copy's end gives
// the block back. 0 when it was there before and gone after.
QUON_TEST_CHILD(unloadCopyHoldingALock)
{
    void* copy = ::dlopen(args[1].c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!copy)
        return 10;
    auto open = reinterpret_cast<void* (*)(const char*)>(::dlsym(copy, "lockCopyOpen"));
    static void* lock = nullptr;  // never closed
    if (!open || !(lock = open(args[0].c_str())))
        return 11;
    if (leftOf(args[0]).size() != 1)
        return 12;  // the block
    ::dlclose(copy);
    // Without the leak checker's end: the registries the copy leaked on
    // purpose went with its mapping.
    ::_exit(leftOf(args[0]).empty() ? 0 : 13);
}

TEST(SharedMemory, AnUnloadedLibraryCopyGivesBackWhatItStillHeld)
{
    const pid_t child = quon::testing::spawnChild("unloadCopyHoldingALock", {"quon_test_unloaded_copy", LOCK_COPY_LIBRARY});
    EXPECT_EQ(quon::testing::waitChild(child), 0);
}

// args: name. A thread of an ending process holds a process-held lock when
// the end of the library copy comes, then goes on using it and opens new
// named objects: the end gave the lock's file back, and nothing is made
// again (nobody would be left to remove it), while the lock still keeps the
// process's other threads out.
QUON_TEST_CHILD(openAfterTheLibraryEnd)
{
    using Holder = platform::InterProcessLock::Holder;
    const std::string name = args[0];
    platform::InterProcessLock held(name + "_held", true, Holder::Process);
    held.lock();
    if (leftOf(name).size() != 1)
        return 10;  // its lock file
    platform::giveBackAtLibraryEnd();
    if (!leftOf(name).empty())
        return 11;
    held.unlock();
    held.lock();
    bool anotherThreadGot = true;
    std::thread([&] {
        anotherThreadGot = held.tryLock(0);
        if (anotherThreadGot)
            held.unlock();
    }).join();
    held.unlock();
    if (anotherThreadGot)
        return 12;
    const std::function<void()> openings[] = {
        [&] { TextBlock block(name + "_lock", name); },
        [&] { platform::PresenceFile presence(name + "_presence"); },
        [&] { platform::InterProcessLock lock(name + "_thread", true, Holder::Thread); },
        [&] { platform::InterProcessLock lock(name + "_process", true, Holder::Process); },
    };
    for (const auto& open : openings) {
        try {
            open();
            return 13;
        } catch (const std::runtime_error&) {
        }
    }
    return leftOf(name).empty() ? 0 : 14;
}

TEST(SharedMemory, NothingIsMadeAfterTheLibraryEnd)
{
    const pid_t child = quon::testing::spawnChild("openAfterTheLibraryEnd", {"quon_test_after_end"});
    EXPECT_EQ(quon::testing::waitChild(child), 0);
    EXPECT_EQ(leftOf("quon_test_after_end"), std::vector<std::string>{});
}

// What a killed process left in /dev/shm goes with the sweep, however large:
// a lock file of no bytes, a block of a page and one of many pages.
TEST(SharedMemory, TheSweepRemovesWhatAKilledProcessLeftWhateverItsSize)
{
    const std::string prefix = platform::namedObjectPrefix().substr(1);
    std::vector<std::string> left;
    for (const off_t size : {off_t{0}, off_t{4096}, off_t{1} << 20, off_t{1} << 30}) {
        const std::string path = "/dev/shm/" + prefix + "quon_test_swept_" + std::to_string(size);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: no memory taken
        ::close(fd);
        left.push_back(path);
    }
    platform::removeUnheldFiles(prefix);
    for (const std::string& path : left) {
        EXPECT_FALSE(fs::exists(path)) << path << " was left";
        ::unlink(path.c_str());
    }
}

// args: block name. Two users of a block that stay mapped, as the library end
// leaves them, and an opener that has opened the path but not locked it yet:
// the end gives the name back, and no lock of a closed user stays with its
// mapping (a later last user would not see itself the last; the opener would
// wait for ever, holding the opening's mutex).
QUON_TEST_CHILD(giveBackMappedBlocks)
{
    auto* first = new TextBlock(args[0] + "_lock", args[0]);
    auto* second = new TextBlock(args[0] + "_lock", args[0]);
    (void)first;
    (void)second;
    const std::string path = "/dev/shm" + platform::sharedMemoryName(args[0]);
    const int opener = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (opener < 0)
        return 11;
    platform::giveBackAtLibraryEnd();
    if (::flock(opener, LOCK_SH | LOCK_NB) != 0)
        return 12;
    return leftOf(args[0]).empty() ? 0 : 13;
}

TEST(SharedMemory, BlocksGivenBackWhileMappedHoldNoLock)
{
    const pid_t child = quon::testing::spawnChild("giveBackMappedBlocks", {"quon_test_given_back_mapped"});
    EXPECT_EQ(quon::testing::waitChild(child), 0);
    EXPECT_EQ(leftOf("quon_test_given_back_mapped"), std::vector<std::string>{});
    for (const std::string& path : leftOf("quon_test_given_back_mapped"))
        ::unlink(path.c_str());
}

namespace {
// A handler registered before this copy's own (the test's objects are set up
// first) runs after it at exit(), yet before the loader picks the libraries
// it finalises: an opening there stands for a thread's opening at that time.
bool openInExitHandler = false;
void openAtExit()
{
    if (!openInExitHandler)
        return;
    errno = 0;
    void* module = platform::openLibraryUnlessEnded("libquon_test_never_there.so", RTLD_NOW);
    ::_exit(module == nullptr && errno == ECANCELED ? 0 : 21);
}
__attribute__((constructor)) void registerOpenAtExit() { std::atexit(&openAtExit); }
}  // namespace

QUON_TEST_CHILD(openWhileExiting)
{
    openInExitHandler = true;
    std::exit(0);
}

// A library loaded after exit()'s handlers would never be finalised, and
// would leave what it made in /dev/shm.
TEST(SharedMemory, NoLibraryIsLoadedOnceExitHandlersRan)
{
    const pid_t child = quon::testing::spawnChild("openWhileExiting", {});
    EXPECT_EQ(quon::testing::waitChild(child), 0);
}
