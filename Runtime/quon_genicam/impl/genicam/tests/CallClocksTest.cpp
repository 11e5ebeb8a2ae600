// What a fast call on the simulated camera costs in clock reads: a read of
// a feature the description lets the library cache, or a register read, that
// takes less than the budget's first slice of wall time reads no CPU clock
// (a system call; the monotonic clock is read in user space). The calls run
// on a thread of their own under a seccomp filter that traps every read of a
// CPU clock (clock_gettime of a process's or a thread's, getrusage, times)
// and counts it; every other system call passes.
#include "CxpCameraRig.h"
#include "ThreadCpuBound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <functional>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

namespace quon::genicam::testing {
namespace {

std::atomic<int> cpuClockReads{0};

void countCpuClockRead(int, siginfo_t*, void* context)
{
    cpuClockReads.fetch_add(1);
    // The call answers a failure; the trapped read does not happen.
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = -EPERM;
}

// Traps, on the calling thread only, each system call that reads a CPU
// clock: clock_gettime of CLOCK_PROCESS_CPUTIME_ID, CLOCK_THREAD_CPUTIME_ID
// or a clock of another process or thread (a negative id), getrusage, times.
bool trapCpuClockReads()
{
    constexpr uint32_t kArg0Low = offsetof(seccomp_data, args[0]);
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrusage, 8, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_times, 7, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clock_gettime, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArg0Low),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, CLOCK_PROCESS_CPUTIME_ID, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, CLOCK_THREAD_CPUTIME_ID, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x80000000u, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

struct Tally {
    int fast = 0;          // calls that took less than the first slice of wall time
    int fastReading = 0;   // of those, calls that read a CPU clock
    int failed = 0;        // calls that did not answer 0
};

// kCalls calls of each kind on a filtered thread of their own.
constexpr int kCalls = 2000;

TEST(CallClocks, AFastCallOnTheSimulatedCameraReadsNoCpuClock)
{
    int64_t width = 0;
    uint32_t raw = 0;
    CxpCameraBoard rig;
    QgcCameraHandle* camera = rig.camera();
    ASSERT_EQ(Qgc_connectCamera(camera), 0);
    ASSERT_EQ(Qgc_getIntegerValue(camera, "Width", &width), 0);  // cached from here on

    struct sigaction trap{};
    struct sigaction before{};
    trap.sa_sigaction = countCpuClockRead;
    trap.sa_flags = SA_SIGINFO;
    ASSERT_EQ(sigaction(SIGSYS, &trap, &before), 0);

    struct Case {
        const char* what;
        std::function<int32_t()> call;
    };
    const Case cases[] = {
        {"Qgc_getIntegerValue \"Width\"", [&] { return Qgc_getIntegerValue(camera, "Width", &width); }},
        {"Qgc_registerReadFromCamera", [&] { return Qgc_registerReadFromCamera(camera, &raw, 0x6000); }},
    };
    bool filtered = false;
    int controlReads = 0;
    std::vector<Tally> tallies(std::size(cases));
    std::thread([&] {
        if (!trapCpuClockReads())
            return;
        filtered = true;
        // The filter sees a read of the thread's CPU clock.
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        controlReads = cpuClockReads.exchange(0);
        for (size_t c = 0; c < std::size(cases); ++c)
            for (int i = 0; i < kCalls; ++i) {
                const int readsBefore = cpuClockReads.load();
                const int64_t begin = monotonicNs();
                const int32_t result = cases[c].call();
                const bool fast = monotonicNs() - begin < GenApi::engine::ThreadCpuBound::kFirstLookNs;
                tallies[c].failed += result != 0;
                tallies[c].fast += fast;
                tallies[c].fastReading += fast && cpuClockReads.load() != readsBefore;
            }
    }).join();
    sigaction(SIGSYS, &before, nullptr);

    ASSERT_TRUE(filtered) << "the seccomp filter could not be set";
    ASSERT_EQ(controlReads, 1) << "the filter did not count a read of the thread's CPU clock";
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(cases[c].what);
        EXPECT_EQ(tallies[c].failed, 0);
        // A call that a loaded machine stretched past the slice may look.
        EXPECT_GT(tallies[c].fast, kCalls / 2);
        EXPECT_EQ(tallies[c].fastReading, 0) << "of " << tallies[c].fast << " fast calls";
    }
}

}  // namespace
}  // namespace quon::genicam::testing
