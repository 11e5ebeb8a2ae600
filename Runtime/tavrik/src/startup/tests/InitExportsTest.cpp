// The initialisation exports through the installed runtime library, each
// scenario in its own process (start-up state is process-wide).
#include "ChildProcess.h"
#include "InterProcessLock.h"
#include "RuntimeDir.h"
#include "TempDir.h"
#include "api/tests/TavrikLibrary.h"

#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <csignal>
#include <unistd.h>
#include <vector>

using quon::testing::waitForFile;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The initialisation exports of one loaded runtime library.
struct Tavrik {
    quon::testing::TavrikLibrary library;
    int32_t (*initLibrariesEx)(const char*, uint32_t, const char*, uint32_t) =
        library.fn<int32_t (*)(const char*, uint32_t, const char*, uint32_t)>("Zu_InitLibrariesEx");
    int32_t (*initLibraries)(const char*) = library.fn<int32_t (*)(const char*)>("Zu_InitLibraries");
    void (*abortInit)() = library.fn<void (*)()>("Zu_AbortInitLibraries");
    void (*startNextSlave)() = library.fn<void (*)()>("Zu_InitLibrariesStartNextSlave");
    void (*freeLibraries)() = library.fn<void (*)()>("Zu_FreeLibraries");
    int32_t (*lastError)() = library.fn<int32_t (*)()>("getLastErrorNumber");

    explicit Tavrik(const fs::path& path) : library(path) {}
};

fs::path installedRuntime() { return quon::testing::sdkDir() / "lib" / "libtavrik5.so"; }

bool standInsInstalled() { return quon::testing::boardLibrariesInstalled(); }

void touch(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A slave that has registered holds a lock file for its slot beside the
// group's blocks (created under the group's lock, after the slot is taken)
// until its process ends. Waiting for it orders the test's processes by what the
// library has seen, not by how fast each one happened to load.
bool waitForSlaveSlot(const std::string& sharingId, unsigned slot, std::chrono::milliseconds limit = 60s)
{
    namespace platform = quon::templates::platform;
    return waitForFile(platform::lockFilePath("quon_tavrik_mssync_" + sharingId + "_slave" + std::to_string(slot)),
                       limit);
}

// Each scenario gets a group of its own, also when the tests are repeated in
// one process, so that no scenario meets what another left.
std::string freshSharingId(const std::string& base)
{
    static int runs = 0;
    return base + "-" + std::to_string(++runs);
}

}  // namespace

// args: flags (decimal), sharing id ("-" for none), time-out, expected result
QUON_TEST_CHILD(initWithFlags)
{
    Tavrik t(installedRuntime());
    const char* id = args[1] == "-" ? nullptr : args[1].c_str();
    int32_t r = t.initLibrariesEx(nullptr, std::stoul(args[0]), id, std::stoul(args[2]));
    if (r != std::stoi(args[3]))
        return 10;
    if (t.lastError() != r)
        return 11;
    if (r == 0)
        t.freeLibraries();
    t.freeLibraries();  // more frees than uses change nothing
    t.freeLibraries();
    return 0;
}

struct FlagCase {
    const char* title;
    uint32_t flags;
    const char* sharingId;
    int32_t expected;
};

class InitFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(InitFlags, ResultTable)
{
    ASSERT_TRUE(standInsInstalled()) << "simulated board libraries not installed in " << quon::testing::sdkDir();
    const FlagCase& c = GetParam();
    pid_t child = quon::testing::spawnChild(
        "initWithFlags", {std::to_string(c.flags), c.sharingId ? c.sharingId : "-", "0", std::to_string(c.expected)});
    EXPECT_EQ(quon::testing::waitChild(child), 0) << c.title;
}

INSTANTIATE_TEST_SUITE_P(
    Flags, InitFlags,
    ::testing::Values(FlagCase{"plain", 0, nullptr, 0}, FlagCase{"master without sequence", 0x1, "grp-a", 0},
                      FlagCase{"sequential master without a count", 0x9, "grp-b", -2070},
                      FlagCase{"both modes", 0x3, "grp-c", -2070},
                      FlagCase{"master with a slave number", 0x1 | (3u << 12), "grp-d", -2070},
                      FlagCase{"slave with an expected count", 0x2 | 0x8 | (2u << 22), "grp-e", -2070},
                      FlagCase{"master without a sharing id", 0x1, nullptr, -1},
                      FlagCase{"slave without a sharing id", 0x2, nullptr, 0},
                      FlagCase{"service wait without a service", 0x4, nullptr, -2120}));

