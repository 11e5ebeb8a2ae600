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
    // Stands for the library being in use: the lookups below are made while this object lives.
    LibraryInitController use;
    Logger& lib = Logging::getLogger("quon.tavrik.lib");
    EXPECT_FALSE(Logging::instance()->attached());
    // Level 6 is the telling case: the default logger must refuse even the highest level tried
    // here, not just the low ones.
    for (int level = 1; level <= 6; ++level)
        EXPECT_FALSE(lib.isEnabled(level)) << level;
    lib.log(6, "goes nowhere");
    EXPECT_EQ(&lib, &Logging::getLogger("quon.other"));  // the default logger
}

// The scenario tests carry the DISABLED_ prefix, so googletest skips them in a plain run; they are
// meant to be started through runScenario, which gets the installation folder and a filter and
// gives 0 on success.
TEST(Logging, SilentWithoutDispatcherLibrary)
{
    // The folder exists but holds no library; the next test covers a folder that is not there at
    // all.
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
    // Handle 9, threshold 1, so muting alone can refuse a level here. setThreadEnabled returns the
    // state before the call: the four calls in this test give true, false, false, true.
    Logger logger(9, 1);
    EXPECT_TRUE(logger.setThreadEnabled(false));
    EXPECT_FALSE(logger.setThreadEnabled(false));
    for (int level = 1; level <= 6; ++level)
        EXPECT_FALSE(logger.isEnabled(level)) << level;
    bool otherThread = false;
    // join() comes before the read of otherThread, so a plain bool is enough.
    std::thread([&] { otherThread = logger.isEnabled(1); }).join();
    EXPECT_TRUE(otherThread);
    EXPECT_FALSE(logger.setThreadEnabled(true));
    EXPECT_TRUE(logger.setThreadEnabled(true));
    EXPECT_TRUE(logger.isEnabled(1));
}

TEST(Logger, ThresholdDecidesLevels)
{
    // A level passes when it is at or above the threshold: with 3, level 2 is refused and 3
    // passes. A threshold of 7 shuts out even level 6.
    Logger logger(5, 3);
    EXPECT_FALSE(logger.isEnabled(2));
    EXPECT_TRUE(logger.isEnabled(3));
    logger.setLevel(7);
    EXPECT_FALSE(logger.isEnabled(6));
}

}  // namespace

// ---- Scripted dispatchers (handle 5, threshold 3 for every name). ----

#include <dlfcn.h>

namespace {

std::string fakeInstall(const char* variant) { return std::string(QUON_TEST_INSTALLS) + "/dispatcher-" + variant; }

// F must match the real signature of the exported function, as the cast checks nothing. The result
// is null when the library or the symbol is missing, so callers assert before they call.
template <typename F>
F fakeControl(const char* variant, const char* name)
{
    std::string path = fakeInstall(variant) + "/lib/libcommon-logging-dispatcher.so";
    // The same module that the registry loads by the same path; it stays loaded.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return module ? reinterpret_cast<F>(dlsym(module, name)) : nullptr;
}

TEST(FixedDispatcherScenario, DISABLED_SameHandleSharesOneLogger)
{
    LibraryInitController use;
    Logger& a = Logging::getLogger("quon.tavrik.lib");
    Logger& b = Logging::getLogger("quon.tavrik.ZuControl");
    // Loggers are shared by handle, not by name: both names get handle 5 and so one object.
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(5u, a.handle());
    EXPECT_FALSE(a.isEnabled(2));
    EXPECT_TRUE(a.isEnabled(3));
}

TEST(FixedDispatcherScenario, DISABLED_SetLevelReachesTheLoggerOfThatHandleOnly)
{
    LibraryInitController use;
    auto setLevel = fakeControl<void (*)(uint32_t, int32_t)>("fixed", "FakeDispatcher_SetLevel");
    ASSERT_NE(nullptr, setLevel);
    Logger& logger = Logging::getLogger("quon.tavrik.lib");
    // Lowers the threshold from 3 to 1, which lets level 1 through.
    setLevel(5, 1);
    EXPECT_TRUE(logger.isEnabled(1));
    // If this reached the logger of handle 5, threshold 7 would refuse level 1 and the next check
    // would fail.
    setLevel(6, 7);  // no logger has handle 6
    EXPECT_TRUE(logger.isEnabled(1));
}

TEST(FixedDispatcherScenario, DISABLED_AfterDetachNothingReachesTheDispatcher)
{
    auto logCalls = fakeControl<int32_t (*)()>("fixed", "FakeDispatcher_LogCalls");
    auto detach = fakeControl<void (*)()>("fixed", "FakeDispatcher_Detach");
    auto unregisters = fakeControl<int32_t (*)()>("fixed", "FakeDispatcher_Unregisters");
    ASSERT_TRUE(logCalls && detach && unregisters);
    // The counters belong to the loaded module, not to a registry, so the tests compare
    // differences instead of absolute counts.
    int32_t unregistersBefore = unregisters();
    {
        // The inner block ends the registry's life before the unregister count is read again.
        LibraryInitController use;
        Logger& logger = Logging::getLogger("quon.tavrik.lib");
        int32_t before = logCalls();
        logger.log(3, "reaches the dispatcher");
        EXPECT_EQ(before + 1, logCalls());
        detach();
        EXPECT_FALSE(Logging::instance()->attached());
        EXPECT_TRUE(logger.isEnabled(3));  // thresholds stay; the text goes nowhere
        logger.log(3, "goes nowhere");
        EXPECT_EQ(before + 1, logCalls());
        Logger& later = Logging::getLogger("quon.later");
        // A name first looked up after the detach gets another logger, silent at level 6, while
        // the earlier one keeps threshold 3.
        EXPECT_NE(&logger, &later);
        EXPECT_FALSE(later.isEnabled(6));
    }
    // A detached registry does not unregister again when it is taken down.
    EXPECT_EQ(unregistersBefore, unregisters());
}

TEST(FixedDispatcherScenario, DISABLED_TearDownUnregistersAndANewRegistryAttachesAgain)
{
    auto registers = fakeControl<int32_t (*)()>("fixed", "FakeDispatcher_Registers");
    auto unregisters = fakeControl<int32_t (*)()>("fixed", "FakeDispatcher_Unregisters");
    ASSERT_TRUE(registers && unregisters);
    int32_t r = registers(), u = unregisters();
    {
        LibraryInitController use;
        // The count is read after a lookup, so the check holds whether the registry attaches when
        // it is set up or at its first lookup.
        Logging::getLogger("x");
        EXPECT_EQ(r + 1, registers());
    }
    EXPECT_EQ(u + 1, unregisters());
    LibraryInitController use;
    EXPECT_TRUE(Logging::getLogger("x").isEnabled(3));
    // One registration for each of the two registries: r + 1 in the block, r + 2 here.
    EXPECT_EQ(r + 2, registers());
}

TEST(Logging, ScriptedDispatcher)
{
    EXPECT_EQ(0, quon::testing::runScenario(fakeInstall("fixed"), "FixedDispatcherScenario.*"));
}

TEST(Logging, UnusableDispatchersLeaveEverythingSilent)
{
    // Both variants must end in the same state as having no library, hence the same scenario as
    // above.
    for (const char* variant : {"emptyslots", "nodescriptor"})
        EXPECT_EQ(0, quon::testing::runScenario(fakeInstall(variant), "NoDispatcherScenario.*")) << variant;
}

}  // namespace
