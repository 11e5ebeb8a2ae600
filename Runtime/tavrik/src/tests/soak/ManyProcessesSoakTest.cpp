// Many processes on one board: sixteen workers open board 0 again and again,
// allocate four buffers of 1 MiB, try to acquire, wait for the first picture,
// stop, free the memory and the grabber. Whoever acquires holds the board
// until its stop; the others are refused. No worker may die (a producer
// writing into freed memory kills its process), no two may hold the board at
// once, and nothing may stay in /dev/shm. The workers die with the test when
// it is stopped. Short form: a few seconds; long form (scripts/soak): five
// minutes.
#include "ChildProcess.h"
#include "OpenGrabber.h"
#include "RuntimeSweep.h"
#include "SoakSupport.h"
#include "TempDir.h"

#include <tavrik5.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int Workers = 16;
constexpr size_t BufferBytes = size_t{1} << 20;
constexpr int32_t Buffers = 4;
constexpr int32_t WaitSeconds = 10;

// Counters every worker shares, in a file mapped by all of them.
struct Shared {
    std::atomic<int32_t> holders;   // workers between a granted start and their stop
    std::atomic<int32_t> overlaps;  // times a worker found another holder beside it
};
static_assert(std::atomic<int32_t>::is_always_lock_free);

Shared* mapShared(const fs::path& file, bool create)
{
    const int fd = ::open(file.c_str(), create ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR, 0600);
    if (fd < 0)
        return nullptr;
    if (create && ::ftruncate(fd, sizeof(Shared)) != 0) {
        ::close(fd);
        return nullptr;
    }
    void* p = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<Shared*>(p);
}

// A refusal because another process holds the board or its channel.
bool refused(int32_t code) { return code == ZU_ERR_BOARD_LOCKED || code == ZU_ERR_RESOURCES_IN_USE; }

// One round; 0, or the step that failed.
int round(Shared& shared, int& acquired)
{
    quon::testing::OpenGrabber grabber(quon::testing::TestDesign::Zarnex, 0, 1);
    if (!grabber)
        return refused(grabber.error()) ? 0 : 1;
    Zu_Struct_s* h = grabber.get();
    dma_mem* memory = Zu_AllocMemEx(h, BufferBytes * Buffers, Buffers);
    if (!memory)
        return 2;
    const int32_t started = Zu_AcquireEx(h, 0, 0, ZU_ACQ_STANDARD, memory);
    if (started == 0) {
        // Counted from the granted start until just before the stop: a
        // holder found beside it was granted while this one held the board.
        ++acquired;
        if (shared.holders.fetch_add(1) != 0)
            ++shared.overlaps;
        const bool pictured = Zu_getLastPicNumberBlockingEx(h, 1, 0, WaitSeconds, memory) >= 1;
        shared.holders.fetch_sub(1);
        if (!pictured)
            return 3;
        if (Zu_stopAcquireEx(h, 0, memory, 0) != 0)
            return 4;
    } else if (!refused(started)) {
        return 5;
    }
    if (Zu_FreeMemEx(h, memory) != 0)
        return 6;
    return grabber.release() == 0 ? 0 : 7;
}

}  // namespace

// args: test process id, runtime folder, shared counters, seconds, result
// file. Writes "<rounds> <acquisitions>" and returns 0, or the failed step.
QUON_TEST_CHILD(manyProcessesWorker)
{
    quon::testing::endWithParent(static_cast<pid_t>(std::stol(args[0])));  // a stopped test ends its workers
    ::setenv("QUON_RUNTIME_DIR", args[1].c_str(), 1);
    Shared* shared = mapShared(args[2], false);
    if (!shared)
        return 101;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoul(args[3]));
    int rounds = 0, acquired = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (const int failed = round(*shared, acquired))
            return failed;
        ++rounds;
    }
    std::ofstream(args[4]) << rounds << ' ' << acquired;
    return 0;
}

TEST(ManyProcessesSoak, SixteenProcessesTakeTurnsOnOneBoardAndNoneDies)
{
    const auto seconds = quon::soak::amount("MANY_PROCESSES_SECONDS", 4, 300);
    quon::testing::TempDir dir;
    const fs::path runtime = dir.path() / "runtime";
    ASSERT_TRUE(fs::create_directories(runtime));
    fs::permissions(runtime, fs::perms::owner_all);
    Shared* shared = mapShared(dir.path() / "counters", true);
    ASSERT_NE(shared, nullptr);

    std::array<pid_t, Workers> workers{};
    for (int w = 0; w < Workers; ++w)
        workers[w] = quon::testing::spawnChild(
            "manyProcessesWorker", {std::to_string(::getpid()), runtime.string(), (dir.path() / "counters").string(),
                                    std::to_string(seconds), (dir.path() / std::to_string(w)).string()});
    int rounds = 0, acquisitions = 0;
    for (int w = 0; w < Workers; ++w) {
        EXPECT_EQ(quon::testing::waitChild(workers[w], std::chrono::seconds(seconds) + 120s), 0)
            << "worker " << w << " (128 + signal: it died)";
        int r = 0, a = 0;
        std::ifstream(dir.path() / std::to_string(w)) >> r >> a;
        rounds += r;
        acquisitions += a;
    }
    std::printf("%d workers: %d rounds, %d acquisitions\n", Workers, rounds, acquisitions);
    EXPECT_EQ(shared->overlaps.load(), 0) << "times two workers held the board at once";
    EXPECT_GT(acquisitions, 0);
    EXPECT_EQ(quon::testing::blocksNamedAfter(runtime), 0) << "shared-memory blocks left behind";
    ::munmap(shared, sizeof(Shared));
}
