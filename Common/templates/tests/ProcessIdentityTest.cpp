// A process is known by its id and start time: the start time read from a
// line of /proc/<pid>/stat whatever its command name holds, the identity of a
// live process as it is while it lives (also renamed to a name that looks
// like more fields), and none for a process that has died.
#include "ChildProcess.h"
#include "ProcessIdentity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using quon::templates::platform::currentProcessIdentity;
using quon::templates::platform::identityOf;
using quon::templates::platform::ProcessIdentity;
using quon::templates::platform::startTimeInStatLine;

namespace {

// A line as the kernel writes it: fields 3 to 52, field 22 the start time.
std::string statLine(const std::string& pid, const std::string& command, const std::string& start)
{
    std::string line = pid + " (" + command + ")";
    // The filler fields hold their own number times 7, so a reader that is off by one gets 147
    // from field 21 or 161 from field 23 and not the start time. Field 3 is a letter, as the
    // process state is.
    for (int field = 3; field <= 52; ++field)
        line += " " + (field == 22 ? start : field == 3 ? std::string("S") : std::to_string(field * 7));
    return line + "\n";
}

// A command name may itself contain spaces, parentheses and newlines, so only the last closing
// parenthesis marks where the fields begin. In "17 (a) S 1 (b) S ..." a reader that stopped at the
// first one would count the rest of the name as fields and pick the wrong number.
TEST(ProcessIdentity, TheStartTimeIsField22AfterTheLastParenthesis)
{
    struct Case {
        const char* title;
        std::string line;
        // Empty for lines that must be refused as a whole; a damaged line must not yield a partly
        // read number.
        std::optional<uint64_t> start;
    } cases[] = {
        {"plain", statLine("4242", "grab", "987654"), 987654},
        {"spaces in the name", statLine("17", "my grab 2", "5"), 5},
        {"parentheses in the name", statLine("17", "a) S 1 (b", "123"), 123},
        {"a name that is fields", statLine("17", ") 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22", "77"), 77},
        {"a newline in the name", statLine("17", "x\ny", "88"), 88},
        {"an empty name", statLine("17", "", "99"), 99},
        {"the largest start time", statLine("1", "init", "18446744073709551615"), UINT64_MAX},
        {"a start time past 64 bits", statLine("1", "init", "18446744073709551616"), std::nullopt},
        {"a start time that is no number", statLine("1", "init", "12x"), std::nullopt},
        {"a negative start time", statLine("1", "init", "-5"), std::nullopt},
        {"cut before field 22", "17 (grab) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18", std::nullopt},
        {"two spaces between fields", "17 (grab) S  1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20", std::nullopt},
        {"no parentheses", "17 grab S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21", std::nullopt},
        {"no process id", statLine("", "grab", "5"), std::nullopt},
        {"a process id that is no number", statLine("1a", "grab", "5"), std::nullopt},
        {"process id 0", statLine("0", "grab", "5"), std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(startTimeInStatLine(c.line), c.start) << c.title << ": " << c.line;
}

TEST(ProcessIdentity, ALiveProcessKeepsItsIdentityAndADeadOneHasNone)
{
    const ProcessIdentity self = currentProcessIdentity();
    EXPECT_EQ(self.pid, ::getpid());
    EXPECT_GT(self.startTime, 0u);
    // Looking up the own id must agree with the direct query in all compared fields, or a process
    // would not recognise itself.
    EXPECT_EQ(identityOf(::getpid()), self);
    EXPECT_EQ(identityOf(0), std::nullopt);
    EXPECT_EQ(identityOf(-1), std::nullopt);

    // Names that would mislead a reader of the stat line. All are short enough for the kernel's
    // limit of 15 characters, so they arrive uncut.
    for (const char* name : {"plain", "a) S 1 (b", ") 9 9 9 9 9"}) {
        SCOPED_TRACE(name);
        // The child renames itself first and then stays alive until it is killed, so the lookups
        // below see the new name.
        const pid_t child = quon::testing::forkWaitingChild([name] { return ::prctl(PR_SET_NAME, name) == 0; });
        ASSERT_GT(child, 0);
        const std::optional<ProcessIdentity> live = identityOf(child);
        ASSERT_TRUE(live.has_value());
        EXPECT_EQ(live->pid, child);
        // Equality is allowed because start times are counted in clock ticks: a child forked at
        // once can fall into the same tick as this process.
        EXPECT_GE(live->startTime, self.startTime) << "started after this process";
        EXPECT_NE(*live, self);
        EXPECT_EQ(identityOf(child), live) << "the same while it lives";
        const ProcessIdentity reused{live->pid, 0, live->startTime + 1};
        EXPECT_NE(reused, *live) << "the id again with another start time is another process";
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Checked after the child has been reaped, when its /proc entry is gone.
        EXPECT_EQ(identityOf(child), std::nullopt) << "dead and reaped";
    }
}

TEST(ProcessIdentity, AForkChildHasItsOwn)
{
    const ProcessIdentity parent = currentProcessIdentity();
    const pid_t child = ::fork();
    // The child must not see the identity its parent read before the fork. A failed expectation in
    // here would not reach the parent's test run, so the verdict travels as the exit code, and
    // _exit skips the parent's exit handlers.
    if (child == 0) {
        const ProcessIdentity own = currentProcessIdentity();
        ::_exit(own.pid == ::getpid() && own != parent && identityOf(::getpid()) == own ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The fork must leave the parent's own answer as it was.
    EXPECT_EQ(currentProcessIdentity(), parent);
}

}  // namespace
