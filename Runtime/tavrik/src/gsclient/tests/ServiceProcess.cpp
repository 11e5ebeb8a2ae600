/*
 * Runs the generic service as a child process, steers it through a control pipe and reads back the
 * file it records to. The constructor returns only when the control pipe is connected, so a test
 * can talk to the service at once. kill() and waitExit() both collect the ended child, set pid_ to
 * -1 and close the pipe, which leaves the destructor nothing to stop.
 */
#include "ServiceProcess.h"

#include "RuntimeDir.h"
#include "TempDir.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quon::gsclient::testing {

ServiceProcess::ServiceProcess()
{
    static int counter = 0;
    // Process id and counter keep the files of parallel test runs and of several objects in one
    // run apart.
    recordPath_ = templates::platform::privateRuntimeDir() + "/service-record-" + std::to_string(getpid()) + "-" +
                  std::to_string(++counter) + ".txt";
    ::unlink(recordPath_.c_str());
    const std::string program = (quon::testing::sdkDir() / "bin" / "quon-generic-service").string();
    std::vector<std::string> args{program, "--foreground", "--test-control", "--record", recordPath_};
    // The pointers lead into the strings of args, so args must not change before the spawn. The
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + program);
    // The control pipe opens after the service's own pipes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!control_.connect("quon-generic-service-test", 0)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the stand-in service did not come up");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ServiceProcess::~ServiceProcess()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // The service gets ten seconds to end by itself after SIGTERM; -1 means it is still
        // running and is then killed.
        if (waitExit(10000) == -1)
            kill();
    }
    ::unlink(recordPath_.c_str());
}

std::string ServiceProcess::control(const std::string& line)
{
    // Without this, an earlier answer could be returned when no new one arrives.
    control_.answer.clear();
    if (!control_.write(line + "\n"))
        return "error: control pipe closed";
    control_.readLines(10000);
    return control_.answer;
}

std::vector<std::string> ServiceProcess::recorded() const
{
    std::vector<std::string> lines;
    std::ifstream file(recordPath_);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

void ServiceProcess::clearRecord()
{
    std::ofstream(recordPath_, std::ios::trunc);
}

void ServiceProcess::kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this wait is short; it also removes the zombie entry.
    waitpid(pid_, &status, 0);
    // Marks the child as gone. The checks for a positive pid_ matter, because a signal sent to pid
    // -1 goes to every process the user may signal.
    pid_ = -1;
    control_.close();
}

int ServiceProcess::waitExit(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        // With WNOHANG the call returns 0 while the child runs, which makes the loop a poll every
        // 5 ms.
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            control_.close();
            // A normal exit gives its own code, death by a signal 128 plus the signal number, as
            // shells do: SIGTERM (15) gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace quon::gsclient::testing
