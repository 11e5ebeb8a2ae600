// A program paused at any moment while it acquires (SIGSTOP, or held as a
// debugger's breakpoint holds it: every thread stopped by ptrace) never
// holds up another program on the board: its open, start, stop and free
// answer within their limits. Every process of a cell runs under a
// deadline, and is killed and reaped at its end.
#include "ChildProcess.h"
#include "TempDir.h"

#include <quon_sim_board.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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
                        {"alloc", {{0, ZU_ERR_NOT_ENOUGH_MEMORY}, 3000}},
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
