#pragma once
// A child process stopped (SIGSTOP) while it holds something a test looks at
// from beside it: a lock, a board's state. The child routine takes what it
// holds and calls stopHolding(); the test makes a StoppedChild of it.
#include "TempDir.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace quon::testing {

// In the child routine: says that it holds (a file in `folder`, the
// StoppedChild's own) and stops itself; returns once it is let go on.
void stopHolding(const std::string& folder);

// Starts the registered child routine with args {<this pid>, <folder>,
// more...} and waits until it has stopped holding (stopped() says whether
// it did). Until the object ends, goOn() or the watchdog's time (a call that
// waits for the child without end then fails its test instead of hanging it:
// the child is killed, what it held is taken over), the child stays stopped;
// killed and reaped at the end in any case.
class StoppedChild {
public:
    explicit StoppedChild(const std::string& routine, const std::vector<std::string>& more = {},
                          std::chrono::milliseconds watchdog = std::chrono::seconds(20));
    ~StoppedChild() { goOn(); }
    StoppedChild(const StoppedChild&) = delete;
    StoppedChild& operator=(const StoppedChild&) = delete;

    pid_t pid() const { return pid_; }
    bool stopped() const { return stopped_; }
    // Lets it go on: it gives back what it holds and ends; its exit status
    // (as waitChild says it).
    int goOn();

private:
    TempDir dir_;
    pid_t pid_ = 0;
    bool stopped_ = false;
    bool reaped_ = false;
    int exitStatus_ = -1;
    std::mutex mutex_;
    std::condition_variable done_;
    bool ended_ = false;
    std::thread watchdog_;
};

}  // namespace quon::testing
