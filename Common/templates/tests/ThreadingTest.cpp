/*
 * Tests starting, joining and restarting a SimpleThread, and the blocking, ordering and
 * interruption of a SynchronizedQueue. GateThread's body records what it sees and then waits at a
 * gate, so a test decides how long the thread runs. The queue tests park helper threads in push or
 * pop and check what releases them.
 */
#include "SimpleThread.h"
#include "SynchronizedQueue.h"
#include "ThreadName.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using namespace quon::templates::platform;
using namespace std::chrono;

namespace {

class GateThread : public SimpleThread {
public:
    ~GateThread() override
    {
        // The body may still be waiting on changed_, so the gate is opened and the thread joined
        // here, before the members it uses are destroyed.
        release();
        join();
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::atomic<int> runs{0};
    std::atomic<int> id{0};
    std::string name;

protected:
    void run() override
    {
        setCurrentThreadName("AVeryLongThreadNameIndeed");
        // A plain string without a lock: the test reads it only after join has returned.
        name = currentThreadName();
        id = threadId();
        ++runs;
        std::unique_lock<std::mutex> guard(mutex_);
        // The predicate covers a release that came before the wait. The gate never closes again,
        // so the second start in the test runs straight through.
        changed_.wait(guard, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

TEST(SimpleThread, JoinTimesOutWhileRunningAndSucceedsAfter)
{
    GateThread thread;
    EXPECT_TRUE(thread.join(0));  // nothing started
    thread.start();
    thread.start();  // already running: no second body
    EXPECT_FALSE(thread.join(1));
    EXPECT_TRUE(thread.isRunning());
    thread.release();
    EXPECT_TRUE(thread.join());
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(thread.runs, 1);
    EXPECT_EQ(thread.threadId(), 0);
    EXPECT_NE(thread.id, 0);
    EXPECT_EQ(thread.name, "AVeryLongThread");  // cut to the kernel's 15 characters
    thread.start();  // a finished thread object can run again
    EXPECT_TRUE(thread.join());
    EXPECT_EQ(thread.runs, 2);
}

TEST(SynchronizedQueue, OrderFrontInsertAndCapacity)
{
    SynchronizedQueue<std::string> queue(2);
    queue.push("a");
    queue.push("b");
    std::atomic<bool> pushed{false};
    std::thread producer([&] {
        queue.push("c");  // blocks: full
        pushed = true;
    });
    std::this_thread::sleep_for(milliseconds(50));
    // Holds even if the producer has not been scheduled yet; the pause only makes it likely that
    // the push is really blocked.
    EXPECT_FALSE(pushed);
    EXPECT_EQ(queue.pop(), "a");
    producer.join();
    EXPECT_TRUE(pushed);
    EXPECT_EQ(queue.pop(), "b");
    // The queue holds only "c" here; true puts the new element ahead of it, so the pops give
    // "front" and then "c".
    queue.push("front", true);
    EXPECT_EQ(queue.pop(), "front");
    EXPECT_EQ(queue.pop(), "c");
    EXPECT_EQ(queue.size(), 0u);
}

TEST(SynchronizedQueue, InterruptWakesBlockedPopAndPushForGood)
{
    SynchronizedQueue<std::string> empty(1);
    SynchronizedQueue<std::string> full(1);
    full.push("x");
    std::atomic<int> thrown{0};
    std::thread popper([&] {
        // An exception that left the thread's function would end the whole test program, so it is
        // caught and counted here.
        try {
            empty.pop();
        } catch (const SynchronizedQueueInterruptException&) {
            ++thrown;
        }
    });
    std::thread pusher([&] {
        try {
            full.push("y");
        } catch (const SynchronizedQueueInterruptException&) {
            ++thrown;
        }
    });
    std::this_thread::sleep_for(milliseconds(50));
    empty.interrupt();
    full.interrupt();
    popper.join();
    pusher.join();
    EXPECT_EQ(thrown, 2);
    EXPECT_THROW(full.pop(), SynchronizedQueueInterruptException);  // even with an element queued
    EXPECT_THROW(empty.push("z"), SynchronizedQueueInterruptException);
}

}  // namespace
