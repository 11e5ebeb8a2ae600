#include "ChildProcess.h"
#include "SharedMemory.h"
#include "TempDir.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using quon::testing::waitForFile;

using namespace quon::templates;
using namespace std::chrono_literals;

namespace {
}  // namespace

// args: block name, folder, text. Writes the text into the block, then holds
// it open until <folder>/release appears.
QUON_TEST_CHILD(writeShared)
{
    platform::SharedMemoryArray<char> block(args[0] + "_lock", args[0], 66);
    {
        patterns::SharedMemoryGuard guard(&block);
        std::strncpy(block.elements(), args[2].c_str(), 65);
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
    platform::SharedMemoryArray<char> block("quon_test_shm_same_lock", "quon_test_shm_same", 66);
    {
        patterns::SharedMemoryGuard guard(&block);
        EXPECT_STREQ(block.elements(), "hello from child");
        std::strcpy(block.elements(), "parent");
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

    platform::SharedMemoryArray<char> block("quon_test_shm_stale_lock", "quon_test_shm_stale", 66);
    for (size_t i = 0; i < block.count(); ++i)
        ASSERT_EQ(block[i], 0) << "byte " << i << " survived the group";
}

TEST(SharedMemory, ASecondOpenerInTheGroupKeepsTheContent)
{
    platform::SharedMemoryArray<char> a("quon_test_shm_keep_lock", "quon_test_shm_keep", 66);
    std::strcpy(a.elements(), "kept");
    platform::SharedMemoryArray<char> b("quon_test_shm_keep_lock", "quon_test_shm_keep", 66);
    EXPECT_STREQ(b.elements(), "kept");
}
