// The registry against the dispatcher stand-in of the installation: thresholds
// from $QUON_LOG, records in order, and set-level and detach from another
// thread while records are being written.
#include "LibraryInitController.h"
#include "Logging.h"
#include "LoggingTestSupport.h"
#include "TempDir.h"
#include "logging_dispatcher_test.h"
#include "outside/logging_dispatcher.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <vector>

using namespace quon::tools::logging;
using quon::templates::patterns::LibraryInitController;

namespace {

const char* const kRules = "quon.tavrik.lib=1,quon.*=4,*=7";

// Waits until the churn thread has made more than `switches` switches (it
// may start late on a loaded machine); false after 10 s.
bool churnPasses(int32_t switches)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (LoggingDispatcherTest_ChurnSwitches() <= switches) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<LoggingCapturedRecord> capturedRecords()
{
    std::vector<LoggingCapturedRecord> records(static_cast<size_t>(LoggingDispatcherTest_CapturedCount()));
    for (size_t i = 0; i < records.size(); ++i)
        LoggingDispatcherTest_GetCaptured(static_cast<int32_t>(i), &records[i]);
    return records;
}

// Every scenario test gets a registry of its own and starts from $QUON_LOG.
class StandInScenario : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoggingDispatcherTest_ClearLevels();
        ASSERT_EQ(0, LoggingDispatcher_SetLevels(kRules));
        LoggingDispatcherTest_StartCapture();
    }
    void TearDown() override { LoggingDispatcherTest_StopCapture(); }
    LibraryInitController use_;
};

TEST_F(StandInScenario, DISABLED_ThresholdsPerNameFromTheRules)
{
    const std::pair<const char*, int32_t> cases[] = {
        {"quon.tavrik.lib", 1}, {"quon.tavrik.ZuControl", 4}, {"quon.imgstore.lib", 4}, {"GsServiceConnection", 7}};
    for (auto [name, threshold] : cases) {
        Logger& logger = Logging::getLogger(name);
        EXPECT_EQ(threshold, logger.level()) << name;
        EXPECT_EQ(threshold <= 6, logger.isEnabled(6)) << name;
    }
    EXPECT_TRUE(Logging::instance()->attached());
}

TEST_F(StandInScenario, DISABLED_OneLoggerPerHandle)
{
    Logger& a = Logging::getLogger("quon.tavrik.lib");
    EXPECT_EQ(&a, &Logging::getLogger("quon.tavrik.lib"));
    EXPECT_NE(&a, &Logging::getLogger("quon.tavrik.ZuControl"));
    EXPECT_NE(a.handle(), 0u);
}

TEST_F(StandInScenario, DISABLED_RecordsArriveWithNameLevelAndText)
{
    Logger& logger = Logging::getLogger("quon.tavrik.lib");
    logger.log(5, threadRecord(",error=-5", "Failed"));
    Logging::getLogger("quon.silent.one").log(3, "below threshold 4: dropped by the dispatcher too");
    auto records = capturedRecords();
    ASSERT_EQ(1u, records.size());
    EXPECT_STREQ("quon.tavrik.lib", records[0].loggerName);
    EXPECT_EQ(5, records[0].level);
    EXPECT_EQ(threadRecord(",error=-5", "Failed"), records[0].text);
}

TEST_F(StandInScenario, DISABLED_RuleChangeAtRunTimeReachesHandedOutLoggers)
{
    Logger& logger = Logging::getLogger("quon.imgstore.lib");
    EXPECT_FALSE(logger.isEnabled(2));
    ASSERT_EQ(0, LoggingDispatcher_SetLevels("quon.imgstore.*=2"));
    EXPECT_TRUE(logger.isEnabled(2));
    EXPECT_EQ(4, Logging::getLogger("quon.tavrik.ZuControl").level());
    EXPECT_EQ(-1, LoggingDispatcher_SetLevels("quon.imgstore.lib=high"));
    EXPECT_EQ(2, logger.level());
}

TEST_F(StandInScenario, DISABLED_MutedThreadWritesNothing)
{
    Logger& logger = Logging::getLogger("quon.tavrik.lib");
    ASSERT_TRUE(logger.setThreadEnabled(false));
    EXPECT_FALSE(logger.isEnabled(6));
    std::thread([&] { EXPECT_TRUE(logger.isEnabled(1)); }).join();
    logger.setThreadEnabled(true);
    EXPECT_TRUE(logger.isEnabled(1));
}

TEST_F(StandInScenario, DISABLED_TearDownUnregisters)
{
    Logging::getLogger("x");
    EXPECT_EQ(1, LoggingDispatcher_ClientCount());
    LoggingDispatcherTest_StopCapture();
    use_.dismiss();
    LibraryInitController::deinit();
    EXPECT_EQ(0, LoggingDispatcher_ClientCount());
    LibraryInitController again;
    Logging::getLogger("x");
    EXPECT_EQ(1, LoggingDispatcher_ClientCount());
}

// Writers log numbered records at level 3 while the dispatcher switches the
// thresholds of their loggers between 1 and 2 (so every record passes) and
// finally detaches. Each writer's records must arrive in order without a gap,
// up to the detach; thresholds must end where the dispatcher left them.
struct Writers {
    static constexpr int kWriters = 4;
    std::atomic<bool> stop{false};
    std::atomic<int> written[kWriters] = {};
    std::vector<std::thread> threads;