// args: folder. Copies the runtime without the board libraries and starts it.
QUON_TEST_CHILD(initWithoutBoardLibraries)
{
    fs::path lib = fs::path(args[0]) / "lib";
    fs::create_directories(lib);
    fs::copy_file(installedRuntime(), lib / "libtavrik5.so", fs::copy_options::overwrite_existing);
    unsetenv("QUONDIR5");
    unsetenv("QUONDIR5_32");
    Tavrik t(lib / "libtavrik5.so");
    if (t.initLibraries(nullptr) != -5 || t.lastError() != -5)
        return 10;
    if (t.initLibraries(nullptr) != -5)  // every later call fails the same way
        return 11;
    t.freeLibraries();
    return 0;
}

TEST(InitExports, MissingBoardLibrariesGiveMinusFive)
{
    quon::testing::TempDir dir;
    pid_t child = quon::testing::spawnChild("initWithoutBoardLibraries", {dir.str()});
    EXPECT_EQ(quon::testing::waitChild(child), 0);
}

// args: folder, the board libraries to install beside the runtime ("-" for
// none, else comma-separated). Starts the runtime from there.
QUON_TEST_CHILD(initWithSomeBoardLibraries)
{
    fs::path lib = fs::path(args[0]) / "lib";
    fs::create_directories(lib);
    std::vector<std::string> names = {"tavrik5", "common-logging-dispatcher"};
    for (std::string rest = args[1] == "-" ? "" : args[1]; !rest.empty();) {
        const size_t comma = rest.find(',');
        names.push_back(rest.substr(0, comma));
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    for (const auto& name : names)
        fs::copy_file(quon::testing::sdkDir() / "lib" / ("lib" + name + ".so"), lib / ("lib" + name + ".so"),
                      fs::copy_options::overwrite_existing);
    unsetenv("QUONDIR5");
    unsetenv("QUONDIR5_32");
    Tavrik t(lib / "libtavrik5.so");
    const int32_t first = t.initLibraries(nullptr);
    const int32_t error = t.lastError();
    t.freeLibraries();
    return first == -5 && error == -5 ? 0 : 10;
}

// The board libraries load in a fixed order, each only after the one before
// it: the first one missing is the one named, once, and start-up fails with -5.
TEST(InitExports, TheFirstMissingBoardLibraryIsNamed)
{
    const std::pair<const char*, const char*> cases[] = {
        {"-", "Failed to load quon_hal library"},
        {"quon_hal", "Failed to load quon_hw library"},
        {"quon_hal,quon_hw", "Failed to load modrun library"},
    };
    for (const auto& [installed, record] : cases) {
        SCOPED_TRACE(installed);
        quon::testing::TempDir dir;
        const std::string logFile = dir.str() + "/records.log";
        ::setenv("QUON_LOG", "quon.tavrik.lib=1", 1);
        ::setenv("QUON_LOG_FILE", logFile.c_str(), 1);
        const int status = quon::testing::waitChild(quon::testing::spawnChild("initWithSomeBoardLibraries",
                                                                               {dir.str() + "/install", installed}));
        ::unsetenv("QUON_LOG");
        ::unsetenv("QUON_LOG_FILE");
        EXPECT_EQ(status, 0);
        std::ifstream in(logFile);
        std::vector<std::string> failures;
        for (std::string line; std::getline(in, line);)
            if (size_t at = line.find("Failed to load "); at != std::string::npos)
                failures.push_back(line.substr(at));
        ASSERT_FALSE(failures.empty()) << "no record in " << logFile;
        for (const auto& failure : failures)
            EXPECT_EQ(failure, record);
    }
}

// args: folder, flags, sharing id, name. Starts as master or slave, reports
// the moment it got its turn, then lets the next process go.
QUON_TEST_CHILD(orderedStart)
{
    Tavrik t(installedRuntime());
    int32_t r = t.initLibrariesEx(nullptr, std::stoul(args[1]), args[2].c_str(), 20000);
    touch(args[0] + "/" + args[3], std::to_string(nowMs()) + " " + std::to_string(r));
    if (r != 0)
        return 10;
    std::this_thread::sleep_for(100ms);
    t.startNextSlave();
    waitForFile(args[0] + "/done", 30s);
    t.freeLibraries();
    return 0;
}

TEST(InitExports, MasterThenSlavesInOrderWhateverTheStartOrder)
{
    ASSERT_TRUE(standInsInstalled()) << "simulated board libraries not installed in " << quon::testing::sdkDir();
    quon::testing::TempDir dir;
    const std::string id = freshSharingId("order");
    const uint32_t slave = 0x2 | 0x8;
    const uint32_t master = 0x1 | 0x8 | (2u << 22);
    // Slaves first, without numbers: the first to register becomes slave 1.
    // Each is started only once the one before it has registered, so that
    // slave-a is slave 1 however long loading the libraries takes.
    pid_t s1 = quon::testing::spawnChild("orderedStart", {dir.str(), std::to_string(slave), id, "slave-a"});
    EXPECT_TRUE(waitForSlaveSlot(id, 1)) << "slave-a did not register";
    pid_t s2 = quon::testing::spawnChild("orderedStart", {dir.str(), std::to_string(slave), id, "slave-b"});
    EXPECT_TRUE(waitForSlaveSlot(id, 2)) << "slave-b did not register";
    // Both slaves are now waiting: neither may start before its master.
    EXPECT_FALSE(fs::exists(dir.str() + "/slave-a")) << "a slave started before its master";
    EXPECT_FALSE(fs::exists(dir.str() + "/slave-b")) << "a slave started before its master";
    pid_t m = quon::testing::spawnChild("orderedStart", {dir.str(), std::to_string(master), id, "master"});
    // Every process stays in the group until all have started: one that
    // leaves early would hold up the slaves after it.
    EXPECT_TRUE(waitForFile(dir.str() + "/slave-a", 60s));
    EXPECT_TRUE(waitForFile(dir.str() + "/slave-b", 60s));
    touch(dir.str() + "/done");
    EXPECT_EQ(quon::testing::waitChild(m, 60s), 0);
    EXPECT_EQ(quon::testing::waitChild(s1, 60s), 0);
    EXPECT_EQ(quon::testing::waitChild(s2, 60s), 0);
    auto when = [&](const char* name) {
        std::ifstream in(dir.str() + "/" + name);
        int64_t t = 0;
        in >> t;
        return t;
    };
    EXPECT_LT(when("master"), when("slave-a"));
    EXPECT_LT(when("slave-a"), when("slave-b"));
}

// args: flags, sharing id, time-out, abort (1: once this slave, number 3, is
// registered and waiting; 0: never), expected result
QUON_TEST_CHILD(slaveWaits)
{
    // The failure record goes to the file of args[5], when given.
    if (args.size() > 5) {
        setenv("QUON_LOG", "quon.tavrik.lib=5", 1);
        setenv("QUON_LOG_FILE", args[5].c_str(), 1);
    }
    Tavrik t(installedRuntime());
    std::thread aborter;
    const bool abort = args[3] == "1";
    std::atomic<int64_t> abortedAt{0};
    if (abort)
        aborter = std::thread([&] {
            // Registration is the last step before the wait; loading the
            // libraries before it may take seconds under sanitizers.
            waitForSlaveSlot(args[1], 3);
            abortedAt = nowMs();
            t.abortInit();
        });
    int32_t r = t.initLibrariesEx(nullptr, std::stoul(args[0]), args[1].c_str(), std::stoul(args[2]));
    const int64_t ended = nowMs();
    if (aborter.joinable())
        aborter.join();
    if (r != std::stoi(args[4]))
        return 10;
    // The abort must end the wait within a poll (with room for a busy machine).
    if (abort && ended - abortedAt > 400)
        return 11;
    return 0;
}

TEST(InitExports, SlaveWhoseTurnNeverComesTimesOutOrIsAborted)
{
    ASSERT_TRUE(standInsInstalled()) << "simulated board libraries not installed in " << quon::testing::sdkDir();
    // Slave 3 while slots 1 and 2 stay free: never its turn.
    const std::string slave3 = std::to_string(0x2 | 0x8 | (3u << 12));
    quon::testing::TempDir dir;
    const std::string timedOutLog = (dir.path() / "timed-out.log").string();
    const std::string abortedLog = (dir.path() / "aborted.log").string();
    const std::string never = freshSharingId("never");
    pid_t timedOut = quon::testing::spawnChild("slaveWaits", {slave3, never, "300", "0", "-2120", timedOutLog});
    pid_t aborted = quon::testing::spawnChild("slaveWaits",
                                              {slave3, freshSharingId("never"), "4294967295", "1", "-2091", abortedLog});
    EXPECT_EQ(quon::testing::waitChild(timedOut, 60s), 0);
    EXPECT_EQ(quon::testing::waitChild(aborted, 60s), 0);
    // The records say why the turn did not come, beside the fixed text.
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string fixed = "Time-out or abort while waiting for slave to be scheduled (";
    EXPECT_NE(read(timedOutLog).find(fixed + "no turn within 300 ms: no master of sharing id \"" + never + "\" in"),
              std::string::npos)
        << read(timedOutLog);
    EXPECT_NE(read(abortedLog).find(fixed + "Zu_AbortInitLibraries was called)"), std::string::npos)
        << read(abortedLog);
}

// args: folder. Another process in its first start-up: holds the start-up lock for 1.5 s.
QUON_TEST_CHILD(slowFirstStart)
{
    quon::templates::platform::InterProcessLock lock("quon_tavrik_init_lock", true,
                                                     quon::templates::platform::InterProcessLock::Holder::Process);
    lock.lock();
    touch(args[0] + "/started");
    std::this_thread::sleep_for(1500ms);
    touch(args[0] + "/finished", std::to_string(nowMs()));
    lock.unlock();
    return 0;
}

// args: folder. A plain start-up that reports when it got through.
QUON_TEST_CHILD(secondStart)
{
    Tavrik t(installedRuntime());
    int32_t r = t.initLibraries(nullptr);
    touch(args[0] + "/second", std::to_string(nowMs()));
    t.freeLibraries();
    return r == 0 ? 0 : 10;
}

TEST(InitExports, SecondProcessWaitsForTheFirstStartUpToFinish)
{
    ASSERT_TRUE(standInsInstalled()) << "simulated board libraries not installed in " << quon::testing::sdkDir();
    quon::testing::TempDir dir;
    pid_t first = quon::testing::spawnChild("slowFirstStart", {dir.str()});
    ASSERT_TRUE(waitForFile(dir.str() + "/started"));
    std::this_thread::sleep_for(200ms);
    pid_t second = quon::testing::spawnChild("secondStart", {dir.str()});
    EXPECT_EQ(quon::testing::waitChild(first), 0);
    EXPECT_EQ(quon::testing::waitChild(second), 0);
    std::ifstream a(dir.str() + "/finished"), b(dir.str() + "/second");
    int64_t firstDone = 0, secondDone = 0;
    a >> firstDone;
    b >> secondDone;
    EXPECT_GE(secondDone, firstDone) << "the second start-up went through while the first held the lock";
}

// args: time-out. Waits for the generic service before anything else.
QUON_TEST_CHILD(waitForService)
{
    Tavrik t(installedRuntime());
    const int32_t r = t.initLibrariesEx(nullptr, 0x4, nullptr, std::stoul(args[0]));
    if (r == 0)
        t.freeLibraries();
    return r == 0 ? 0 : 10;
}

TEST(InitExports, StartUpWaitsForTheGenericServiceAndProceeds)
{
    ASSERT_TRUE(standInsInstalled()) << "simulated board libraries not installed in " << quon::testing::sdkDir();
    const fs::path service = quon::testing::sdkDir() / "bin" / "quon-generic-service";
    ASSERT_TRUE(fs::exists(service)) << "no generic-service stand-in at " << service;
    pid_t waiter = quon::testing::spawnChild("waitForService", {"20000"});
    std::this_thread::sleep_for(300ms);  // the wait starts before the service does
    pid_t server = fork();
    if (server == 0) {
        execl(service.c_str(), service.c_str(), "--foreground", static_cast<char*>(nullptr));
        _exit(127);
    }
    EXPECT_EQ(quon::testing::waitChild(waiter), 0);
    kill(server, SIGTERM);
    quon::testing::waitChild(server);
}
