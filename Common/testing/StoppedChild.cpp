#include "StoppedChild.h"

#include "ChildProcess.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace quon::testing {

void stopHolding(const std::string& folder)
{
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

int StoppedChild::goOn()
{
    if (reaped_)
        return exitStatus_;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ended_ = true;
    }
    done_.notify_all();
    if (watchdog_.joinable())
        watchdog_.join();
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);
        exitStatus_ = waitChild(pid_, std::chrono::seconds(10));  // kills it when it does not end
    }
    reaped_ = true;
    return exitStatus_;
}

}  // namespace quon::testing
