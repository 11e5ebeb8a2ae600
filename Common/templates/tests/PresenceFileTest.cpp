// Whether a presence file tells of a holder: only a process that holds it
// shared and is still there (stopped or not) counts; one that died counts
// no more from its death on, reaped or not, and a moment's exclusive hold of
// another checker or of the last one out is nobody.
#include "ChildProcess.h"
#include "PresenceFile.h"
#include "RuntimeDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quon::templates::platform;

namespace {

// A fork child that holds the file shared, as a present process does, until
// it is killed; its pid, once it holds it.
pid_t holdingChild(const std::string& path)
{
    return quon::testing::forkWaitingChild([&path] {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        return fd >= 0 && ::flock(fd, LOCK_SH) == 0;
    });
}

}  // namespace

TEST(PresenceFile, OnlyAHolderStillThereCountsStoppedOrNotAndNeverADeadOne)
{
    const std::string name = "presence-test-" + std::to_string(::getpid());
    const std::string path = lockFilePath(name);
    EXPECT_FALSE(presenceHeld(name)) << "no file";
    {
        PresenceFile mine(name);
        EXPECT_TRUE(presenceHeld(name)) << "held by this process";
    }
    EXPECT_FALSE(presenceHeld(name)) << "given back";

    const pid_t child = holdingChild(path);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(presenceHeld(name)) << "held by another process";
    ::kill(child, SIGSTOP);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    EXPECT_TRUE(presenceHeld(name)) << "held by a stopped process";
    ::kill(child, SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(presenceHeld(name)) << "its holder died and is not reaped yet";
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(presenceHeld(name)) << "its holder died and was reaped";

    // Another checker (or the last one out) holds the file exclusively for a moment.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_FALSE(presenceHeld(name)) << "held exclusively by a checker";
    ::unlink(path.c_str());
    ::close(fd);
}
