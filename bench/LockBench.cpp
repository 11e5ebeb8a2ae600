// The named inter-process lock, uncontended: one lock/unlock pair by the
// thread that is alone with it, as every camera register transaction pays it,
// beside the same pair on a plain process-shared, robust, recursive mutex
// (what the named lock is built on) in the same run. Rounds of the two are
// taken in turn; each figure is its best round (CPU time of the thread), so
// that load on the machine moves both alike. The named lock is to cost at
// most kLimitRatio times the plain pair: the free take is one try of the
// mutex, no clock, no look at a holder, no system call.
#include "InterProcessLock.h"
#include "RuntimeFolder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>

namespace {

constexpr double kLimitRatio = 1.6;
constexpr int kRounds = 15;
constexpr int kPairsPerRound = 2000000;

double threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

template <typename Pair>
double nsPerPair(Pair&& pair)
{
    const double start = threadCpuNs();
    for (int i = 0; i < kPairsPerRound; ++i)
        pair();
    return (threadCpuNs() - start) / kPairsPerRound;
}

}  // namespace

int main()
{
    quon::bench::useOwnRuntimeFolder();
    quon::templates::platform::InterProcessLock lock("quon_lock_bench", true);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_t plain;
    pthread_mutex_init(&plain, &attributes);
    pthread_mutexattr_destroy(&attributes);
    double named = 1e300, reference = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        named = std::min(named, nsPerPair([&] {
                             lock.lock();
                             lock.unlock();
                         }));
        reference = std::min(reference, nsPerPair([&] {
                                 pthread_mutex_lock(&plain);
                                 pthread_mutex_unlock(&plain);
                             }));
    }
    pthread_mutex_destroy(&plain);
    const double ratio = named / reference;
    const bool ok = ratio <= kLimitRatio;
    std::printf("named lock uncontended lock/unlock pair: %.1f ns, a plain process-shared robust recursive mutex's "
                "%.1f ns, ratio %.2f (limit %.2f: %s)\n",
                named, reference, ratio, kLimitRatio, ok ? "ok" : "MISSED");
    return ok ? 0 : 1;
}
