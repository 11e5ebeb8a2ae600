// A program paused at any moment while it acquires (SIGSTOP, or held as a
// debugger's breakpoint holds it: every thread stopped by ptrace) never
// holds up another program on the board: its open, start, stop and free
// answer within their limits. The same for a program that holds a lock
// shared with other programs while it opens, starts up or scans a board's
// applets, paused there (a signal at a random moment, a breakpoint in the
// applet's load) or stepped through a debugger's conditional breakpoint
// that is never true (stopped often, let run each time): never -27 while it
// works. Every process of a cell runs under a deadline, and is killed and
// reaped at its end.
#include "ChildProcess.h"
#include "TempDir.h"

#include <quon_sim_board.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quon::testing::spawnChild;
using quon::testing::waitChild;
using quon::testing::waitForFile;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t BesideFlags = 0x1;  // a grabber beside a running acquisition
constexpr int32_t Buffers = 4;
constexpr uint32_t StopTimeoutSeconds = 1;

// The round of the holder's loop whose applet load stops the process (0:
// none); set in the holder child only.
std::atomic<int> stopAtAppletLoadRound{0};
std::atomic<int> holderRound{0};

int32_t setByName(Zu_Struct_s* fg, const char* name, uint32_t value)
{
    return Zu_setParameterWithType(fg, Zu_getParameterIdByName(fg, name), &value, 0, ZU_PARAM_TYPE_UINT32_T);
}

void touch(const fs::path& file)
{
    std::ofstream(file) << 1;
}

int32_t elapsedMs(Clock::time_point begin)
{
    return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count());
}

}  // namespace

// args: test, folder, width, height, mode. Acquires without end on board 0
// and takes every picture, as an application does; "ready" after the first.
QUON_TEST_CHILD(pausedAcquirer)
{
    quon::testing::endWithParent(static_cast<pid_t>(std::stol(args[0])));
    const fs::path folder = args[1];
    const uint32_t width = static_cast<uint32_t>(std::stoul(args[2]));
    const uint32_t height = static_cast<uint32_t>(std::stoul(args[3]));
    const bool blocking = args[4] == "blocking";
    // A step that fails says so in "failed", for the test's message.
    auto failed = [&](int step) {
        std::ofstream(folder / "failed") << step << ' ' << getLastErrorNumber();
        return step;
    };
    Zu_Struct_s* fg = Zu_InitEx("Zarnex_A1", 0, 0);
    if (!fg || setByName(fg, "ZU_WIDTH", width) != 0 || setByName(fg, "ZU_HEIGHT", height) != 0)
        return failed(2);
    const size_t frame = quon::sim::frameBytes(quon::sim::frameSettings(0, 0));
    if (frame != size_t{width} * height)
        return failed(3);
    dma_mem* memory = Zu_AllocMemEx(fg, Buffers * frame, Buffers);
    if (!memory || Zu_AcquireEx(fg, 0, 0, blocking ? ZU_ACQ_BLOCKING : ZU_ACQ_STANDARD, memory) != 0)
        return failed(4);
    for (int32_t picture = 1;;) {
        const int32_t arrived = Zu_getLastPicNumberBlockingEx(fg, picture, 0, 10, memory);
        if (arrived < picture)
            return failed(5);
        if (picture == 1)
            touch(folder / "ready");
        for (; blocking && picture <= arrived; ++picture)
            Zu_setStatusEx(fg, ZU_STATUS_UNLOCK, picture, 0, memory);
        picture = arrived + 1;
    }
}

// The hook of a breakpoint on the applet's load: the holder stops itself
// in the load of that round, as a debugger's breakpoint holds it there.
// Exported from the program, so that the runtime's loads come here first.
extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int flags)
{
    using Real = void* (*)(const char*, int);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "dlopen"));
    const int round = stopAtAppletLoadRound.load();
    if (round != 0 && file && std::strstr(file, "Zarnex_A1") && holderRound.load() == round)
        ::raise(SIGSTOP);
    return real(file, flags);
}

