// The GenICam environment of the process.
#include "GenICamManager.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using quon::genicam::GenICamManager;
using quon::genicam::testing::LogCapture;

namespace {

// Checks which GenICam variables setEnvironment(true) puts into the process environment and that
// setEnvironment(false) gives the user's value back. The fixture first clears the GENICAM
// variables and their QUON_ overrides, because the environment is shared by all tests of the
// process; each test then sets what it needs, calls setEnvironment and reads the result through
// env(). A variable that is missing reads as "<unset>", which keeps it apart from an empty one.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "<unset>";
}

class GenICamManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"GENICAM_ROOT", "GENICAM_CACHE_V3_1", "GENICAM_LOG_CONFIG_V3_1", "QUON_GENICAM_ROOT",
                                 "QUON_GENICAM_CACHE_V3_1", "QUON_GENICAM_LOG_CONFIG_V3_1"})
            ::unsetenv(name);
        install = env("QUONDIR5");
    }
    std::string install;
};

}  // namespace

TEST_F(GenICamManagerTest, DefaultsUnderTheInstallation)
{
    ASSERT_NE(install, "<unset>");
    ::setenv("XDG_CACHE_HOME", "/tmp/xdg-cache", 1);
    LogCapture capture;
    GenICamManager::setEnvironment(true);
    EXPECT_EQ(env("GENICAM_ROOT"), install + "/genicam");
    EXPECT_EQ(env("GENICAM_CACHE_V3_1"), "/tmp/xdg-cache/quon/GenICam/xml/cache");
    EXPECT_EQ(env("GENICAM_LOG_CONFIG_V3_1"), install + "/genicam/log/config/QuonLogging.properties");
    const auto texts = capture.texts("quon.core.GenICamManager");
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(texts[0].find("|setting environment variable GENICAM_ROOT=" + install + "/genicam"), std::string::npos)
        << texts[0];
    // The next connection finds the environment prepared and leaves it be.
    GenICamManager::setEnvironment(true);
    // Still three: a variable that already has the wanted value is neither set nor logged again.
    // Below, only the changed GENICAM_ROOT is repaired, giving 3 + 1 = 4.
    EXPECT_EQ(capture.texts("quon.core.GenICamManager").size(), 3u);
    ::setenv("GENICAM_ROOT", "/elsewhere", 1);
    GenICamManager::setEnvironment(true);
    EXPECT_EQ(env("GENICAM_ROOT"), install + "/genicam");
    EXPECT_EQ(capture.texts("quon.core.GenICamManager").size(), 4u);

    ::unsetenv("XDG_CACHE_HOME");
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(GenICamManager::defaultCache(), "/home/someone/.cache/quon/GenICam/xml/cache");
}

TEST_F(GenICamManagerTest, OverridesAndRestoringTheUsersValues)
{
    ::setenv("QUON_GENICAM_ROOT", "/opt/genicam", 1);
    ::setenv("QUON_GENICAM_LOG_CONFIG_V3_1", "/etc/log.properties", 1);
    ::setenv("GENICAM_ROOT", "/users/own/root", 1);
    GenICamManager::setEnvironment(true);
    EXPECT_EQ(env("GENICAM_ROOT"), "/opt/genicam");
    EXPECT_EQ(env("GENICAM_LOG_CONFIG_V3_1"), "/etc/log.properties");

    // A second connection must not take our own values for the user's.
    GenICamManager::setEnvironment(true);
    // Had the second call saved the value it found, /opt/genicam, this would restore that instead
    // of /users/own/root.
    GenICamManager::setEnvironment(false);
    EXPECT_EQ(env("GENICAM_ROOT"), "/users/own/root");
}
