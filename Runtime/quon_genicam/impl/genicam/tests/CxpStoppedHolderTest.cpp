// A camera feature read, and a save of the camera's parameters, beside a
// process stopped while it holds the camera's communication lock: refused as
// blocked by another process (-1015) with one record naming the holder, never
// as an escaped exception, the old file byte for byte; once the holder goes
// on and lets the lock go, the next call answers.
#include "ChildProcess.h"
#include "CxpCameraRig.h"
#include "DiskFailures.h"
#include "InterProcessLock.h"
#include "OwnRuntimeFolder.h"
#include "TempDir.h"

#include <logging_dispatcher_test.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quon::genicam::testing::CxpCameraBoard;
using quon::testing::waitForFile;

namespace {

// The board's communication lock, and the transaction lock of the camera's port.
constexpr const char* kCameraLocks[] = {"quon_genicam-board_0-CCxpCom_lock", "quon_genicam-board_0-CCxpPort0_lock"};

void touch(const fs::path& path, const std::string& text = "x") { std::ofstream(path) << text; }

std::string failureRecords()
{
    std::string texts;
    LoggingCapturedRecord record;
    for (int32_t i = 0; i < LoggingDispatcherTest_CapturedCount(); ++i)
        if (LoggingDispatcherTest_GetCaptured(i, &record) == 0 && record.level == 5)
            texts += std::string(record.text) + "\n";
    return texts;
}

}  // namespace

// args: parent, folder, runtime folder, lock. Takes the lock (and stops there,
// the hook asks it to), then lets it go and says so.
QUON_TEST_CHILD(communicationHolder)
{
    quon::testing::endWithParent(static_cast<pid_t>(std::stol(args[0])));
    ::setenv("QUON_RUNTIME_DIR", args[2].c_str(), 1);
    quon::templates::platform::InterProcessLock lock(args[3].c_str(), true);
    lock.lock();
    lock.unlock();
    touch(fs::path(args[1]) / "released");
    return 0;
}

const std::string kOldDump = "the old dump\n";

// args: parent, folder, runtime folder, "read" or "save". Opens the camera,
// then on "go" reads a feature or saves the parameters over an old dump
// ("first": code and records; "first.dump": the file after a save), and on
// "again" once more ("second").
QUON_TEST_CHILD(cameraReader)
{
    quon::testing::endWithParent(static_cast<pid_t>(std::stol(args[0])));
    const fs::path dir = args[1];
    ::setenv("QUON_RUNTIME_DIR", args[2].c_str(), 1);
    ::setenv("QUON_LOG", "*=5", 1);
    const bool save = args[3] == "save";
    CxpCameraBoard rig;
    if (Qgc_connectCamera(rig.camera()) != 0)
        return 2;
    touch(dir / "ready");
    int64_t width = 0;
    for (const char* step : {"first", "second"}) {
        if (!waitForFile(dir / (std::string(step) + ".go"), 60s))
            return 3;
        const fs::path dump = dir / (std::string(step) + ".dump");
        if (save)
            touch(dump, kOldDump);
        LoggingDispatcherTest_StartCapture();
        const uint64_t before = rig.packets();
        const int32_t code = save ? Qgc_SaveCameraParameters(rig.camera(), dump.c_str())
                                  : Qgc_getIntegerValue(rig.camera(), "Width", &width);
        touch(dir / (std::string(step) + ".records"), failureRecords());
        touch(dir / step, std::to_string(code) + " " + std::to_string(rig.packets() - before));
    }
    return 0;
}

class CxpStoppedHolder : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

TEST_P(CxpStoppedHolder, ACameraCallBesideAStoppedHolderOfTheCommunicationIsBlockedAndTheNextCallAnswers)
{
    const auto [lockName, action] = GetParam();
    quon::testing::TempDir dir;
    const fs::path runtime = quon::testing::ownRuntimeFolder(dir);
    const std::string test = std::to_string(::getpid());
    const pid_t reader = quon::testing::spawnChild("cameraReader", {test, dir.str(), runtime.string(), action});
    ASSERT_TRUE(waitForFile(dir.path() / "ready", 60s)) << "the camera could not be opened";
    ::setenv("QUON_TEST_STOP_AFTER_LOCK", lockName, 1);
    const pid_t holder = quon::testing::spawnChild("communicationHolder", {test, dir.str(), runtime.string(), lockName});
    ::unsetenv("QUON_TEST_STOP_AFTER_LOCK");
    bool stopped = false;
    for (int i = 0; i < 2000 && !stopped; ++i) {
        std::ifstream stat("/proc/" + std::to_string(holder) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        stopped = close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
        if (!stopped)
            std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(stopped) << "the holder did not stop";

    touch(dir.path() / "first.go");
    ASSERT_TRUE(waitForFile(dir.path() / "first", 30s));
    const std::string first = quon::testing::textOf(dir.path() / "first");
    const std::string records = quon::testing::textOf(dir.path() / "first.records");
    EXPECT_EQ(first.substr(0, first.find(' ')), "-1015") << records;
    EXPECT_NE(records.find(std::to_string(holder)), std::string::npos) << "the holder is not named:\n" << records;
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 1) << records;
    if (std::string(action) == "save") {
        EXPECT_EQ(quon::testing::textOf(dir.path() / "first.dump"), kOldDump) << "the old dump byte for byte";
    }

    ::kill(holder, SIGCONT);
    ASSERT_TRUE(waitForFile(dir.path() / "released", 20s));
    EXPECT_EQ(quon::testing::waitChild(holder, 20s), 0);
    touch(dir.path() / "second.go");
    ASSERT_TRUE(waitForFile(dir.path() / "second", 30s));
    const std::string second = quon::testing::textOf(dir.path() / "second");
    EXPECT_EQ(second.substr(0, second.find(' ')), "0")
        << second << "\n" << quon::testing::textOf(dir.path() / "second.records");
    EXPECT_EQ(quon::testing::waitChild(reader, 30s), 0);
    std::printf("%s beside the stopped holder of %s: %s (code, packets); after it: %s\n", action, lockName,
                first.c_str(), second.c_str());
}

INSTANTIATE_TEST_SUITE_P(EachCameraLockAndCall, CxpStoppedHolder,
                         ::testing::Combine(::testing::ValuesIn(kCameraLocks), ::testing::Values("read", "save")));