// args: test, folder, kind, stop round. Holds the shared locks of `kind`
// over and over; "ready" after the first round.
QUON_TEST_CHILD(holderLoop)
{
    quon::testing::endWithParent(static_cast<pid_t>(std::stol(args[0])));
    const fs::path folder = args[1];
    const std::string kind = args[2];
    stopAtAppletLoadRound = std::stoi(args[3]);
    auto failed = [&](int step) {
        std::ofstream(folder / "failed") << kind << ' ' << step << ' ' << getLastErrorNumber();
        return step;
    };
    if (kind == "acquisition") {
        holderRound = 1;
        Zu_Struct_s* fg = Zu_InitEx("Zarnex_A1", 0, 0);
        dma_mem* memory = fg ? Zu_AllocMemEx(fg, 4 * 4096, 4) : nullptr;
        if (!memory)
            return failed(2);
        uint32_t side = 64;
        Zu_setParameterWithType(fg, Zu_getParameterIdByName(fg, "ZU_WIDTH"), &side, 0, ZU_PARAM_TYPE_UINT32_T);
        Zu_setParameterWithType(fg, Zu_getParameterIdByName(fg, "ZU_HEIGHT"), &side, 0, ZU_PARAM_TYPE_UINT32_T);
        if (Zu_AcquireEx(fg, 0, 0, ZU_ACQ_STANDARD, memory) != 0)
            return failed(3);
        for (int32_t picture = 1;; ++picture) {
            const int32_t arrived = Zu_getLastPicNumberBlockingEx(fg, picture, 0, 10, memory);
            if (arrived < picture)
                return failed(4);
            if (picture == 1)
                touch(folder / "ready");
            picture = arrived;
        }
    }
    for (int round = 1;; ++round) {
        holderRound = round;
        if (kind == "opening" || kind == "init") {
            if (kind == "init" && Zu_InitLibraries(nullptr) != 0)
                return failed(5);
            Zu_Struct_s* fg = Zu_InitEx("Zarnex_A1", 0, 0);
            if (!fg)
                return failed(6);
            Zu_FreeGrabber(fg);
            if (kind == "init")
                Zu_FreeLibraries();
        } else {
            AppletIterator* iterator = nullptr;
            if (Zu_getAppletIterator(1, 0, &iterator, 0) < 0)
                return failed(7);
            Zu_freeAppletIterator(iterator);
        }
        if (round == 1)
            touch(folder / "ready");
    }
}

// args: test, folder. On "go": an open, then a start, a stop and a free
// beside the acquisition; writes each one's code and milliseconds.
QUON_TEST_CHILD(besidePausedAcquirer)
{
    quon::testing::endWithParent(static_cast<pid_t>(std::stol(args[0])));
    const fs::path folder = args[1];
    if (!waitForFile(folder / "go", 60s))
        return 8;
    std::ofstream result(folder / "result.part");
    auto step = [&](const char* name, auto&& operation) {
        const auto begin = Clock::now();
        const int32_t code = operation();
        result << name << ' ' << code << ' ' << elapsedMs(begin) << '\n' << std::flush;
        return code;
    };
    step("open", [] {
        Zu_Struct_s* fg = Zu_InitEx("Zarnex_A1", 0, 0);
        const int32_t code = fg ? 0 : getLastErrorNumber();
        if (fg)
            Zu_FreeGrabber(fg);
        return code;
    });
    Zu_Struct_s* fg = nullptr;
    step("beside", [&] {
        fg = Zu_InitEx("Zarnex_A1", 0, BesideFlags);
        return fg ? 0 : getLastErrorNumber();
    });
    if (fg) {
        const uint32_t seconds = StopTimeoutSeconds;
        Zu_setParameterWithType(fg, ZU_STOP_TIMEOUT, &seconds, 0, ZU_PARAM_TYPE_UINT32_T);
        // A process stopped with the board's lock held refuses even an
        // allocation; one stopped elsewhere only the start on its channel.
        dma_mem* memory = nullptr;
        step("alloc", [&] {
            memory = Zu_AllocMemEx(fg, 4 * 4096, 4);
            return memory ? 0 : Zu_getLastErrorNumber(fg);
        });
        if (memory) {
            step("start", [&] { return Zu_AcquireEx(fg, 0, 1, ZU_ACQ_STANDARD, memory); });
            step("stop", [&] { return Zu_stopAcquireEx(fg, 0, memory, 0); });
        }
        step("free", [&] { return Zu_FreeGrabber(fg); });
    }
    result.close();
    fs::rename(folder / "result.part", folder / "result");
    return 0;
}

