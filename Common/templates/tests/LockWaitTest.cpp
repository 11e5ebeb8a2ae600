// The one wait for a lock shared between processes: a holder that made no
// progress between two looks ends the wait with its pid; a holder that works,
// also while a tracer stops it a thousand times a second, is waited for; a
// thread of the waiter's own process is never taken for a stopped peer.
#include "LockWait.h"
#include "StoppedChild.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace quon::templates::platform;
using Clock = std::chrono::steady_clock;
using quon::testing::stopBySignal;

namespace {

// A robust, process-shared mutex in memory shared with fork children.
struct Shared {
    pthread_mutex_t mutex;
    uint64_t acquisitions;
    std::atomic<int> phase;   // set by the holder once it holds the lock
    std::atomic<int> holderTid;
    std::atomic<int> go;      // set by the test for a child's next step
    std::atomic<int> result;  // a child's answer
};

class SharedBlock {
public:
    SharedBlock()
    {
        void* p = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::runtime_error("mmap");
        s_ = new (p) Shared{};
        pthread_mutexattr_t a;
        pthread_mutexattr_init(&a);
        pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&s_->mutex, &a);
        pthread_mutexattr_destroy(&a);
    }
    ~SharedBlock() { ::munmap(s_, sizeof(Shared)); }
    Shared& operator*() const { return *s_; }
    Shared* operator->() const { return s_; }
    SharedMutexRef ref() const { return {s_->mutex, s_->acquisitions, ownPidNamespace()}; }

private:
    Shared* s_;
};

LockWaitLimits within(std::chrono::milliseconds limit)
{
    return LockWaitLimits::within(limit);
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s)
{
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A child that runs `body` and ends with it; killed and reaped at the end.
class Child {
public:
    explicit Child(const std::function<int()>& body)
    {
        pid_ = ::fork();
        if (pid_ == 0)
            ::_exit(body());
    }
    ~Child()
    {
        ::kill(pid_, SIGKILL);
        ::kill(pid_, SIGCONT);
        int status = 0;
        ::waitpid(pid_, &status, __WALL);
    }
    pid_t pid() const { return pid_; }
    // Its exit code, waited for; -1 when it did not end in time.
    int exitCode(std::chrono::milliseconds limit = 10s)
    {
        int status = 0;
        const bool ended = waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_;
};

// A holder's work while it holds the lock (Doze: long naps, hardly a tick
// of processor time).
enum class Work { Spin, Sleep, Doze };

// Takes the file lock at `path` and works on while holding it.
int holdFileLock(const std::string& path, Shared& s, Work work)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return 3;
    s.phase = 1;
    for (std::atomic<uint64_t> n{0};; n.fetch_add(1, std::memory_order_relaxed))
        if (work != Work::Spin)
            ::usleep(work == Work::Sleep ? 1000 : 20000);
}

int holdForever(Shared& s, Work work)
{
    if (!lockSharedMutex({s.mutex, s.acquisitions, ownPidNamespace()}, within(10s)).acquired())
        return 3;
    s.holderTid = static_cast<int>(::syscall(SYS_gettid));
    s.phase = 1;
    for (std::atomic<uint64_t> n{0};; n.fetch_add(1, std::memory_order_relaxed))
        if (work != Work::Spin)
            ::usleep(work == Work::Sleep ? 1000 : 20000);
}

// Every thread stopped by ptrace, as a debugger's breakpoint stops it.
bool seizeAndInterrupt(pid_t tid)
{
    if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0)
        return false;
    ::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
    int status = 0;
    return ::waitpid(tid, &status, __WALL) == tid;
}

// Stops the process (its one thread) often and lets it run each time, as a
// debugger does at a conditional breakpoint that is never true. ptrace
// requests come from the thread that seized the tracee.
class SteppingTracer {
public:
    explicit SteppingTracer(pid_t pid) : pid_(pid), thread_([this] { run(); }) {}
    ~SteppingTracer() { end(); }
    // Ends the stepping (the tracee let go, running); the stops made.
    int end()
    {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
        return stops_;
    }
    bool denied() const { return denied_; }
    int stops() const { return stops_; }

private:
    void run()
    {
        if (::ptrace(PTRACE_SEIZE, pid_, nullptr, nullptr) != 0) {
            denied_ = true;
            return;
        }
        while (!done_) {
            ::ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr);
            int status = 0;
            if (::waitpid(pid_, &status, __WALL) != pid_)
                return;
            ++stops_;
            std::this_thread::sleep_for(200us);  // the condition's evaluation
            ::ptrace(PTRACE_CONT, pid_, nullptr, nullptr);
            std::this_thread::sleep_for(600us);
        }
        ::ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr);
        int status = 0;
        ::waitpid(pid_, &status, __WALL);
        ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
    }

    pid_t pid_;
    std::atomic<bool> done_{false};
    std::atomic<bool> denied_{false};
    std::atomic<int> stops_{0};
    std::thread thread_;
};

}  // namespace

