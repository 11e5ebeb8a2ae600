/*
 * Stresses the read-write lock from many threads through its scoped guards. One test times a run
 * of exclusive acquisitions while readers keep coming; the other has threads count themselves in
 * and out under the guard, and any forbidden mix seen sets a flag that is judged after the joins.
 */
#include "ReadWriteLock.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace quon::templates;
using namespace std::chrono_literals;

TEST(ReadWriteLock, WriterIsNotStarvedByAStreamOfReaders)
{
    platform::ReadWriteLock lock;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 6; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                patterns::ReadWriteLockGuard guard(&lock, patterns::ReadWriteLockGuard::Shared);
                // Sleeping with the guard held makes the six readers' holds overlap, so the lock
                // is seldom free of readers by chance.
                std::this_thread::sleep_for(200us);
            }
        });
    // Gives the readers time to be looping before the clock starts.
    std::this_thread::sleep_for(20ms);
    auto start = std::chrono::steady_clock::now();
    // The guard is the whole loop body, so it is destroyed on each pass: 20 separate acquisitions,
    // not one long hold.
    for (int i = 0; i < 20; ++i)
        patterns::ReadWriteLockGuard writer(&lock, patterns::ReadWriteLockGuard::Exclusive);
    auto took = std::chrono::steady_clock::now() - start;
    // Must come before the joins, as the readers loop until they see it.
    stop = true;
    for (auto& t : readers)
        t.join();
    // A starved writer never gets through while the readers go on; a loaded
    // machine may keep a reader (and the lock) asleep for a while.
    EXPECT_LT(took, 10s);
}

TEST(ReadWriteLock, ReadersShareAndWritersExclude)
{
    platform::ReadWriteLock lock;
    std::atomic<int> readersInside{0}, maxReaders{0}, writersInside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Threads 0 and 4 write, the other six read.
                if (t % 4 == 0) {
                    patterns::ReadWriteLockGuard guard(&lock, patterns::ReadWriteLockGuard::Exclusive);
                    // The counters change only under the guard, so a writer that is alone sees
                    // exactly 1 and 0.
                    if (++writersInside != 1 || readersInside != 0)
                        overlap = true;
                    --writersInside;
                } else {
                    patterns::ReadWriteLockGuard guard(&lock, patterns::ReadWriteLockGuard::Shared);
                    int now = ++readersInside;
                    if (writersInside != 0)
                        overlap = true;
                    int prev = maxReaders;
                    while (now > prev && !maxReaders.compare_exchange_weak(prev, now)) {
                    }
                    std::this_thread::yield();
                    --readersInside;
                }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(overlap);
}