namespace {

enum class Pause { Signal, Debugger };
enum class HolderPause { RandomMoment, AppletLoad, SteppedBreakpoint };

const char* name(HolderPause p)
{
    switch (p) {
    case HolderPause::RandomMoment:
        return "stopped at a random moment";
    case HolderPause::AppletLoad:
        return "stopped in the applet's load";
    case HolderPause::SteppedBreakpoint:
        return "stepped through a never-true conditional breakpoint";
    }
    return "";
}



const char* name(Pause p)
{
    return p == Pause::Signal ? "SIGSTOP" : "every thread stopped by ptrace";
}

std::set<pid_t> threadsOf(pid_t pid)
{
    std::set<pid_t> threads;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        threads.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    return threads;
}

// Waits for one thread's stop or end (ptrace's waits need __WALL for threads).
bool waitStopped(pid_t tid, Clock::time_point deadline)
{
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(tid, &status, __WALL | WNOHANG);
        if (r == tid)
            return true;
        if (r < 0 || Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
}

// A paused acquirer: stopped by signal, or each of its threads seized and
// interrupted (as a debugger's all-stop does) until no new thread appears.
class PausedProcess {
public:
    PausedProcess(pid_t pid, Pause how) : pid_(pid), how_(how) {}
    PausedProcess(const PausedProcess&) = delete;
    PausedProcess& operator=(const PausedProcess&) = delete;
    ~PausedProcess() { end(); }

    bool pause()
    {
        const auto deadline = Clock::now() + 10s;
        if (how_ == Pause::Signal) {
            ::kill(pid_, SIGSTOP);
            int status = 0;
            return ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
        }
        for (;;) {
            bool added = false;
            for (pid_t tid : threadsOf(pid_)) {
                if (seized_.count(tid))
                    continue;
                if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
                    denied_ = denied_ || (errno == EPERM && seized_.empty());
                    if (denied_)
                        return false;
                    continue;  // ended meanwhile
                }
                seized_.insert(tid);
                added = true;
                ::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
                if (!waitStopped(tid, deadline))
                    return false;
            }
            if (!added)
                return !seized_.empty();
        }
    }

    // The machine lets no process trace another (a security module, a container).
    bool denied() const { return denied_; }

    // Killed (a stopped process woken so that the kill is taken), every
    // traced thread and the process reaped.
    void end()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::kill(pid_, SIGCONT);
        const auto deadline = Clock::now() + 10s;
        for (pid_t tid : seized_)
            if (tid != pid_)
                waitStopped(tid, deadline);
        waitChild(pid_, 10s);
        pid_ = 0;
    }

private:
    pid_t pid_;
    Pause how_;
    std::set<pid_t> seized_;
    bool denied_ = false;
};

struct Frame {
    uint32_t width, height;
};

struct Answer {
    int32_t code = 1;
    int32_t ms = -1;
};

// The steps of the process beside, by name; empty when it did not answer
// within its limit.
std::map<std::string, Answer> answers(pid_t beside, const fs::path& folder, std::chrono::milliseconds limit)
{
    touch(folder / "go");
    std::map<std::string, Answer> found;
    if (waitChild(beside, limit) != 0)
        return found;
    std::ifstream in(folder / "result");
    std::string step;
    Answer a;
    while (in >> step) {
        in >> a.code >> a.ms;
        found[step] = a;
    }
    return found;
}

// A tracer that stops every thread of the process about a thousand times a
// second and lets each go on at once, as a debugger does at a conditional
// breakpoint whose condition is false. Runs on a thread of its own (ptrace
// requests come from the thread that attached).
class SteppingTracer {
public:
    explicit SteppingTracer(pid_t pid) : pid_(pid), thread_([this] { run(); }) {}
    ~SteppingTracer()
    {
        done_ = true;
        thread_.join();
    }
    bool denied() const { return denied_; }
    int stops() const { return stops_; }

private:
    void run()
    {
        std::set<pid_t> seized;
        while (!done_) {
            for (pid_t tid : threadsOf(pid_)) {
                if (seized.count(tid))
                    continue;
                if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) == 0) {
                    seized.insert(tid);
                } else if (errno == EPERM && seized.empty()) {
                    denied_ = true;
                    return;
                }
            }
            for (pid_t tid : seized)
                ::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
            for (pid_t tid : seized) {
                int status = 0;
                ::waitpid(tid, &status, __WALL);
            }
            ++stops_;
            std::this_thread::sleep_for(300us);  // the condition's evaluation
            for (pid_t tid : seized)
                ::ptrace(PTRACE_CONT, tid, nullptr, nullptr);
            std::this_thread::sleep_for(700us);
        }
        for (pid_t tid : seized)
            ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    }

    pid_t pid_;
    std::atomic<bool> done_{false};
    std::atomic<bool> denied_{false};
    std::atomic<int> stops_{0};
    std::thread thread_;
};

