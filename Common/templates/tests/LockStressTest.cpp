// Stress of the named lock: processes of several threads take one name in
// turn while some are killed with SIGKILL (holders and waiters), threads end
// while they hold it, and other processes open and drop objects of the name
// so that its block is removed and made again under them. Where the machine
// allows, everything runs in a PID namespace of its own with a small pid_max,
// so that thread ids come back quickly. No two holders at once, and no hang.
// The short form runs 20 s; QUON_SOAK=long runs 10 minutes. Every process of
// the run ends with the one that made it: a stopped test leaves none.
#include "ChildProcess.h"
#include "InterProcessLock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <random>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using quon::templates::platform::InterProcessLock;

namespace {

constexpr int workerProcesses = 4;
constexpr int threadsPerWorker = 3;
constexpr int churnProcesses = 2;
constexpr const char* lockName = "quon_test_stress";
// No entry at all for this long, with every participant running, is a hang.
constexpr auto hangAfter = std::chrono::seconds(60);

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Counters and the holder mark, in memory shared by every process of the run.
struct Shared {
    std::atomic<uint64_t> entries, overlaps, takeovers, kills, holderKills, threadsEndedHolding, objectsOpened;
    std::atomic<int64_t> longestWaitAfterDeathNs;
    std::atomic<uint64_t> waitSamples;
    // The token of the current hold (0: none). A holder that finds another
    // token took over from a holder that died; a holder that loses its own
    // token before it releases shared the lock with another.
    std::atomic<uint64_t> holder;
    // The hold that was just abandoned (a killed holder, an ended thread) and when.
    std::atomic<uint64_t> abandonedToken;
    std::atomic<int64_t> abandonedAt;
    // Written by the namespace root: its pid_max, or 0 without a namespace.
    std::atomic<int> pidMax;
    std::atomic<bool> hang;
};

uint64_t token(uint32_t slot, uint32_t thread, uint64_t serial)
{
    return static_cast<uint64_t>(slot) << 40 | static_cast<uint64_t>(thread) << 32 | (serial & 0xffffffffu);
}
uint32_t slotOf(uint64_t token) { return static_cast<uint32_t>(token >> 40); }

// What a holder does while it holds the lock.
void hold(Shared& s, uint64_t me, std::mt19937& rng, bool release = true)
{
    const int64_t took = nowNs();
    const uint64_t before = s.holder.exchange(me);
    if (before != 0) {
        ++s.takeovers;
        if (before == s.abandonedToken.load()) {
            const int64_t waited = took - s.abandonedAt.load();
            int64_t longest = s.longestWaitAfterDeathNs.load();
            while (waited > longest && !s.longestWaitAfterDeathNs.compare_exchange_weak(longest, waited)) {
            }
            ++s.waitSamples;
        }
    }
    const unsigned spins = rng() % 200;
    for (unsigned i = 0; i < spins; ++i)
        if (s.holder.load(std::memory_order_relaxed) != me)
            break;
    if (rng() % 20 == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(100 + rng() % 400));
    ++s.entries;
    if (!release) {
        s.abandonedToken = me;
        s.abandonedAt = nowNs();
        ++s.threadsEndedHolding;
        return;
    }
    uint64_t expected = me;
    if (!s.holder.compare_exchange_strong(expected, 0))
        ++s.overlaps;
}

[[noreturn]] void worker(Shared& s, uint32_t slot)
{
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < threadsPerWorker; ++t) {
        threads.emplace_back([&s, slot, t] {
            std::mt19937 rng(slot * 131 + t);
            // Some threads keep one object; others open the name for every entry.
            std::optional<InterProcessLock> kept;
            if (t % 2 == 0)
                kept.emplace(lockName, true);
            for (uint64_t serial = 1;; ++serial) {
                if (rng() % 500 == 0) {
                    // A thread that ends while it holds the lock.
                    std::thread([&] {
                        InterProcessLock lock(lockName, true);
                        lock.lock();
                        hold(s, token(slot, 8 + t, serial), rng, false);
                    }).join();
                    continue;
                }
                std::optional<InterProcessLock> fresh;
                InterProcessLock& lock = kept ? *kept : fresh.emplace(lockName, true);
                if (rng() % 4 == 0) {
                    if (!lock.tryLock(rng() % 20))
                        continue;
                } else {
                    lock.lock();
                }
                hold(s, token(slot, t, serial), rng);
                lock.unlock();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    std::_Exit(0);
}

// Opens and drops objects of the name, taking the lock now and then.
[[noreturn]] void churn(Shared& s, uint32_t slot)
{
    std::mt19937 rng(slot);
    for (uint64_t serial = 1;; ++serial) {
        InterProcessLock lock(lockName, true);
        ++s.objectsOpened;
        if (rng() % 3 == 0 && lock.tryLock(0)) {
            hold(s, token(slot, 0, serial), rng);
            lock.unlock();
        }
    }
}

struct Participant {
    pid_t pid;
    uint32_t slot;
    bool isWorker;
};

pid_t start(Shared& s, uint32_t slot, bool isWorker)
{
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        quon::testing::endWithParent(parent);
        if (isWorker)
            worker(s, slot);
        churn(s, slot);
    }
    return pid;
}

// Runs the participants for the time given, killing one every 30-90 ms.
void runParticipants(Shared& s, std::chrono::seconds duration)
{
    std::mt19937 rng(12345);
    std::vector<Participant> running;
    uint32_t nextSlot = 1;
    for (int i = 0; i < workerProcesses + churnProcesses; ++i) {
        const bool isWorker = i < workerProcesses;
        running.push_back({start(s, nextSlot, isWorker), nextSlot, isWorker});
        ++nextSlot;
    }
    const auto end = std::chrono::steady_clock::now() + duration;
    uint64_t lastEntries = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + rng() % 61));
        const uint64_t entries = s.entries.load();
        if (entries != lastEntries) {
            lastEntries = entries;
            lastProgress = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastProgress > hangAfter) {
            s.hang = true;
            break;
        }
        // Half of the kills go to the holder's process, when a process holds it.
        const uint64_t held = s.holder.load();
        auto victim = running.begin() + static_cast<long>(rng() % running.size());
        if (rng() % 2 == 0 && held != 0) {
            auto it = std::find_if(running.begin(), running.end(),
                                   [&](const Participant& p) { return p.slot == slotOf(held); });
            if (it != running.end())
                victim = it;
        }
        if (held != 0 && slotOf(held) == victim->slot) {
            s.abandonedToken = held;
            s.abandonedAt = nowNs();
            ++s.holderKills;
        }
        ::kill(victim->pid, SIGKILL);
        ::waitpid(victim->pid, nullptr, 0);
        ++s.kills;
        *victim = {start(s, nextSlot, victim->isWorker), nextSlot, victim->isWorker};
        ++nextSlot;
    }
    for (const Participant& p : running)
        ::kill(p.pid, SIGKILL);
    for (const Participant& p : running)
        ::waitpid(p.pid, nullptr, 0);
}

