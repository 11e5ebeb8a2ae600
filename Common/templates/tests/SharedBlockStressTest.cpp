// Stress of the lifetime of named objects whose last user removes them:
// processes of several threads open and close one block name as fast as they
// can, so that its last closer removes the block and its files under the
// others again and again, while other threads take and drop a lock of the
// process-held form, whose file its last user removes too. No opener may
// find itself alone (and create the block afresh) while another holds it, no
// holder may see its block replaced, no open may fail, no two processes may
// hold the lock at once; at the end nothing of either name is left.
// The short form runs 10 s; QUON_SOAK=long runs 5 minutes.
#include "ChildProcess.h"
#include "InterProcessLock.h"
#include "NamedSharedBlock.h"
#include "RuntimeDir.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quon::templates::platform;

namespace {

constexpr int processes = 4;
constexpr int blockThreadsPerProcess = 2;
constexpr const char* blockName = "quon_test_block_churn";
constexpr const char* lockName = "quon_test_lock_file_churn";

// In memory shared by every process of the run.
struct Shared {
    std::atomic<int> holders;            // threads that hold the block open now
    std::atomic<uint64_t> lastGeneration;  // given to each block made afresh
    std::atomic<uint64_t> generation;      // of the block made last
    std::atomic<uint64_t> opens, creations, aloneWhileHeld, replaced, failedOpens;
    std::atomic<int> lockHolder;
    std::atomic<uint64_t> lockEntries, lockOverlaps, failedLocks;
};

struct Content {
    static constexpr bool safeBetweenProcesses = true;
    uint64_t generation;
};

using Clock = std::chrono::steady_clock;

void churnBlock(Shared& s, Clock::time_point end, unsigned seed)
{
    std::mt19937 rng(seed);
    while (Clock::now() < end) {
        try {
            SharedBlock<Content> block(blockName, [&](Content& data, bool fresh, std::string&) {
                if (fresh) {
                    if (s.holders.load() != 0)
                        ++s.aloneWhileHeld;
                    ++s.creations;
                    const uint64_t g = ++s.lastGeneration;
                    data.generation = g;
                    s.generation = g;
                }
                return true;
            });
            ++s.holders;
            ++s.opens;
            const Content& content = block.object();
            if (content.generation != s.generation.load())
                ++s.replaced;
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
            if (content.generation != s.generation.load())
                ++s.replaced;
            --s.holders;
        } catch (const std::exception&) {
            ++s.failedOpens;
        }
        // Now and then every thread is out at once: the block goes and comes again.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1500));
    }
}

void churnLock(Shared& s, Clock::time_point end, unsigned seed)
{
    std::mt19937 rng(seed);
    while (Clock::now() < end) {
        try {
            InterProcessLock lock(lockName, true, InterProcessLock::Holder::Process);
            if (!lock.tryLock(10000)) {
                ++s.failedLocks;
                continue;
            }
            if (s.lockHolder.exchange(1) != 0)
                ++s.lockOverlaps;
            ++s.lockEntries;
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 100));
            s.lockHolder = 0;
            lock.unlock();
        } catch (const std::exception&) {
            ++s.failedLocks;
        }
    }
}

// The files in /dev/shm and in the runtime folder whose names start with the name's.
std::vector<std::string> leftOf(const std::string& name)
{
    std::vector<std::string> left;
    const std::string shmStem = sharedMemoryName(name).substr(1);
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
        if (entry.path().filename().string().rfind(shmStem, 0) == 0)
            left.push_back(entry.path().string());
    for (const auto& entry : std::filesystem::directory_iterator(privateRuntimeDir()))
        if (entry.path().filename().string().rfind(sanitizeObjectName(name), 0) == 0)
            left.push_back(entry.path().string());
    return left;
}

}  // namespace

TEST(NamedObjectStress, OpenAndCloseOfOneNameFromManyProcessesLosesNothingAndLeavesNothing)
{
    const char* soak = std::getenv("QUON_SOAK");
    const auto duration = std::chrono::seconds(soak && std::strcmp(soak, "long") == 0 ? 300 : 10);
    void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto& s = *new (memory) Shared{};
    const auto end = Clock::now() + duration;
    std::vector<pid_t> children;
    const pid_t test = ::getpid();
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            quon::testing::endWithParent(test);
            std::vector<std::thread> threads;
            for (int t = 0; t < blockThreadsPerProcess; ++t)
                threads.emplace_back(churnBlock, std::ref(s), end, static_cast<unsigned>(p * 100 + t));
            threads.emplace_back(churnLock, std::ref(s), end, static_cast<unsigned>(p * 100 + 99));
            for (auto& t : threads)
                t.join();
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::printf("named object churn, %lld s: %d processes x %d threads opening a block, x 1 taking a lock: "
                "opens %llu (created afresh %llu), lock entries %llu\n",
                static_cast<long long>(duration.count()), processes, blockThreadsPerProcess,
                static_cast<unsigned long long>(s.opens.load()), static_cast<unsigned long long>(s.creations.load()),
                static_cast<unsigned long long>(s.lockEntries.load()));
    EXPECT_EQ(s.aloneWhileHeld, 0u) << "an opener made the block afresh while another held it";
    EXPECT_EQ(s.replaced, 0u) << "a block was replaced under a holder";
    EXPECT_EQ(s.failedOpens, 0u);
    EXPECT_EQ(s.lockOverlaps, 0u) << "two holders of the lock at once";
    EXPECT_EQ(s.failedLocks, 0u);
    // Hundreds in a plain build; a sanitizer build on a busy machine makes a
    // few dozen, still enough to meet every path of the last user's removal.
    EXPECT_GT(s.creations, 20u) << "the block was seldom removed and made again";
    EXPECT_GT(s.opens, 2 * s.creations) << "openers seldom met";
    EXPECT_GT(s.lockEntries, 0u);
    EXPECT_EQ(leftOf(blockName), std::vector<std::string>{});
    EXPECT_EQ(leftOf(lockName), std::vector<std::string>{});
    s.~Shared();
    ::munmap(memory, sizeof(Shared));
}