void endProcess(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::kill(pid, SIGCONT);
    waitChild(pid, 10s);
}

int pausesPerCell()
{
    const char* soak = std::getenv("QUON_SOAK");
    return soak && std::string(soak) == "long" ? 20 : 2;
}

}  // namespace

TEST(PausedAcquirer, AnotherProcessOpensStartsStopsAndFreesWithinItsLimitsWhereverTheAcquirerWasPaused)
{
    // 4 KiB, 64 KiB and 1 MiB frames of 8-bit pixels.
    const Frame frames[] = {{64, 64}, {256, 256}, {1024, 1024}};
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment(0, 200);
    const std::string test = std::to_string(::getpid());
    const int pauses = pausesPerCell();
    for (Pause how : {Pause::Signal, Pause::Debugger}) {
        for (const Frame& frame : frames) {
            for (const char* mode : {"standard", "blocking"}) {
                for (int i = 0; i < pauses; ++i) {
                    const int pauseAfterMs = moment(random);
                    SCOPED_TRACE(std::string(name(how)) + ", " + std::to_string(frame.width) + " x " +
                                 std::to_string(frame.height) + ", " + mode + ", paused " +
                                 std::to_string(pauseAfterMs) + " ms after the first picture (seed " +
                                 std::to_string(seed) + ")");
                    quon::testing::TempDir dir;
                    PausedProcess acquirer(spawnChild("pausedAcquirer", {test, dir.path().string(),
                                                                         std::to_string(frame.width),
                                                                         std::to_string(frame.height), mode}),
                                           how);
                    if (!waitForFile(dir.path() / "ready", 20s)) {
                        std::string step;
                        std::getline(std::ifstream(dir.path() / "failed"), step);
                        FAIL() << "the acquirer took no picture; failed at: " << step;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(pauseAfterMs));
                    const bool paused = acquirer.pause();
                    if (acquirer.denied()) {
                        std::printf("not tried: held as a debugger holds it (this machine lets no process trace "
                                    "another)\n");
                        break;
                    }
                    ASSERT_TRUE(paused);
                    const pid_t beside = spawnChild("besidePausedAcquirer", {test, dir.path().string()});
                    auto found = answers(beside, dir.path(), 20s);
                    ASSERT_FALSE(found.empty()) << "the process beside did not answer within 20 s";
                    // The paused process still holds its run: an opening for the
                    // board is refused, a start on its channel too; nothing else
                    // waits for it.
                    const std::map<std::string, std::pair<std::set<int32_t>, int32_t>> expected{
                        {"open", {{-27}, 3000}},
                        {"beside", {{0}, 3000}},
                        {"alloc", {{0, ZU_ERR_BOARD_LOCKED}, 3000}},
                        {"start", {{-28, -27}, 3000}},
                        {"stop", {{0, -27}, 1000 * static_cast<int32_t>(StopTimeoutSeconds) + 1000}},
                        {"free", {{0}, 3000}},
                    };
                    std::string all;
                    for (const auto& [step, a] : found)
                        all += step + " " + std::to_string(a.code) + " in " + std::to_string(a.ms) + " ms; ";
                    SCOPED_TRACE("answers: " + all);
                    for (const auto& [step, want] : expected) {
                        const bool optional = step == "start" || step == "stop";  // after a refused allocation
                        if (optional && found.count("alloc") && found.at("alloc").code != 0)
                            continue;
                        ASSERT_TRUE(found.count(step)) << step << " never answered";
                        EXPECT_TRUE(want.first.count(found[step].code)) << step << " answered " << found[step].code;
                        EXPECT_LE(found[step].ms, want.second) << step;
                    }
                }
            }
        }
    }
}

