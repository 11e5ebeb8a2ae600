// Keeps a benchmark on the two processors of the machine that hand a cache
// line to each other fastest. A frame hand-over between a producer and a
// consumer thread costs what the machine charges for moving lines between
// the two processors they run on: on a virtual machine whose processors lie
// in different cache domains that is several times more for some pairs
// than for others, so a run would measure where the scheduler put the
// threads. Both sides of every ratio then run on the same pair. Threads
// made after the call (the simulated board's) inherit the pair.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace quon::bench {

namespace detail {

inline bool pinTo(const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// Nanoseconds of one hand-over of a line between the two processors.
inline double handOverNs(int a, int b)
{
    constexpr int kRounds = 20000;
    alignas(64) std::atomic<int> flag{0};
    std::thread partner([&] {
        pinTo({b});
        for (int i = 0; i < kRounds; ++i) {
            while (flag.load(std::memory_order_acquire) != 2 * i + 1)
                ;
            flag.store(2 * i + 2, std::memory_order_release);
        }
    });
    pinTo({a});
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        flag.store(2 * i + 1, std::memory_order_release);
        while (flag.load(std::memory_order_acquire) != 2 * i + 2)
            ;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
    partner.join();
    return ns / kRounds / 2;
}

}  // namespace detail

// Pins the calling thread to the fastest pair of the processors it may use
// and prints the pair; does nothing with fewer than two.
inline void useFastestCorePair()
{
    cpu_set_t allowed;
    if (pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed) != 0)
        return;
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    if (cpus.size() < 2)
        return;
    double best = 1e30, slowest = 0;
    std::pair<int, int> pair{cpus[0], cpus[1]};
    for (size_t i = 0; i < cpus.size(); ++i)
        for (size_t j = i + 1; j < cpus.size(); ++j) {
            const double ns = detail::handOverNs(cpus[i], cpus[j]);
            slowest = std::max(slowest, ns);
            if (ns < best) {
                best = ns;
                pair = {cpus[i], cpus[j]};
            }
        }
    detail::pinTo({pair.first, pair.second});
    std::printf("processors %d and %d: a cache line handed over in %.0f ns (slowest pair of this machine %.0f ns)\n",
                pair.first, pair.second, best, slowest);
}

}  // namespace quon::bench
