#include "ChildProcess.h"
#include "MasterSlaveSync.h"
#include "RuntimeDir.h"
#include "TempDir.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

using quon::testing::waitForFile;

using namespace quon::runtime;
using quon::templates::patterns::SharedMemoryGuard;
namespace flags = startupflags;

namespace {

std::unique_ptr<MasterSlaveSync> open(const std::string& id, uint32_t f)
{
    return std::make_unique<MasterSlaveSync>(f, id, "quon_tavrik_mssync_" + id + "_lock",
                                             "quon_tavrik_mssync_" + id + "_shm");
}

uint32_t slaveFlags(unsigned number = 0) { return flags::slave | (number << flags::slaveNumberShift); }
uint32_t masterFlags(unsigned expected) { return flags::master | (expected << flags::expectedSlavesShift); }

bool turn(MasterSlaveSync& s)
{
    SharedMemoryGuard guard(&s);
    return s.isSlaveTurn();
}

}  // namespace

TEST(MasterSlaveSync, SlavesStartInTurnAfterTheMaster)
{
    auto master = open("order", masterFlags(2));
    { SharedMemoryGuard g(master.get()); master->prepareMaster(2); }
    auto first = open("order", slaveFlags());
    auto second = open("order", slaveFlags());
    { SharedMemoryGuard g(first.get()); ASSERT_TRUE(first->registerSlave()); }
    EXPECT_EQ(first->slaveNumber(), 1u);
    { SharedMemoryGuard g(master.get()); master->markMasterReady(); }
    EXPECT_FALSE(turn(*first)) << "slave 1 ran before every expected slave registered";
    { SharedMemoryGuard g(second.get()); ASSERT_TRUE(second->registerSlave()); }
    EXPECT_EQ(second->slaveNumber(), 2u);
    EXPECT_TRUE(turn(*first));
    EXPECT_FALSE(turn(*second));
    { SharedMemoryGuard g(first.get()); first->markSlaveStarted(); }
    EXPECT_TRUE(turn(*second));
}

TEST(MasterSlaveSync, NoExpectedSlavesLetsSlaveOneGoWhenTheMasterIsReady)
{
    auto master = open("none", masterFlags(0));
    auto slave = open("none", slaveFlags());
    { SharedMemoryGuard g(slave.get()); ASSERT_TRUE(slave->registerSlave()); }
    EXPECT_FALSE(turn(*slave));
    { SharedMemoryGuard g(master.get()); master->prepareMaster(0); master->markMasterReady(); }
    EXPECT_TRUE(turn(*slave));
    master.reset();  // a master that goes away sends the group back to waiting
    EXPECT_FALSE(turn(*slave));
}

TEST(MasterSlaveSync, FreeSlotsBelowAGivenNumberBlockIt)
{
    auto master = open("gap", masterFlags(0));
    { SharedMemoryGuard g(master.get()); master->prepareMaster(0); master->markMasterReady(); }
    auto third = open("gap", slaveFlags(3));
    { SharedMemoryGuard g(third.get()); ASSERT_TRUE(third->registerSlave()); }
    EXPECT_FALSE(turn(*third));
}

TEST(MasterSlaveSync, SameNumberTwiceSharesTheSlotAndCountsOnce)
{
    auto a = open("twice", slaveFlags(1));
    auto b = open("twice", slaveFlags(1));
    SharedMemoryGuard g(a.get());
    ASSERT_TRUE(a->registerSlave());
    ASSERT_TRUE(b->registerSlave());
    EXPECT_EQ(static_cast<uint8_t>(a->object().bytes[2]), 1);
    EXPECT_EQ(a->object().bytes[3], 1);
}