TEST(LockWait, TheNoProgressTestAsksForTheSameStoppedHolderOfTheSameAcquisitionWithoutCpuTime)
{
    const HolderLook base{100, 90, 5000, 7, 40, 123456, true};
    struct Case {
        const char* title;
        std::function<void(HolderLook&)> change;  // applied to the second look
        bool paused;
    } cases[] = {
        {"nothing changed", [](HolderLook&) {}, true},
        {"CPU ticks spent", [](HolderLook& l) { ++l.cpuTicks; }, false},
        {"time on a processor spent", [](HolderLook& l) { l.runNs += 1; }, false},
        {"the lock taken anew", [](HolderLook& l) { ++l.acquisitions; }, false},
        {"another thread holds it", [](HolderLook& l) { l.tid = 101; }, false},
        {"another process holds it", [](HolderLook& l) { l.pid = 91; }, false},
        {"a new process of the same id", [](HolderLook& l) { ++l.startTime; }, false},
        {"running at the second look", [](HolderLook& l) { l.stopped = false; }, false},
    };
    for (const Case& c : cases) {
        HolderLook second = base;
        c.change(second);
        EXPECT_EQ(pausedBetween(base, second), c.paused) << c.title;
        HolderLook firstRunning = base;
        firstRunning.stopped = false;
        EXPECT_FALSE(pausedBetween(firstRunning, second)) << c.title << ", running at the first look";
    }
}

// A holder paused by a signal or held as a debugger holds it: the wait
// ends within a few looks with the holder's pid.
TEST(LockWait, AStoppedHolderEndsTheWaitWithItsPid)
{
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "held by ptrace" : "SIGSTOP");
        SharedBlock block;
        Child holder([&] { return holdForever(*block, Work::Spin); });
        ASSERT_TRUE(waitFor([&] { return block->phase.load() == 1; }));
        if (traced) {
            if (!seizeAndInterrupt(holder.pid())) {
                std::printf("not tried: held by ptrace (this machine lets no process trace another)\n");
                continue;
            }
        } else {
            ASSERT_TRUE(stopBySignal(holder.pid()));
        }
        const auto begin = Clock::now();
        const LockWaitResult r = lockSharedMutex(block.ref(), within(10s));
        EXPECT_EQ(r.outcome, LockWaitOutcome::HolderStopped);
        EXPECT_EQ(r.holderPid, holder.pid());
        EXPECT_LT(Clock::now() - begin, 2s);
    }
}

// A working holder, also one that a tracer stops about a thousand times a
// second and lets run (a conditional breakpoint that is never true), is
// waited for until the waiter gives up; never answered as stopped. The wait
// lasts a count of looks and of the tracer's stops, not a time: a loaded
// machine stretches it instead of making it a test of fewer stops.
TEST(LockWait, AWorkingHolderIsWaitedForAlsoWhileATracerStopsItOften)
{
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "stopped and let run by a tracer" : "untraced");
        SharedBlock block;
        Child holder([&] { return holdForever(*block, Work::Spin); });
        ASSERT_TRUE(waitFor([&] { return block->phase.load() == 1; }));
        std::unique_ptr<SteppingTracer> tracer;
        if (traced)
            tracer = std::make_unique<SteppingTracer>(holder.pid());
        // A count of looks and of tracer stops, not a time: a loaded machine
        // makes fewer of each in a second.
        constexpr int kLooks = 30;     // 1.5 s on an idle machine
        constexpr int kStops = 300;
        int looks = 0;
        LockWaitLimits limits = within(120s);
        limits.givenUp = [&] {
            return ++looks >= kLooks && (!tracer || tracer->denied() || tracer->stops() >= kStops);
        };
        const LockWaitResult r = lockSharedMutex(block.ref(), limits);
        const int stops = tracer ? tracer->end() : 0;
        if (tracer && tracer->denied()) {
            std::printf("not tried: traced (this machine lets no process trace another)\n");
            continue;
        }
        EXPECT_EQ(r.outcome, LockWaitOutcome::TimedOut);
        EXPECT_GE(looks, kLooks);
        if (traced) {
            EXPECT_GE(stops, kStops) << "the tracer hardly stopped the holder";
        }
    }
}