    void start()
    {
        for (int w = 0; w < kWriters; ++w) {
            Logger& logger = Logging::getLogger("quon.churn." + std::to_string(w % 2));
            threads.emplace_back([this, w, &logger] {
                for (int seq = 0; !stop.load(); ++seq) {
                    if (logger.isEnabled(3)) {
                        logger.log(3, "w" + std::to_string(w) + " " + std::to_string(seq));
                        ++written[w];
                    }
                    // Keeps the capture small while the dispatcher churns.
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                }
            });
        }
    }
    // Every writer has a record in before the churn begins (threads start
    // late on a loaded machine); false after 10 s.
    bool eachWrote()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int w = 0; w < kWriters; ++w)
            while (written[w].load() == 0) {
                if (std::chrono::steady_clock::now() > deadline)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        return true;
    }
    void join()
    {
        stop = true;
        for (auto& t : threads)
            t.join();
    }
};

void expectInOrderWithoutGaps(int minimumEach)
{
    std::map<int, int> next;
    LoggingCapturedRecord r;
    for (int32_t i = 0; LoggingDispatcherTest_GetCaptured(i, &r) == 0; ++i) {
        int w = -1, seq = -1;
        ASSERT_EQ(2, sscanf(r.text, "w%d %d", &w, &seq)) << r.text;
        ASSERT_EQ(next[w], seq) << "writer " << w;
        next[w] = seq + 1;
    }
    for (int w = 0; w < Writers::kWriters; ++w)
        EXPECT_GE(next[w], minimumEach) << "writer " << w;
}

TEST_F(StandInScenario, DISABLED_SetLevelFromAnotherThreadWhileWriting)
{
    ASSERT_EQ(0, LoggingDispatcher_SetLevels("quon.churn.*=2"));
    Writers writers;
    writers.start();
    EXPECT_TRUE(writers.eachWrote());
    ASSERT_EQ(0, LoggingDispatcherTest_StartChurn("quon.churn.*", 1, 2, -1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(churnPasses(10));
    int32_t switches = LoggingDispatcherTest_StopChurn();
    writers.join();
    EXPECT_GT(switches, 10);
    expectInOrderWithoutGaps(1);
    for (const char* name : {"quon.churn.0", "quon.churn.1"})
        EXPECT_EQ(LoggingDispatcher_GetLevel(name), Logging::getLogger(name).level()) << name;
}

TEST_F(StandInScenario, DISABLED_DetachFromAnotherThreadWhileWriting)
{
    ASSERT_EQ(0, LoggingDispatcher_SetLevels("quon.churn.*=2"));
    Writers writers;
    writers.start();
    EXPECT_TRUE(writers.eachWrote());
    ASSERT_EQ(0, LoggingDispatcherTest_StartChurn("quon.churn.*", 1, 2, 100));
    while (Logging::instance()->attached())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto atDetach = LoggingDispatcherTest_CapturedCount();
    LoggingDispatcherTest_StopChurn();
    writers.join();
    EXPECT_GT(atDetach, 0);
    expectInOrderWithoutGaps(1);
    EXPECT_EQ(0, LoggingDispatcher_ClientCount());
    EXPECT_FALSE(Logging::getLogger("quon.tavrik.lib").isEnabled(6));
}

// Loggers looked up while the dispatcher is changing their thresholds must end
// at the dispatcher's last word, not at the answer their lookup got.
TEST_F(StandInScenario, DISABLED_LoggersLookedUpDuringChangesEndAtTheLastThreshold)
{
    ASSERT_EQ(0, LoggingDispatcherTest_StartChurn("quon.churn.*", 1, 2, -1));
    std::vector<std::string> names;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    // Lookups go on until the churn thread, which may start late, has switched.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; i < 300 || std::chrono::steady_clock::now() < end ||
                    (LoggingDispatcherTest_ChurnSwitches() < 2 && std::chrono::steady_clock::now() < limit);
         ++i) {
        names.push_back("quon.churn.new." + std::to_string(i));
        Logging::getLogger(names.back());
    }
    EXPECT_GT(LoggingDispatcherTest_StopChurn(), 0);
    int stale = 0;
    for (const auto& name : names)
        stale += LoggingDispatcher_GetLevel(name.c_str()) != Logging::getLogger(name).level();
    EXPECT_EQ(0, stale) << "of " << names.size();
}

// Registries come and go (the library's use count drops to zero and rises
// again) while the dispatcher keeps changing thresholds on another thread: a
// callback must never reach a registry or logger that is being taken down.
TEST_F(StandInScenario, DISABLED_RegistriesComeAndGoWhileThresholdsChange)
{
    use_.dismiss();
    LibraryInitController::deinit();
    ASSERT_EQ(0, LoggingDispatcher_SetLevels("quon.churn.*=2"));
    ASSERT_EQ(0, LoggingDispatcherTest_StartChurn("quon.churn.*", 1, 2, -1));
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
    // Rounds go on until the churn thread, which may start late, has switched.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int round = 0;
    for (; round < 200 || std::chrono::steady_clock::now() < end ||
           (LoggingDispatcherTest_ChurnSwitches() < 2 && std::chrono::steady_clock::now() < limit);
         ++round) {
        LibraryInitController use;
        Logger& logger = Logging::getLogger("quon.churn." + std::to_string(round % 3));
        EXPECT_TRUE(logger.isEnabled(2));
        logger.log(2, "round " + std::to_string(round));
    }
    EXPECT_GT(LoggingDispatcherTest_StopChurn(), 0);
    EXPECT_EQ(0, LoggingDispatcher_ClientCount());
    EXPECT_EQ(round, LoggingDispatcherTest_CapturedCount());
}

TEST(LoggingDispatcher, StandInScenarios)
{
    EXPECT_EQ(0, quon::testing::runScenario(quon::testing::sdkDir().string(), "StandInScenario.*",
                                            {"QUON_LOG=*=1", "QUON_LOG_FILE=/dev/null"}));
}

}  // namespace
