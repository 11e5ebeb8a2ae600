// Whether a process that used a board is still there, by its identity: this
// process and a live one (running or stopped) are; the same id with another
// start time (a later process given a dead one's id), a dead one, before and
// after it is reaped, and nobody are not.
#include "ChildProcess.h"
#include "ProcessPresence.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

using quon::sim::ProcessIdentity;
using quon::sim::processPresent;

namespace {

// Waits until the child has died, without reaping it.
void waitUntilDead(pid_t child)
{
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
}

TEST(ProcessPresence, OnlyTheProcessOfThatIdAndStartTimeWhileItLives)
{
    quon::sim::announcePresence();
    const pid_t child = quon::testing::forkWaitingChild([] {
        quon::sim::announcePresence();
        return true;
    });
    ASSERT_GT(child, 0);
    const std::optional<ProcessIdentity> live = quon::templates::platform::identityOf(child);
    ASSERT_TRUE(live.has_value());
    const ProcessIdentity self = quon::sim::currentProcess();

    struct Row {
        const char* title;
        ProcessIdentity process;
        bool present;
        int signal;  // sent to the child before the row (0 none)
        bool reap;
    } rows[] = {
        {"this process", self, true, 0, false},
        {"nobody", ProcessIdentity{}, false, 0, false},
        {"a live process", *live, true, 0, false},
        {"its id with an earlier start time", {live->pid, 0, live->startTime - 1}, false, 0, false},
        {"its id with a later start time", {live->pid, 0, live->startTime + 1}, false, 0, false},
        {"this process's id with another start time", {self.pid, 0, self.startTime + 1}, false, 0, false},
        {"stopped", *live, true, SIGSTOP, false},
        {"dead, not reaped yet", *live, false, SIGKILL, false},
        {"dead and reaped", *live, false, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        if (row.signal != 0)
            ::kill(child, row.signal);
        if (row.signal == SIGSTOP) {
            siginfo_t info{};
            ::waitid(P_PID, static_cast<id_t>(child), &info, WSTOPPED | WNOWAIT);
        }
        if (row.signal == SIGKILL)
            waitUntilDead(child);
        if (row.reap)
            ::waitpid(child, nullptr, 0);
        EXPECT_EQ(processPresent(row.process), row.present);
    }
}

}  // namespace