TEST(MasterSlaveSync, SixtyThreeSlavesFillTheGroup)
{
    std::vector<std::unique_ptr<MasterSlaveSync>> slaves;
    for (unsigned i = 0; i < 63; ++i) {
        slaves.push_back(open("full", slaveFlags()));
        SharedMemoryGuard g(slaves.back().get());
        ASSERT_TRUE(slaves.back()->registerSlave()) << i;
    }
    auto extra = open("full", slaveFlags());
    SharedMemoryGuard g(extra.get());
    std::string before(reinterpret_cast<const char*>(extra->object().bytes), MasterSlaveSync::blockSize);
    EXPECT_FALSE(extra->registerSlave());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(extra->object().bytes), MasterSlaveSync::blockSize), before);
    EXPECT_EQ(extra->slaveNumber(), 0u);
    // Once a slave has left, its slot goes to the next one, counted once.
    slaves[10].reset();
    EXPECT_TRUE(extra->registerSlave());
    EXPECT_EQ(extra->slaveNumber(), 11u);
    EXPECT_EQ(static_cast<uint8_t>(extra->object().bytes[2]), 63);
    EXPECT_EQ(extra->object().bytes[13], 1);
}

// A slave that ends, whether it had started or was still waiting, holds up
// none of the slaves after it: its slot counts as started and keeps its place
// in the count. A slave without a number that comes later takes a free slot
// before the slot of one that left.
TEST(MasterSlaveSync, ASlaveThatEndsHoldsUpNoOneAfterIt)
{
    for (const bool started : {true, false}) {
        SCOPED_TRACE(started ? "started" : "still waiting");
        const std::string id = started ? "left-started" : "left-waiting";
        auto master = open(id, masterFlags(2));
        { SharedMemoryGuard g(master.get()); master->prepareMaster(2); master->markMasterReady(); }
        auto first = open(id, slaveFlags());
        auto second = open(id, slaveFlags());
        { SharedMemoryGuard g(first.get()); ASSERT_TRUE(first->registerSlave()); }
        { SharedMemoryGuard g(second.get()); ASSERT_TRUE(second->registerSlave()); }
        ASSERT_EQ(second->slaveNumber(), 2u);
        if (started) {
            SharedMemoryGuard g(first.get());
            first->markSlaveStarted();
        }
        EXPECT_EQ(turn(*second), started);
        first.reset();
        EXPECT_TRUE(turn(*second));
        {
            SharedMemoryGuard g(second.get());
            EXPECT_EQ(static_cast<uint8_t>(second->object().bytes[2]), 2) << "the count stays";
            EXPECT_EQ(second->object().bytes[3], 2);
        }
        auto late = open(id, slaveFlags());
        { SharedMemoryGuard g(late.get()); ASSERT_TRUE(late->registerSlave()); }
        EXPECT_EQ(late->slaveNumber(), 3u);
        EXPECT_TRUE(turn(*second));
        EXPECT_FALSE(turn(*late));
    }
}

// A round of a master expecting two, with slaves 1, 2 and 3 that all
// started; then the master and slaves 1 and 2 end, and slave 3 stays (it
// keeps the group's block). Returns slave 3.
std::unique_ptr<MasterSlaveSync> roundLeavingSlaveThree(const std::string& id)
{
    auto master = open(id, masterFlags(2));
    { SharedMemoryGuard g(master.get()); master->prepareMaster(2); master->markMasterReady(); }
    std::vector<std::unique_ptr<MasterSlaveSync>> slaves;
    for (unsigned k = 1; k <= 3; ++k) {
        slaves.push_back(open(id, slaveFlags()));
        SharedMemoryGuard g(slaves.back().get());
        EXPECT_TRUE(slaves.back()->registerSlave());
        EXPECT_EQ(slaves.back()->slaveNumber(), k);
    }
    for (auto& slave : slaves) {
        EXPECT_TRUE(turn(*slave));
        SharedMemoryGuard g(slave.get());
        slave->markSlaveStarted();
    }
    auto third = std::move(slaves.back());
    return third;  // the master and slaves 1 and 2 end here
}

