/*
 * Runs helper processes for tests and collects how they ended. Children come about in two ways:
 * spawnChild starts this executable again, where runChildIfRequested looks the routine up in a
 * registry filled during static initialisation, and forkWaitingChild forks without exec. The
 * waiting functions poll with short sleeps against a steady-clock deadline, because waitpid itself
 * has no time-out. A child that overruns is killed and also reaped, so that no zombie stays
 * behind.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <spawn.h>
#include <sys/prctl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quon::testing {
namespace {
std::map<std::string, ChildMain>& registry()
{
    // Built on first use, since registrars in other source files run during static initialisation
    // in no fixed order. A name registered twice keeps the later routine.
    static std::map<std::string, ChildMain> r;
    return r;
}
}  // namespace

ChildRegistrar::ChildRegistrar(const char* name, ChildMain main) { registry()[name] = std::move(main); }

bool runChildIfRequested(int argc, char** argv, int& exitCode)
{
    if (argc < 3 || std::strcmp(argv[1], "--quon-child") != 0)
        return false;
    auto it = registry().find(argv[2]);
    if (it == registry().end()) {
        // An unknown name still answers true: the caller then exits with 127 and does not run the
        // whole test suite inside the child.
        exitCode = 127;
        return true;
    }
    exitCode = it->second(std::vector<std::string>(argv + 3, argv + argc));
    return true;
}

pid_t spawnChild(const std::string& name, const std::vector<std::string>& args)
{
    char self[4096];
    // readlink adds no terminating zero, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        throw std::runtime_error("cannot find own executable");
    self[n] = 0;
    std::vector<std::string> all{self, "--quon-child", name};
    all.insert(all.end(), args.begin(), args.end());
    // Pointers are taken only once the list of strings is complete; a later insert could move the
    // strings and leave argv dangling.
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("posix_spawn failed");
    return pid;
}

void endWithParent(pid_t parent)
{
    // The parent may have ended between the fork and the request: then this
    // process already belongs to another.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        ::_exit(1);
}

pid_t forkWaitingChild(const std::function<bool()>& prepare)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        endWithParent(parent);
        if (prepare())
            (void)!::write(ready[1], "x", 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte;
    // The read waits until the child has written its byte. A child that ends before that gives end
    // of file, because the parent has closed its own write end, and the answer is -1.
    const bool told = child > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return told ? child : -1;
}

int waitChild(pid_t pid, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        // A routine that returned 3 gives 3; a child killed by SIGKILL (9) gives 128 + 9 = 137.
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool endWhenStopped(pid_t pid, int signal, int& status, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // WUNTRACED makes waitpid report a stopped child too, not only one that has ended.
        const pid_t r = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (r == pid && !WIFSTOPPED(status))
            return false;
        if (r == pid)
            break;
        if ((r < 0 && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            status = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, signal);
    // A stopped process acts on other signals only once it continues, while SIGKILL takes effect
    // without that.
    if (signal != SIGKILL)
        kill(pid, SIGCONT);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

bool waitForFile(const std::filesystem::path& path, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace quon::testing