// One thread of a process holds the lock and is held by a debugger; the
// process's own wait for it runs to its deadline instead of taking its own
// thread for a stopped peer.
TEST(LockWait, AThreadOfTheWaitersOwnProcessIsNeverTakenForAStoppedPeer)
{
    SharedBlock block;
    Child process([&] {
        std::thread([&] { holdForever(*block, Work::Sleep); }).detach();
        if (!waitFor([&] { return block->go.load() == 1; }, 20s))
            return 4;
        const LockWaitResult r = lockSharedMutex(block.ref(), within(600ms));
        block->result = r.outcome == LockWaitOutcome::TimedOut ? 1 : r.outcome == LockWaitOutcome::HolderStopped ? 2 : 3;
        for (;;)
            ::pause();
    });
    ASSERT_TRUE(waitFor([&] { return block->phase.load() == 1; }));
    const pid_t thread = block->holderTid.load();
    if (!seizeAndInterrupt(thread)) {
        std::printf("not tried: a thread held by ptrace (this machine lets no process trace another)\n");
        return;
    }
    block->go = 1;
    EXPECT_TRUE(waitFor([&] { return block->result.load() != 0; }));
    // Let go before the process is killed: a traced thread is reaped by its tracer.
    ::ptrace(PTRACE_DETACH, thread, nullptr, nullptr);
    EXPECT_EQ(block->result.load(), 1) << "2: the own thread was taken for a stopped peer";
}

// The process-held form (flock): the holder is found in /proc/locks.
TEST(LockWait, AFileLockOfAStoppedProcessEndsTheWaitAndOfAWorkingOneTimesOut)
{
    quon::testing::TempDir dir;
    const std::string path = (dir.path() / "held.lock").string();
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "stopped holder" : "working holder");
        SharedBlock block;
        Child holder([&] { return holdFileLock(path, *block, Work::Spin); });
        ASSERT_TRUE(waitFor([&] { return block->phase.load() == 1; }));
        if (stopped) {
            ASSERT_TRUE(stopBySignal(holder.pid()));
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const LockWaitResult r = lockSharedFile(fd, LOCK_EX, within(stopped ? 10s : 800ms));
        ::close(fd);
        if (stopped) {
            EXPECT_EQ(r.outcome, LockWaitOutcome::HolderStopped);
            EXPECT_EQ(r.holderPid, holder.pid());
        } else {
            EXPECT_EQ(r.outcome, LockWaitOutcome::TimedOut);
        }
    }
}

// A process holding a file lock that mostly sleeps while a tracer steps it
// is a working holder: its main thread is often in a trace stop and its
// whole ticks do not move, but every step runs it for a moment.
TEST(LockWait, AFileLockOfASleepingHolderSteppedByATracerIsWaitedFor)
{
    quon::testing::TempDir dir;
    const std::string path = (dir.path() / "held.lock").string();
    SharedBlock block;
    Child holder([&] { return holdFileLock(path, *block, Work::Doze); });
    ASSERT_TRUE(waitFor([&] { return block->phase.load() == 1; }));
    SteppingTracer tracer(holder.pid());
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const LockWaitResult r = lockSharedFile(fd, LOCK_EX, within(4s));
    ::close(fd);
    const int stops = tracer.end();
    if (tracer.denied()) {
        std::printf("not tried: traced (this machine lets no process trace another)\n");
        return;
    }
    EXPECT_EQ(r.outcome, LockWaitOutcome::TimedOut) << "stopped holder " << r.holderPid;
    EXPECT_GT(stops, 100) << "the tracer hardly stopped the holder";
}