// The root of a PID namespace of its own: /proc of the namespace, a small
// pid_max, then the run. False when the machine does not allow it.
bool runInOwnPidNamespace(Shared& s, std::chrono::seconds duration)
{
    const pid_t test = ::getpid();
    const pid_t outer = ::fork();
    if (outer == 0) {
        quon::testing::endWithParent(test);
        if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0)
            std::_Exit(77);
        // The root sees no parent in its namespace (getppid is 0): it learns
        // that the outer process ended from the pipe whose writing end only
        // the outer process holds. Its own end makes the namespace's end.
        int alive[2];
        if (::pipe(alive) != 0)
            std::_Exit(1);
        const pid_t root = ::fork();
        if (root == 0) {
            ::close(alive[1]);
            pollfd outerAlive{alive[0], POLLIN, 0};
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::poll(&outerAlive, 1, 0) != 0)
                std::_Exit(1);
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                std::_Exit(77);
            int pidMax = 0;
            const int fd = ::open("/proc/sys/kernel/pid_max", O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                constexpr const char small[] = "400";
                if (::write(fd, small, sizeof small - 1) == static_cast<ssize_t>(sizeof small - 1))
                    pidMax = 400;
                ::close(fd);
            }
            s.pidMax = pidMax > 0 ? pidMax : -1;
            runParticipants(s, duration);
            std::_Exit(0);
        }
        int status = 0;
        ::waitpid(root, &status, 0);
        std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    int status = 0;
    ::waitpid(outer, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(InterProcessLockStress, KilledHoldersAndWaitersEndedThreadsAndObjectChurn)
{
    const char* soak = std::getenv("QUON_SOAK");
    const auto duration = std::chrono::seconds(soak && std::strcmp(soak, "long") == 0 ? 600 : 20);
    void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto& s = *new (memory) Shared{};
    std::string where;
    if (runInOwnPidNamespace(s, duration)) {
        where = s.pidMax > 0 ? "own PID namespace, pid_max " + std::to_string(s.pidMax.load())
                             : "own PID namespace (pid_max not settable)";
    } else {
        s.~Shared();
        new (memory) Shared{};
        where = "the test's PID namespace (no namespace of its own allowed)";
        runParticipants(s, duration);
    }
    std::printf("named lock stress, %lld s in %s: %d processes x %d threads + %d opening and dropping: entries %llu, "
                "overlaps %llu, kills %llu (%llu of the holder), threads ended holding %llu, take-overs %llu, "
                "longest wait after a death %.1f ms (%llu measured), objects opened by the droppers %llu, hang: %s\n",
                static_cast<long long>(duration.count()), where.c_str(), workerProcesses, threadsPerWorker,
                churnProcesses, static_cast<unsigned long long>(s.entries.load()),
                static_cast<unsigned long long>(s.overlaps.load()), static_cast<unsigned long long>(s.kills.load()),
                static_cast<unsigned long long>(s.holderKills.load()),
                static_cast<unsigned long long>(s.threadsEndedHolding.load()),
                static_cast<unsigned long long>(s.takeovers.load()), s.longestWaitAfterDeathNs.load() / 1e6,
                static_cast<unsigned long long>(s.waitSamples.load()),
                static_cast<unsigned long long>(s.objectsOpened.load()), s.hang ? "yes" : "no");
    EXPECT_FALSE(s.hang) << "no entry for " << hangAfter.count() << " s";
    EXPECT_EQ(s.overlaps, 0u) << "two holders at once";
    EXPECT_GT(s.entries, 0u);
    EXPECT_GT(s.takeovers, 0u) << "no hold was abandoned and taken over";
    ::munmap(memory, sizeof(Shared));
}

namespace {

// The processes below `ancestor` now, from /proc.
std::vector<pid_t> descendantsOf(pid_t ancestor)
{
    std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...: the name may hold spaces and parentheses.
        const size_t close = line.rfind(')');
        char state = 0;
        int parent = 0;
        if (close == std::string::npos || std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2)
            continue;
        if (state != 'Z')
            parents.emplace_back(std::stoi(name), parent);
    }
    std::vector<pid_t> found{ancestor};
    for (size_t i = 0; i < found.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == found[i])
                found.push_back(pid);
    found.erase(found.begin());
    return found;
}

}  // namespace

