#pragma once
// A child process stopped while it holds something a test looks at from
// beside it: a lock, a board's state. The child stops itself (its routine
// takes what it holds and calls stopHolding()), or the lock primitive's test
// hook stops it right after it took a named lock (QUON_TEST_STOP_AFTER_LOCK,
// StoppedChild::AfterLock), or the test stops a process itself
// (stopBySignal). Also what such tests look at: whether a process is
// stopped, and a wait for a condition with a limit.
#include "TempDir.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace quon::testing {

// True while the process is stopped (state T in /proc/<pid>/stat).
bool processStopped(pid_t pid);

// Polls the condition every 5 ms; false when the limit came first.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Stops a child of this process (SIGSTOP) and waits until it is stopped;
// false when it did not stop.
bool stopBySignal(pid_t child);

// In the child routine: says that it holds (a file in `folder`, the
// StoppedChild's own) and stops itself; returns once it is let go on.
void stopHolding(const std::string& folder);

// Until the object ends, goOn() or kill(), the child stays stopped; killed
// and reaped at the end in any case.
class StoppedChild {
public:
    // Starts the registered child routine with args {<this pid>, <folder>,
    // more...} and waits until it has stopped holding (stopped() says whether
    // it did). Until the watchdog's time at most (a call that waits for the
    // child without end then fails its test instead of hanging it: the child
    // is killed, what it held is taken over). The end lets it go on.
    explicit StoppedChild(const std::string& routine, const std::vector<std::string>& more = {},
                          std::chrono::milliseconds watchdog = std::chrono::seconds(20));

    // The lock the hook stops the child after.
    struct AfterLock {
        std::string lock;  // its name, or "<name>@<n>": after its n-th take
    };
    // Starts the registered child routine with the args as given and the
    // hook set for it alone; waitStopped() waits until it (or a process it
    // started) has stopped. The end kills it: it holds the lock for good.
    StoppedChild(const AfterLock& hook, const std::string& routine, const std::vector<std::string>& args);

    ~StoppedChild();
    StoppedChild(const StoppedChild&) = delete;
    StoppedChild& operator=(const StoppedChild&) = delete;

    pid_t pid() const { return pid_; }
    // The process that holds: the child, or the one waitStopped() was given.
    pid_t holder() const { return holder_ > 0 ? holder_ : pid_; }
    bool stopped() const { return stopped_; }
    // Waits until the holder (the child, or `process`, one the child started)
    // is stopped; false when the limit came first.
    bool waitStopped(std::chrono::milliseconds limit, pid_t process = 0);
    // Lets it go on: it gives back what it holds and ends; its exit status
    // (as waitChild says it).
    int goOn();
    // Kills the holder as it stands (its locks are then left by a dead
    // process) and reaps the child.
    void kill();

private:
    void endWatchdog();

    TempDir dir_;
    pid_t pid_ = 0;
    pid_t holder_ = 0;
    bool stopped_ = false;
    bool killAtEnd_ = false;
    bool reaped_ = false;
    int exitStatus_ = -1;
    std::mutex mutex_;
    std::condition_variable done_;
    bool ended_ = false;
    std::thread watchdog_;
};

}  // namespace quon::testing