// Taken and given back: the count of acquisitions moves with every take,
// and a holder that ended leaves the lock to the next taker.
TEST(LockWait, EveryTakeCountsAndAnAbandonedLockIsTakenOver)
{
    SharedBlock block;
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(lockSharedMutex(block.ref(), within(1s)).acquired());
        EXPECT_EQ(block->acquisitions, static_cast<uint64_t>(i));
        pthread_mutex_unlock(&block->mutex);
    }
    {
        Child holder([&] {
            return lockSharedMutex(block.ref(), within(10s)).acquired() ? 0 : 3;  // ends holding it
        });
        EXPECT_EQ(holder.exitCode(), 0);
    }
    const LockWaitResult r = lockSharedMutex(block.ref(), within(1s));
    EXPECT_TRUE(r.acquired());
    EXPECT_TRUE(r.abandoned);
    pthread_mutex_unlock(&block->mutex);
}

// A shared block's gate: the kernel does not name its holder, but every
// user of the block holds its file shared. A user found stopped while the
// gate stays taken ends the wait naming it; otherwise the deadline ends it
// as a refusal that says what is known.
TEST(LockWait, AGateEndsBesideAStoppedUserNamingItAndElseAtItsDeadlineAsUnseen)
{
    quon::testing::TempDir dir;
    const std::string path = (dir.path() / "block").string();
    for (const bool user : {true, false}) {
        SCOPED_TRACE(user ? "the gate's holder uses the file" : "the gate's holder holds no flock");
        SharedBlock block;
        Child holder([&] {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || (user && ::flock(fd, LOCK_SH | LOCK_NB) != 0))
                return 3;
            if (!lockFileGate(fd, within(1s)).acquired())
                return 4;
            block->phase = 1;
            for (;;)
                ::pause();
        });
        ASSERT_TRUE(waitFor([&] { return block->phase.load() == 1; }));
        ASSERT_TRUE(stopBySignal(holder.pid()));
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const auto begin = Clock::now();
        const LockWaitResult r = lockFileGate(fd, within(600ms));
        const auto took = Clock::now() - begin;
        ::close(fd);
        EXPECT_LT(took, 1s);
        if (user) {
            EXPECT_EQ(r.outcome, LockWaitOutcome::HolderStopped);
            EXPECT_EQ(r.holderPid, holder.pid());
            EXPECT_EQ(describeHolder(r), "the stopped process " + std::to_string(holder.pid()));
        } else {
            EXPECT_EQ(r.outcome, LockWaitOutcome::HolderUnseen);
            EXPECT_EQ(r.unseen, UnseenHolder::Unnamed);
            EXPECT_NE(describeHolder(r).find("kernel does not name"), std::string::npos) << describeHolder(r);
        }
    }
}

// A tracer that keeps its tracee running (strace -f) but waits for a busy
// processor leaves the tracee in a trace stop between looks: the tracee is
// not taken for stopped while its tracer is runnable; a tracer that sleeps
// (a debugger at its prompt) holds it stopped.
TEST(LockWait, ATraceStopIsAStopOnlyWhileTheTracerDoesNotRun)
{
    for (const bool tracerRuns : {true, false}) {
        SCOPED_TRACE(tracerRuns ? "tracer runnable" : "tracer asleep");
        SharedBlock block;
        Child holder([&] { return holdForever(*block, Work::Sleep); });
        ASSERT_TRUE(waitFor([&] { return block->phase.load() == 1; }));
        std::atomic<bool> done{false};
        std::atomic<int> traced{0};  // 1 stopped by the tracer, -1 denied
        std::thread tracer([&] {
            if (::ptrace(PTRACE_SEIZE, holder.pid(), nullptr, nullptr) != 0) {
                traced = -1;
                return;
            }
            ::ptrace(PTRACE_INTERRUPT, holder.pid(), nullptr, nullptr);
            int status = 0;
            ::waitpid(holder.pid(), &status, __WALL);
            traced = 1;
            // Runnable throughout (spinning), as a starved tracer is, or asleep.
            while (!done)
                if (!tracerRuns)
                    std::this_thread::sleep_for(1ms);
            ::ptrace(PTRACE_DETACH, holder.pid(), nullptr, nullptr);
        });
        ASSERT_TRUE(waitFor([&] { return traced.load() != 0; }));
        if (traced == -1) {
            tracer.join();
            std::printf("not tried: traced (this machine lets no process trace another)\n");
            continue;
        }
        const LockWaitResult r = lockSharedMutex(block.ref(), within(800ms));
        done = true;
        tracer.join();
        EXPECT_EQ(r.outcome, tracerRuns ? LockWaitOutcome::TimedOut : LockWaitOutcome::HolderStopped);
    }
}
