// Processes that share a board open their grabbers in the start-up order:
// master first, then the slaves by number. With the automatic flag (0x10) a
// successful opening lets the next process go on; without it the process
// says so with Zu_InitLibrariesStartNextSlave.
#include "ChildProcess.h"
#include "OpenGrabber.h"
#include "TempDir.h"

#include <tavrik5.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using quon::testing::waitForFile;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t stamp(const fs::path& path)
{
    std::ifstream in(path);
    int64_t t = -1;
    in >> t;
    return t;
}

// Waits for "<name>.opened" in the folder; false at once when the process
// said "<name>.failed" (its start-up or opening was refused), so that a
// refused start-up fails the test instead of letting it wait its whole time.
bool openedInTime(const fs::path& folder, const std::string& name, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(folder / (name + ".opened"))) {
        if (fs::exists(folder / (name + ".failed"))) {
            ADD_FAILURE() << name << " failed: " << stamp(folder / (name + ".failed"));
            return false;
        }
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace

// args: folder, start-up flags, sharing id, name, opening flags
QUON_TEST_CHILD(openInTurn)
{
    const fs::path folder = args[0];
    const uint32_t startFlags = static_cast<uint32_t>(std::stoul(args[1]));
    // Generous: under a loaded machine with sanitizers each opening before
    // this process's turn can take seconds.
    if (const int32_t r = Zu_InitLibrariesEx(nullptr, startFlags, args[2].c_str(), 90000); r != 0) {
        std::ofstream(folder / (args[3] + ".failed")) << r;
        return 10;
    }
    std::ofstream(folder / (args[3] + ".started")) << nowMs();
    // A master that lets the slaves wait a little: their turn must still
    // come only with its opening, not with its start-up.
    if ((startFlags & ZU_INIT_MASTER) != 0)
        std::this_thread::sleep_for(300ms);
    std::ofstream(folder / (args[3] + ".opening")) << nowMs();
    Zu_Struct_s* handle = Zu_InitEx("TestApplet", 0, static_cast<uint32_t>(std::stoul(args[4])));
    if (!handle) {
        std::ofstream(folder / (args[3] + ".failed")) << Zu_getLastErrorNumber(nullptr);
        return 20;
    }
    std::ofstream(folder / (args[3] + ".opened")) << nowMs();
    if ((startFlags & ZU_INIT_AUTO_START_NEXT) == 0) {
        std::this_thread::sleep_for(100ms);
        Zu_InitLibrariesStartNextSlave();
    }
    waitForFile(folder / "done", 90s);
    Zu_FreeGrabber(handle);
    Zu_FreeLibraries();
    return 0;
}

class OpeningOrder : public ::testing::TestWithParam<uint32_t> {};

TEST_P(OpeningOrder, MasterThenSlavesWhateverTheStartOrder)
{
    const uint32_t automatic = GetParam();
    quon::testing::TempDir dir;
    const std::string id = "open-order-" + std::to_string(automatic);
    const uint32_t slave = ZU_INIT_SLAVE | ZU_INIT_SEQUENTIAL | automatic;
    const uint32_t master = ZU_INIT_MASTER | ZU_INIT_SEQUENTIAL | ZU_INIT_EXPECTED_SLAVES(2) | automatic;
    // Slaves first, without numbers: the first to register becomes slave 1
    // (on a loaded machine that need not be the one started first).
    const pid_t a = quon::testing::spawnChild("openInTurn", {dir.str(), std::to_string(slave), id, "slave-a", "1"});
    std::this_thread::sleep_for(300ms);
    const pid_t b = quon::testing::spawnChild("openInTurn", {dir.str(), std::to_string(slave), id, "slave-b", "1"});
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(dir.path() / "slave-a.opened")) << "a slave opened before its master";
    EXPECT_FALSE(fs::exists(dir.path() / "slave-b.opened")) << "a slave opened before its master";
    const pid_t m = quon::testing::spawnChild("openInTurn", {dir.str(), std::to_string(master), id, "master", "0"});
    EXPECT_TRUE(openedInTime(dir.path(), "slave-a", 90s));
    EXPECT_TRUE(openedInTime(dir.path(), "slave-b", 90s));
    std::ofstream(dir.path() / "done") << 1;
    EXPECT_EQ(quon::testing::waitChild(m, 120s), 0);
    EXPECT_EQ(quon::testing::waitChild(a, 120s), 0);
    EXPECT_EQ(quon::testing::waitChild(b, 120s), 0);
    // A slave goes on only once the process before it has opened its grabber
    // (automatic: inside that opening; explicit: after it).
    const auto before = [&](const std::string& earlier, const std::string& later) {
        const int64_t mark = stamp(dir.path() / (earlier + (automatic ? ".opening" : ".opened")));
        EXPECT_GE(stamp(dir.path() / (later + ".started")), mark) << later << " went on too early";
    };
    const bool aFirst = stamp(dir.path() / "slave-a.started") <= stamp(dir.path() / "slave-b.started");
    const std::string first = aFirst ? "slave-a" : "slave-b", second = aFirst ? "slave-b" : "slave-a";
    before("master", first);
    before(first, second);
}

