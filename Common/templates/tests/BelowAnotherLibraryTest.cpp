// The records of a library below another library's exports (its error
// records at level 4, uncounted) beside a library that answers its callers
// (this program: level 5 stays 5 and counts).
#include "LibraryInitController.h"
#include "Logging.h"

#include <logging_dispatcher_test.h>
#include <outside/logging_dispatcher.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" uint64_t belowAnotherLibraryFails(int level);

using namespace quon::tools::logging;

TEST(BelowAnotherLibrary, ItsErrorRecordsComeAtLevelFourAndCountForNoExport)
{
    const quon::templates::patterns::LibraryInitController use;
    // One pattern covers both loggers, "quon.test.below" and "quon.test.own", so the isEnabled
    // checks on either side let the records through.
    ASSERT_EQ(LoggingDispatcher_SetLevels("quon.test.*=1"), 0);
    LoggingDispatcherTest_StartCapture();
    // The answer is the thread's error count as the library sees it after logging; it stays 0 even
    // for LevelError and LevelSevere.
    for (int level : {LevelInfo, LevelWarning, LevelError, LevelSevere})
        EXPECT_EQ(belowAnotherLibraryFails(level), 0u) << level;
    // Taken after the library's four calls, so the one added below can only come from this
    // program's own record.
    const uint64_t before = threadErrorRecords();
    Logger& own = Logging::getLogger("quon.test.own");
    ASSERT_TRUE(own.isEnabled(LevelError));
    own.log(LevelError, threadRecord("this program's own failure"));
    EXPECT_EQ(threadErrorRecords(), before + 1);
    LoggingDispatcherTest_StopCapture();

    std::vector<int> belowLevels;
    std::vector<int> ownLevels;
    LoggingCapturedRecord record;
    // Any record not from "quon.test.below" lands in ownLevels, so a stray one would fail the
    // comparison too.
    for (int32_t i = 0; i < LoggingDispatcherTest_CapturedCount(); ++i)
        if (LoggingDispatcherTest_GetCaptured(i, &record) == 0)
            (std::string(record.loggerName) == "quon.test.below" ? belowLevels : ownLevels).push_back(record.level);
    // Info and Warning pass unchanged; Error and Severe both arrive as Warning.
    EXPECT_EQ(belowLevels, (std::vector<int>{LevelInfo, LevelWarning, LevelWarning, LevelWarning}));
    EXPECT_EQ(ownLevels, std::vector<int>{LevelError});
    LoggingDispatcherTest_ClearLevels();
}