TEST(PausedHolder, AnotherProcessAnswersWithinItsLimitsAndNeverMeetsAWorkingHolderAsStopped)
{
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment(100, 900);
    std::uniform_int_distribution<int> loadRound(2, 4);
    const std::string test = std::to_string(::getpid());
    const int moments = pausesPerCell();
    for (HolderPause how : {HolderPause::RandomMoment, HolderPause::AppletLoad, HolderPause::SteppedBreakpoint}) {
        for (const char* kind : {"opening", "init", "reconfiguration", "acquisition"}) {
            // The applet is loaded by openings only; an applet scan and a
            // running acquisition load none.
            if (how == HolderPause::AppletLoad && (std::string(kind) == "reconfiguration" || std::string(kind) == "acquisition"))
                continue;
            for (int i = 0; i < moments; ++i) {
                const int afterMs = moment(random);
                const int round = how == HolderPause::AppletLoad ? loadRound(random) : 0;
                SCOPED_TRACE(std::string(name(how)) + ", holder: " + kind + ", " +
                             (round ? "in round " + std::to_string(round) : std::to_string(afterMs) + " ms in") +
                             " (seed " + std::to_string(seed) + ")");
                quon::testing::TempDir dir;
                const pid_t holder =
                    spawnChild("holderLoop", {test, dir.path().string(), kind, std::to_string(round)});
                struct Reap {
                    pid_t pid;
                    ~Reap() { endProcess(pid); }
                } reap{holder};
                if (!waitForFile(dir.path() / "ready", 20s)) {
                    std::string failed;
                    std::getline(std::ifstream(dir.path() / "failed"), failed);
                    FAIL() << "the holder did not start; failed at: " << failed;
                }
                std::unique_ptr<SteppingTracer> tracer;
                if (how == HolderPause::RandomMoment) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
                    ::kill(holder, SIGSTOP);
                }
                if (how != HolderPause::SteppedBreakpoint) {
                    const auto until = Clock::now() + 20s;
                    int status = 0;
                    while (::waitpid(holder, &status, WUNTRACED | WNOHANG) != holder && Clock::now() < until)
                        std::this_thread::sleep_for(1ms);
                    ASSERT_TRUE(WIFSTOPPED(status)) << "the holder never stopped";
                }
                if (how == HolderPause::SteppedBreakpoint) {
                    tracer = std::make_unique<SteppingTracer>(holder);
                    std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
                    if (tracer->denied()) {
                        std::printf("not tried: %s (this machine lets no process trace another)\n", name(how));
                        break;
                    }
                }
                const pid_t beside = spawnChild("besidePausedAcquirer", {test, dir.path().string()});
                auto found = answers(beside, dir.path(), 20s);
                const bool working = how == HolderPause::SteppedBreakpoint;
                tracer.reset();
                ASSERT_FALSE(found.empty()) << "the process beside did not answer within 20 s";
                std::string all;
                for (const auto& [step, a] : found)
                    all += step + " " + std::to_string(a.code) + " in " + std::to_string(a.ms) + " ms; ";
                SCOPED_TRACE("answers: " + all);
                // A stopped holder is answered -27 where it holds what the
                // step needs; a working one is waited for. An opening that
                // loads the design beside a running acquisition is -27
                // either way (the board is in use).
                const bool acquiring = std::string(kind) == "acquisition";
                const std::map<std::string, std::pair<std::set<int32_t>, int32_t>> expected{
                    {"open", {working && !acquiring ? std::set<int32_t>{0} : std::set<int32_t>{0, -27}, 5000}},
                    {"beside", {working ? std::set<int32_t>{0} : std::set<int32_t>{0, -27}, 5000}},
                    {"alloc", {working ? std::set<int32_t>{0} : std::set<int32_t>{0, -27}, 5000}},
                    {"start", {working ? std::set<int32_t>{0, -28} : std::set<int32_t>{0, -27, -28}, 5000}},
                    {"stop", {working ? std::set<int32_t>{0} : std::set<int32_t>{0, -27}, 5000}},
                    {"free", {{0}, 5000}},
                };
                for (const auto& [step, want] : expected) {
                    // Steps after a refused one are not taken.
                    if (step != "open" && step != "beside" && !found.count(step))
                        continue;
                    ASSERT_TRUE(found.count(step)) << step << " never answered";
                    EXPECT_TRUE(want.first.count(found[step].code)) << step << " answered " << found[step].code;
                    EXPECT_LE(found[step].ms, want.second) << step;
                }
            }
        }
    }
}