// A new master's round starts from the slaves that are there: the slots that
// ended slaves left in an earlier round count for nothing, whether the
// slaves of the new round come before or after their master.
TEST(MasterSlaveSync, ANewMastersRoundCountsOnlyTheSlavesThatAreThere)
{
    struct Row {
        const char* title;
        bool slaveTwoBeforeMaster;
    };
    const Row rows[] = {
        {"slave 2 registers alone after the new master", false},
        {"slave 2 registers alone before the new master", true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        const std::string id = "rounds" + std::to_string(n++);
        auto third = roundLeavingSlaveThree(id);
        auto master = open(id, masterFlags(2));
        auto second = open(id, slaveFlags(2));
        auto registerSecond = [&] {
            SharedMemoryGuard g(second.get());
            ASSERT_TRUE(second->registerSlave());
        };
        if (row.slaveTwoBeforeMaster)
            registerSecond();
        { SharedMemoryGuard g(master.get()); master->prepareMaster(2); master->markMasterReady(); }
        if (!row.slaveTwoBeforeMaster)
            registerSecond();
        EXPECT_FALSE(turn(*second)) << "slave 2 went on before slave 1 of the new round";
        {
            SharedMemoryGuard g(master.get());
            EXPECT_EQ(static_cast<uint8_t>(master->object().bytes[2]), 2) << "slaves 2 and 3 are there";
            EXPECT_EQ(master->object().bytes[3], 0) << "slave 1's slot of the last round";
        }
        auto first = open(id, slaveFlags(1));
        { SharedMemoryGuard g(first.get()); ASSERT_TRUE(first->registerSlave()); }
        EXPECT_TRUE(turn(*first));
        EXPECT_FALSE(turn(*second));
        { SharedMemoryGuard g(first.get()); first->markSlaveStarted(); }
        EXPECT_TRUE(turn(*second));
    }
}

// Without a master, a slave without a number takes the first slot that the
// last round's slaves left, as it would in a fresh group.
TEST(MasterSlaveSync, ASlaveBetweenRoundsTakesTheFirstSlotLeft)
{
    auto third = roundLeavingSlaveThree("between");
    auto next = open("between", slaveFlags());
    SharedMemoryGuard g(next.get());
    ASSERT_TRUE(next->registerSlave());
    EXPECT_EQ(next->slaveNumber(), 1u);
    EXPECT_EQ(static_cast<uint8_t>(next->object().bytes[2]), 2);
}

// A slave's slot file goes with its last slave, whether it leaves or dies;
// a slot still shared keeps it.
TEST(MasterSlaveSync, SlotFilesGoWithTheirLastSlave)
{
    namespace platform = quon::templates::platform;
    auto slotFile = [](unsigned k) {
        return platform::lockFilePath("quon_tavrik_mssync_slotfiles_slave" + std::to_string(k));
    };
    auto master = open("slotfiles", masterFlags(0));
    { SharedMemoryGuard g(master.get()); master->prepareMaster(0); master->markMasterReady(); }
    auto a = open("slotfiles", slaveFlags(1));
    auto b = open("slotfiles", slaveFlags(1));
    for (auto* s : {a.get(), b.get()}) {
        SharedMemoryGuard g(s);
        ASSERT_TRUE(s->registerSlave());
    }
    EXPECT_TRUE(std::filesystem::exists(slotFile(1)));
    a.reset();
    EXPECT_TRUE(std::filesystem::exists(slotFile(1))) << "slave 1 is still there";
    b.reset();
    EXPECT_FALSE(std::filesystem::exists(slotFile(1)));
}

// Two processes given the same number share the slot: the one that ends
// leaves it as the other has it.
TEST(MasterSlaveSync, ASharedSlotStaysWithTheSlaveStillThere)
{
    auto master = open("shared-left", masterFlags(0));
    { SharedMemoryGuard g(master.get()); master->prepareMaster(0); master->markMasterReady(); }
    auto a = open("shared-left", slaveFlags(1));
    auto b = open("shared-left", slaveFlags(1));
    auto next = open("shared-left", slaveFlags(2));
    for (auto* s : {a.get(), b.get(), next.get()}) {
        SharedMemoryGuard g(s);
        ASSERT_TRUE(s->registerSlave());
    }
    a.reset();
    EXPECT_FALSE(turn(*next)) << "slave 1 is still there and has not started";
    { SharedMemoryGuard g(b.get()); b->markSlaveStarted(); }
    EXPECT_TRUE(turn(*next));
}

// args: master id, folder. Registers as a slave, reports, then waits to be killed.
QUON_TEST_CHILD(registerAndHang)
{
    auto slave = open(args[0], slaveFlags());
    { SharedMemoryGuard g(slave.get()); if (!slave->registerSlave()) return 2; }
    std::ofstream(args[1] + "/registered") << slave->slaveNumber();
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}

TEST(MasterSlaveSync, ASlaveKilledWhileRegisteredDoesNotBlockTheGroup)
{
    quon::testing::TempDir dir;
    auto master = open("killed", masterFlags(2));
    { SharedMemoryGuard g(master.get()); master->prepareMaster(2); }
    pid_t doomed = quon::testing::spawnChild("registerAndHang", {"killed", dir.str()});
    ASSERT_TRUE(waitForFile(dir.str() + "/registered"));
    auto survivor = open("killed", slaveFlags());
    { SharedMemoryGuard g(survivor.get()); ASSERT_TRUE(survivor->registerSlave()); }
    ASSERT_EQ(survivor->slaveNumber(), 2u);
    { SharedMemoryGuard g(master.get()); master->markMasterReady(); }
    EXPECT_FALSE(turn(*survivor)) << "slave 1 is alive and has not started yet";
    kill(doomed, SIGKILL);
    quon::testing::waitChild(doomed);
    EXPECT_TRUE(turn(*survivor));
    namespace platform = quon::templates::platform;
    EXPECT_FALSE(std::filesystem::exists(platform::lockFilePath("quon_tavrik_mssync_killed_slave1")))
        << "the killed slave's slot file stayed";
}

// args: master id, folder. Prepares as master, reports, then waits to be killed.
QUON_TEST_CHILD(prepareAndHang)
{
    auto master = open(args[0], masterFlags(3));
    { SharedMemoryGuard g(master.get()); master->prepareMaster(3); master->markMasterReady(); }
    std::ofstream(args[1] + "/prepared") << "x";
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}

TEST(MasterSlaveSync, ANewGroupAfterACrashStartsClean)
{
    quon::testing::TempDir dir;
    pid_t crashed = quon::testing::spawnChild("prepareAndHang", {"crash", dir.str()});
    ASSERT_TRUE(waitForFile(dir.str() + "/prepared"));
    kill(crashed, SIGKILL);
    quon::testing::waitChild(crashed);
    auto fresh = open("crash", masterFlags(0));
    SharedMemoryGuard g(fresh.get());
    for (size_t i = 0; i < MasterSlaveSync::blockSize; ++i)
        ASSERT_EQ(fresh->object().bytes[i], 0) << i;
}

// Shared objects that cannot be opened (here: a symbolic link put where the
// lock's or the start-up block's file belongs) fail the construction with the text of
// the failing step; the process gets no object, and nothing is written
// through the link.
TEST(MasterSlaveSync, SharedObjectsThatCannotBeOpenedGiveNoObject)
{
    namespace platform = quon::templates::platform;
    quon::testing::TempDir elsewhere;
    const std::string target = elsewhere.str() + "/target";
    const std::pair<const char*, const char*> cases[] = {
        {"_lock.mutex", "can not open the requested lock"},
        {"_shm", "failed to open shared memory"},
    };
    int n = 0;
    for (const auto& [suffix, text] : cases) {
        SCOPED_TRACE(suffix);
        const std::string id = "unopenable" + std::to_string(n++);
        const std::string planted =
            platform::sharedMemoryPath(platform::sharedMemoryName("quon_tavrik_mssync_" + id + suffix));
        ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0) << planted;
        try {
            open(id, masterFlags(0));
            ADD_FAILURE() << "constructed";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), text);
        }
        EXPECT_EQ(getMasterSlaveSync(masterFlags(0), id.c_str()), nullptr);
        EXPECT_EQ(getMasterSlaveSyncName(), "");
        EXPECT_FALSE(std::filesystem::exists(target));
        ::unlink(planted.c_str());
    }
}

TEST(MasterSlaveSync, ProcessObjectIsMadeOnlyWithAMasterId)
{
    EXPECT_EQ(getMasterSlaveSync(0, nullptr), nullptr);
    EXPECT_EQ(getMasterSlaveSyncName(), "");
    MasterSlaveSync* made = getMasterSlaveSync(masterFlags(1), "proc");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(getMasterSlaveSync(slaveFlags(), "other"), made);  // later arguments are ignored
    EXPECT_EQ(getMasterSlaveSyncName(), "proc");
    releaseMasterSlaveSync();
    EXPECT_EQ(getMasterSlaveSync(0, nullptr), nullptr);
    ASSERT_NE(getMasterSlaveSync(0, ""), nullptr);  // an empty id still makes one
    releaseMasterSlaveSync();
}
