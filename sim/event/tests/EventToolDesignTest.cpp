// quon-sim-event against the design on the board, with a grabber of this
// process waiting on the design's events: a record that the design's event
// cannot carry (a group it does not have, member bits that name no member,
// a payload of another length, a board or design without events) is refused
// with a line naming what the group has, and nothing reaches the queue; a
// record that fits arrives at the wait.
#include "OpenGrabber.h"
#include "TempDir.h"

#include <quon_event_info.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using quon::testing::OpenGrabber;
using quon::testing::TestDesign;

// Bits of Acq_QuadDmaEvents' events: group 1 has FrameStart (member 0) and
// FrameEnd (member 1) without payload, group 2 TriggerLog (variable payload),
// group 3 Histogram (four words).
constexpr uint64_t kFrameStart = 1, kFrameEnd = 2, kTriggerLog = 4, kHistogram = 8;

struct ToolRun {
    int exit = -1;
    std::string errors;
    std::string said;
};

ToolRun runTool(const std::vector<std::string>& args)
{
    quon::testing::TempDir dir;
    const std::string out = (dir.path() / "out").string(), err = (dir.path() / "err").string();
    std::vector<std::string> words = {QUON_SIM_EVENT_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    ToolRun run;
    const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0)
        return run;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::stringstream e, o;
    e << std::ifstream(err).rdbuf();
    o << std::ifstream(out).rdbuf();
    run.errors = e.str();
    run.said = o.str();
    return run;
}

const std::string kGroup1 =
    "group 1 has FrameStart (member 0, bit 0x1, no payload) and FrameEnd (member 1, bit 0x2, no payload)";
const std::string kGroup3 = "group 3 has Histogram as its sole member (member bits 0), 4 payload words";
const std::string kGroups = "its groups: 1 (FrameStart, FrameEnd); 2 (TriggerLog); 3 (Histogram); 4 (DesignHousekeeping)";

struct Case {
    const char* title;
    std::vector<std::string> args;
    uint64_t waitedOn;   // the events of the record's group
    uint64_t arrives;    // 0: refused
    std::string line;    // the refusal's line on standard error
};

TEST(EventToolOnADesign, RecordsTheDesignCannotCarryAreRefusedAndTheOthersArrive)
{
    OpenGrabber grabber(TestDesign::QuadDmaEvents);
    ASSERT_TRUE(grabber) << grabber.failure();
    // Events with a payload are switched on alone.
    for (const uint64_t events : {kFrameStart | kFrameEnd, kTriggerLog, kHistogram})
        ASSERT_EQ(Zu_activateEvents(grabber.get(), events, 1), 0);
    const std::vector<Case> cases = {
        {"no member bits for a group of two", {"1"}, kFrameStart | kFrameEnd, 0,
         "member bits 0 name none of the members of group 1; " + kGroup1},
        {"member bits for a group of one", {"-m", "0x2", "-p", "1,2,3,4", "3"}, kHistogram, 0,
         "member bits 0x2 on a group without members; " + kGroup3},
        {"payload shorter than the event takes", {"-p", "1,2", "3"}, kHistogram, 0,
         "Histogram takes 4 payload words, not 2 payload words; " + kGroup3},
        {"payload longer than the event takes", {"-p", "1,2,3,4,5", "3"}, kHistogram, 0,
         "Histogram takes 4 payload words, not 5 payload words; " + kGroup3},
        {"member bits outside the group", {"-m", "0x5", "1"}, kFrameStart | kFrameEnd, 0,
         "member bits 0x5: 0x4 names no member of group 1; " + kGroup1},
        {"payload for an event without one", {"-m", "0x1", "-p", "7", "1"}, kFrameStart | kFrameEnd, 0,
         "FrameStart takes no payload, not 1 payload word; " + kGroup1},
        {"a group the design does not have, at once", {"-w", "0", "9"}, 0, 0,
         "the design Acq_QuadDmaEvents on board 0 has no event group 9 (" + kGroups + ")"},
        // No grabber can switch on what the design does not have: no wait.
        {"a group the design does not have, with a wait", {"-w", "1", "9"}, 0, 0,
         "the design Acq_QuadDmaEvents on board 0 has no event group 9 (" + kGroups + ")"},
        {"a group the design does not have, with the default wait", {"9"}, 0, 0,
         "the design Acq_QuadDmaEvents on board 0 has no event group 9 (" + kGroups + ")"},
        {"one member with a time stamp", {"-m", "0x1", "-t", "12345", "1"}, kFrameStart | kFrameEnd, kFrameStart, ""},
        {"both members", {"-m", "0x3", "1"}, kFrameStart | kFrameEnd, kFrameStart | kFrameEnd, ""},
        {"the fixed payload", {"-p", "1,2,3,4", "3"}, kHistogram, kHistogram, ""},
        {"a variable payload", {"-p", "5,6,7", "2"}, kTriggerLog, kTriggerLog, ""},
        {"a variable payload of none", {"2"}, kTriggerLog, kTriggerLog, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const auto started = std::chrono::steady_clock::now();
        const ToolRun run = runTool(c.args);
        // A refusal comes at once, not after the wait of 10 s by default.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EventInfoBlock info{};
        info.version = 1;
        if (c.arrives == 0) {
            EXPECT_EQ(run.exit, 1) << run.errors;
            EXPECT_EQ(run.errors, "quon-sim-event: " + c.line + "; nothing put in\n");
            EXPECT_EQ(run.said, "");
            if (c.waitedOn) {
                EXPECT_EQ(Zu_eventWait(grabber.get(), c.waitedOn, 0, 0, &info), 0u) << "a refused record arrived";
            }
        } else {
            EXPECT_EQ(run.exit, 0) << run.errors;
            EXPECT_EQ(run.said.rfind("quon-sim-event: put an event record into group ", 0), 0u) << run.said;
            uint64_t arrived = 0;
            for (int i = 0; i < 5 && (arrived & c.arrives) != c.arrives; ++i)
                arrived |= Zu_eventWait(grabber.get(), c.waitedOn, 1, 0, &info);
            EXPECT_EQ(arrived, c.arrives);
        }
    }
}

// A design without events, and a board without a design: nothing can arrive.
TEST(EventToolOnADesign, ABoardWithoutEventsRefusesEveryRecord)
{
    {
        const auto design = quon::testing::sdkDir() / "Hardware Applets" / "TB12-QL-1A" / "Acq_CxpRegisterCore.hap";
        Zu_Struct_s* grabber = Zu_InitEx(design.c_str(), 0, 0);
        ASSERT_NE(grabber, nullptr);
        const ToolRun run = runTool({"-w", "0", "1"});
        EXPECT_EQ(run.exit, 1);
        EXPECT_EQ(run.errors,
                  "quon-sim-event: the design Acq_CxpRegisterCore on board 0 has no events; nothing put in\n");
        EXPECT_EQ(Zu_FreeGrabber(grabber), 0);
    }
    const ToolRun run = runTool({"-w", "0", "-b", "1", "1"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.errors, "quon-sim-event: board 1 has no design on it, so no event of it can arrive; nothing put in\n");
}

}  // namespace