INSTANTIATE_TEST_SUITE_P(StartNext, OpeningOrder, ::testing::Values(0u, ZU_INIT_AUTO_START_NEXT),
                         [](const auto& info) { return info.param ? "Automatic" : "Explicit"; });

// args: folder, start-up flags, sharing id, name, opening flags. Opens its
// grabber in turn and ends at once, as a short-lived slave does.
QUON_TEST_CHILD(openAndEnd)
{
    const fs::path folder = args[0];
    if (const int32_t r = Zu_InitLibrariesEx(nullptr, static_cast<uint32_t>(std::stoul(args[1])), args[2].c_str(), 30000);
        r != 0) {
        std::ofstream(folder / (args[3] + ".failed")) << r;
        return 10;
    }
    std::ofstream(folder / (args[3] + ".opening")) << nowMs();
    Zu_Struct_s* handle = Zu_InitEx("TestApplet", 0, static_cast<uint32_t>(std::stoul(args[4])));
    if (!handle)
        return 20;
    Zu_FreeGrabber(handle);
    Zu_FreeLibraries();
    std::ofstream(folder / (args[3] + ".ended")) << nowMs();
    return 0;
}

// Slaves that open their grabber and end at once still let the next slave go
// on: the ones waiting together for their turn, and the ones started only
// after the slave before them has ended.
class ShortLivedSlaves : public ::testing::TestWithParam<bool> {};

TEST_P(ShortLivedSlaves, EachOneLetsTheNextGoOn)
{
    const bool together = GetParam();
    quon::testing::TempDir dir;
    const std::string id = std::string("short-lived-") + (together ? "together" : "in-turn");
    const uint32_t expected = together ? 3 : 1;
    const uint32_t master =
        ZU_INIT_MASTER | ZU_INIT_SEQUENTIAL | ZU_INIT_EXPECTED_SLAVES(expected) | ZU_INIT_AUTO_START_NEXT;
    const pid_t m = quon::testing::spawnChild("openInTurn", {dir.str(), std::to_string(master), id, "master", "0"});
    std::vector<pid_t> slaves;
    for (unsigned k = 1; k <= 3; ++k) {
        const uint32_t slave = ZU_INIT_SLAVE | ZU_INIT_SEQUENTIAL | ZU_INIT_SLAVE_NUMBER(k) | ZU_INIT_AUTO_START_NEXT;
        const std::string name = "slave-" + std::to_string(k);
        slaves.push_back(quon::testing::spawnChild(
            "openAndEnd", {dir.str(), std::to_string(slave), id, name,
                           std::to_string(quon::testing::SlaveClientFlags)}));
        if (!together) {
            EXPECT_EQ(quon::testing::waitChild(slaves.back(), 60s), 0) << name;
        }
    }
    if (together) {
        for (size_t i = 0; i < slaves.size(); ++i)
            EXPECT_EQ(quon::testing::waitChild(slaves[i], 60s), 0) << "slave-" << i + 1;
    }
    std::ofstream(dir.path() / "done") << 1;
    EXPECT_EQ(quon::testing::waitChild(m, 60s), 0);
    for (unsigned k = 1; k <= 3; ++k) {
        const std::string name = "slave-" + std::to_string(k);
        EXPECT_FALSE(fs::exists(dir.path() / (name + ".failed")))
            << name << " gave up waiting: " << stamp(dir.path() / (name + ".failed"));
        if (k > 1) {
            EXPECT_GE(stamp(dir.path() / (name + ".opening")),
                      stamp(dir.path() / ("slave-" + std::to_string(k - 1) + ".opening")))
                << name << " went on before the slave before it";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(StartNext, ShortLivedSlaves, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WaitingTogether" : "EachAfterTheLastEnded"; });
