// The named inter-process lock, uncontended: one lock/unlock pair by the
// thread that is alone with it, as every camera register transaction pays it.
// The figure is the best of several rounds (CPU time of the thread).
#include "InterProcessLock.h"
#include "RuntimeFolder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr double kLimitNs = 50.0;
constexpr int kRounds = 15;
constexpr int kPairsPerRound = 2000000;

double threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

}  // namespace

int main()
{
    quon::bench::useOwnRuntimeFolder();
    quon::templates::platform::InterProcessLock lock("quon_lock_bench", true);
    double best = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        const double start = threadCpuNs();
        for (int i = 0; i < kPairsPerRound; ++i) {
            lock.lock();
            lock.unlock();
        }
        best = std::min(best, (threadCpuNs() - start) / kPairsPerRound);
    }
    std::printf("named lock uncontended lock/unlock pair: %.1f ns (limit %.0f ns: %s)\n", best, kLimitNs,
                best < kLimitNs ? "ok" : "MISSED");
    return 0;
}