// A run stopped with SIGTERM (as CTest stops a test at its time-out) takes
// every process it made with it. A supervisor adopts whatever the stopped run
// leaves (a child subreaper), so that nothing escapes the count.
TEST(InterProcessLockStress, AStoppedRunLeavesNoProcessBehind)
{
    const pid_t test = ::getpid();
    const pid_t supervisor = ::fork();
    ASSERT_GE(supervisor, 0);
    if (supervisor == 0) {
        quon::testing::endWithParent(test);
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
            std::_Exit(10);
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            std::_Exit(11);
        self[n] = 0;
        const pid_t run = ::fork();
        if (run == 0) {
            ::execl(self, self, "--gtest_filter=InterProcessLockStress.KilledHoldersAndWaitersEndedThreadsAndObjectChurn",
                    static_cast<char*>(nullptr));
            std::_Exit(12);
        }
        // Stopped once every participant runs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (descendantsOf(run).size() < static_cast<size_t>(workerProcesses + churnProcesses)) {
            if (std::chrono::steady_clock::now() > deadline)
                std::_Exit(13);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(run, SIGTERM);
        // Every process that outlives it comes to this one: wait for all.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const pid_t ended = ::waitpid(-1, nullptr, WNOHANG);
            if (ended < 0 && errno == ECHILD)
                std::_Exit(0);
            if (ended == 0 && std::chrono::steady_clock::now() > end)
                break;
            if (ended == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::vector<pid_t> left = descendantsOf(::getpid());
        for (pid_t pid : left)
            ::kill(pid, SIGKILL);
        while (::waitpid(-1, nullptr, 0) > 0) {
        }
        std::_Exit(20 + static_cast<int>(std::min<size_t>(left.size(), 100)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(supervisor, &status, 0), supervisor);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const int code = WEXITSTATUS(status);
    EXPECT_EQ(code, 0) << (code >= 20 ? std::to_string(code - 20) + " processes outlived the stopped run by 10 s"
                                      : "the supervisor failed at step " + std::to_string(code));
}
