// The logging registry of a library: loggers, thresholds, muting and the
// attachment to the dispatcher.
#include "LibraryInitController.h"
#include "Logging.h"
#include "LoggingTestSupport.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <thread>

using namespace quon::tools::logging;
using quon::templates::patterns::LibraryInitController;

namespace {

// ---- Without a dispatcher library: everything silent, nothing fails. ----

TEST(NoDispatcherScenario, DISABLED_EveryLoggerSilent)
{
    LibraryInitController use;
    Logger& lib = Logging::getLogger("quon.tavrik.lib");
    EXPECT_FALSE(Logging::instance()->attached());
    for (int level = 1; level <= 6; ++level)
        EXPECT_FALSE(lib.isEnabled(level)) << level;
    lib.log(6, "goes nowhere");
    EXPECT_EQ(&lib, &Logging::getLogger("quon.other"));  // the default logger
}

TEST(Logging, SilentWithoutDispatcherLibrary)
{
    quon::testing::TempDir empty;
    EXPECT_EQ(0, quon::testing::runScenario(empty.str(), "NoDispatcherScenario.*"));
}

TEST(Logging, SilentWithoutInstallation)
{
    EXPECT_EQ(0, quon::testing::runScenario("/nonexistent/quon", "NoDispatcherScenario.*"));
}

// ---- Muting per thread (works on any logger). ----

TEST(Logger, MutedThreadIsDisabledAtEveryLevelOthersUnaffected)
{
    Logger logger(9, 1);
    EXPECT_TRUE(logger.setThreadEnabled(false));
    EXPECT_FALSE(logger.setThreadEnabled(false));
    for (int level = 1; level <= 6; ++level)
        EXPECT_FALSE(logger.isEnabled(level)) << level;
    bool otherThread = false;
    std::thread([&] { otherThread = logger.isEnabled(1); }).join();
    EXPECT_TRUE(otherThread);
    EXPECT_FALSE(logger.setThreadEnabled(true));
    EXPECT_TRUE(logger.setThreadEnabled(true));
    EXPECT_TRUE(logger.isEnabled(1));
}

TEST(Logger, ThresholdDecidesLevels)
{
    Logger logger(5, 3);
    EXPECT_FALSE(logger.isEnabled(2));
    EXPECT_TRUE(logger.isEnabled(3));
    logger.setLevel(7);
    EXPECT_FALSE(logger.isEnabled(6));
}

}  // namespace
