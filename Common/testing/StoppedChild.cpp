/*
 * Keeps a child process stopped while a test looks at what it holds, then resumes or kills it and
 * reaps it. One constructor gives the child a folder, waits for its marker file and then for the
 * stop, and starts a watchdog thread; the other sets the hook variable and leaves the waiting to
 * waitStopped(). Both goOn() and kill() end the watchdog, reap and set reaped_, so the destructor
 * can follow either without signalling again.
 */
#include "StoppedChild.h"

#include "ChildProcess.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace quon::testing {

bool processStopped(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command's closing parenthesis and a blank.
    const auto close = line.rfind(')');
    // The last parenthesis counts because a command name may hold some itself: in "12 (a) b) T"
    // close is 8 and the state is at 10. Without a stat file the line stays empty and the answer
    // is false.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool stopBySignal(pid_t child)
{
    ::kill(child, SIGSTOP);
    int status = 0;
    return ::waitpid(child, &status, WUNTRACED) == child && WIFSTOPPED(status);
}

void stopHolding(const std::string& folder)
{
    // The temporary stream closes at the end of this statement, so the file is there before the
    // stop.
    std::ofstream(std::filesystem::path(folder) / "holding") << 1;
    ::raise(SIGSTOP);
}

StoppedChild::StoppedChild(const std::string& routine, const std::vector<std::string>& more,
                           std::chrono::milliseconds watchdog)
{
    std::vector<std::string> args{std::to_string(::getpid()), dir_.path().string()};
    args.insert(args.end(), more.begin(), more.end());
    pid_ = spawnChild(routine, args);
    int status = 0;
    stopped_ = pid_ > 0 && waitForFile(dir_.path() / "holding") && ::waitpid(pid_, &status, WUNTRACED) == pid_ &&
               WIFSTOPPED(status);
    watchdog_ = std::thread([this, watchdog] {
        std::unique_lock<std::mutex> guard(mutex_);
        if (!done_.wait_for(guard, watchdog, [this] { return ended_; }) && pid_ > 0)
            ::kill(pid_, SIGKILL);
    });
}

StoppedChild::StoppedChild(const AfterLock& hook, const std::string& routine, const std::vector<std::string>& args)
    : killAtEnd_(true)
{
    // The hook is read when the child starts: set for it alone.
    ::setenv("QUON_TEST_STOP_AFTER_LOCK", hook.lock.c_str(), 1);
    pid_ = spawnChild(routine, args);
    ::unsetenv("QUON_TEST_STOP_AFTER_LOCK");
}

StoppedChild::~StoppedChild()
{
    if (killAtEnd_)
        kill();
    else
        goOn();
}

bool StoppedChild::waitStopped(std::chrono::milliseconds limit, pid_t process)
{
    if (process > 0)
        holder_ = process;
    // Read from /proc because waitpid() reports only the caller's own children, and the holder may
    // be a child's child.
    stopped_ = pid_ > 0 && waitUntil([&] { return processStopped(holder()); }, limit);
    return stopped_;
}

// Must come before the child is reaped: its pid could then be reused, and a late watchdog would
// kill a stranger.
void StoppedChild::endWatchdog()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ended_ = true;
    }
    done_.notify_all();
    if (watchdog_.joinable())
        watchdog_.join();
}

int StoppedChild::goOn()
{
    if (reaped_)
        return exitStatus_;
    endWatchdog();
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);
        exitStatus_ = waitChild(pid_, std::chrono::seconds(10));  // kills it when it does not end
    }
    reaped_ = true;
    return exitStatus_;
}

void StoppedChild::kill()
{
    if (reaped_)
        return;
    endWatchdog();
    if (pid_ > 0) {
        // Killed while stopped, it ends once it runs again.
        ::kill(holder(), SIGKILL);
        ::kill(holder(), SIGCONT);
        exitStatus_ = waitChild(pid_, std::chrono::seconds(10));
    }
    reaped_ = true;
}

}  // namespace quon::testing
