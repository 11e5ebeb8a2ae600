#pragma once
// Tests that need several processes re-run their own executable with
// "--quon-child <name> args..."; the named routine runs instead of the tests.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quon::testing {

// The exit code of a test program that only skipped (CTest's SKIP_RETURN_CODE).
constexpr int skippedExitCode = 77;

using ChildMain = std::function<int(const std::vector<std::string>& args)>;

struct ChildRegistrar {
    ChildRegistrar(const char* name, ChildMain main);
};

// Runs a registered child routine when argv asks for one; returns true (and
// sets exitCode) when it did.
bool runChildIfRequested(int argc, char** argv, int& exitCode);

// Starts this executable as a child running the named routine.
pid_t spawnChild(const std::string& name, const std::vector<std::string>& args = {});

// Waits for a child; returns its exit status (128+signal when killed) or -1 on
// time-out (the child is then killed).
int waitChild(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Waits until the child `pid` stops (SIGSTOP: a test hook's stop) or ends,
// within `timeout` (then it is killed: status -1). A stopped child is ended
// with `signal` (and continued, so that one it holds or catches is taken),
// waited for, and true answered. `status` is its last wait status.
bool endWhenStopped(pid_t pid, int signal, int& status,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// In a child made by fork (before or without exec): the child ends with
// SIGKILL when `parent` ends, and at once when that already happened, so that
// no child outlives a test that was stopped.
void endWithParent(pid_t parent);

// A child made by fork that runs `prepare`, then waits until it is killed
// (and ends with this process); returned once `prepare` has succeeded, -1
// when it failed or the child could not be made.
pid_t forkWaitingChild(const std::function<bool()>& prepare);

// Processes of a test signal each other with files: waits until the file
// exists; false when the time is up first.
bool waitForFile(const std::filesystem::path& path, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace quon::testing

#define QUON_CHILD_CONCAT2(a, b) a##b
#define QUON_CHILD_CONCAT(a, b) QUON_CHILD_CONCAT2(a, b)
// QUON_TEST_CHILD(name) { ... return 0; }   (args available as `args`)
#define QUON_TEST_CHILD(name)                                                                    \
    static int QUON_CHILD_CONCAT(quonChild_, name)(const std::vector<std::string>& args);         \
    static ::quon::testing::ChildRegistrar QUON_CHILD_CONCAT(quonChildReg_, name)(               \
        #name, &QUON_CHILD_CONCAT(quonChild_, name));                                             \
    static int QUON_CHILD_CONCAT(quonChild_, name)([[maybe_unused]] const std::vector<std::string>& args)
