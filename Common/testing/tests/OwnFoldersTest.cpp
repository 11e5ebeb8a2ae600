// What every test program makes for itself: a home whose settings file and
// caches are its own, whatever the user's rt.conf holds, and, run by hand, a
// runtime folder that no other user's run meets and that is gone afterwards.
#include "ChildProcess.h"
#include "OtherUser.h"
#include "TempDir.h"
#include "TweakProperties.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace quon::templates::platform;

namespace {

// The example of the user's settings in docs/settings.md: a master on this UDP port and
// pipes open to every user.
constexpr const char* readmeRtConf =
    "[ZU]\nParamSyncPipeAllUsers=On\nParamSyncServerAddress=127.0.0.1\nParamSyncServerPort=10000\n";

bool inside(const fs::path& path, const fs::path& folder)
{
    const std::string p = fs::weakly_canonical(path).string() + "/";
    const std::string f = fs::weakly_canonical(folder).string() + "/";
    return p.rfind(f, 0) == 0;
}

// Runs this program by hand, as a user does from a shell: none of CTest's
// variables, the given TMPDIR, HOME and settings variables; one test of it.
// Its exit status.
int runByHand(const std::string& filter, const fs::path& tmp, const fs::path& home, const fs::path& settings,
              bool asOtherUser)
{
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "TMPDIR=" + tmp.string(),
                                            "HOME=" + home.string()};
    if (!settings.empty())
        for (const char* name : {"APPDATA", "XDG_CONFIG_HOME"})
            environment.push_back(std::string(name) + "=" + (settings / name).string());
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (asOtherUser && !quon::testing::becomeOtherUser())
            ::_exit(90);
        std::vector<char*> env;
        for (std::string& entry : environment)
            env.push_back(entry.data());
        env.push_back(nullptr);
        std::string filterArgument = "--gtest_filter=" + filter;
        char* argv[] = {const_cast<char*>(self.c_str()), filterArgument.data(), nullptr};
        ::execve(self.c_str(), argv, env.data());
        ::_exit(91);
    }
    return quon::testing::waitChild(pid, std::chrono::seconds(60));
}

// A caller's settings in every place the reader looks: APPDATA,
// XDG_CONFIG_HOME and HOME.
void plantCallersSettings(const quon::testing::TempDir& caller)
{
    caller.write("home/.config/quon/rt.conf", readmeRtConf);
    caller.write("settings/APPDATA/quon/rt.conf", readmeRtConf);
    caller.write("settings/XDG_CONFIG_HOME/quon/rt.conf", readmeRtConf);
}

}  // namespace

// Run from the tests below, and by CTest as one of the suite.
TEST(OwnFolders, NoSettingOfTheCallersReachesTheTests)
{
    // A fresh home of the program's own, below TMPDIR.
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(inside(home, fs::temp_directory_path())) << home;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        const char* value = std::getenv(name);
        ASSERT_NE(value, nullptr) << name;
        EXPECT_TRUE(inside(value, home)) << name << " " << value;
    }
    EXPECT_EQ(std::getenv("APPDATA"), nullptr);
    EXPECT_TRUE(inside(getUserRtConfPath(), std::getenv("HOME"))) << getUserRtConfPath();
    EXPECT_EQ(readTweakString("ZU::ParamSyncServerAddress"), "");
    EXPECT_FALSE(readTweakBool("ZU::ParamSyncPipeAllUsers"));
    // The runtime folder is this user's, below this run's TMPDIR by hand.
    const fs::path runtime = std::getenv("QUON_RUNTIME_DIR");
    EXPECT_TRUE(fs::is_directory(runtime));
    EXPECT_EQ(fs::status(runtime).permissions(), fs::perms::owner_all);
}

// The README's rt.conf in every place a user may keep it changes nothing
// for a program run by hand; what it made is gone at its end.
TEST(OwnFolders, ARunByHandReadsNoneOfTheUsersSettings)
{
    quon::testing::TempDir caller;
    plantCallersSettings(caller);
    const fs::path tmp = caller.path() / "tmp";
    fs::create_directory(tmp);
    EXPECT_EQ(runByHand("OwnFolders.NoSettingOfTheCallersReachesTheTests", tmp, caller.path() / "home",
                        caller.path() / "settings", false),
              0);
    EXPECT_TRUE(fs::is_empty(tmp)) << "the run left its folders behind";
}

// One user after another runs a test program by hand with one TMPDIR (open
// to both, as /tmp is): the second is not kept out by what the first made,
// and neither leaves anything there.
TEST(OwnFolders, TwoUsersRunATestProgramByHandInTurn)
{
    std::string whyNot;
    std::unique_ptr<quon::testing::TempDir> shared;
    const bool root = quon::testing::canActAsOtherUsers();
    if (root) {
        shared = quon::testing::tempDirOtherUserReaches(whyNot);
        const std::string program = fs::read_symlink("/proc/self/exe").parent_path().string();
        if (shared && !quon::testing::whyOtherUserCannotReach(program).empty())
            whyNot = quon::testing::whyOtherUserCannotReach(program);
        if (!shared || !whyNot.empty())
            GTEST_SKIP() << "the other user cannot run this program: " << whyNot;
    } else {
        shared = std::make_unique<quon::testing::TempDir>();
    }
    // Sticky as /tmp: each user removes only what is its own.
    fs::permissions(shared->path(), fs::perms::all | fs::perms::sticky_bit);
    const fs::path home = shared->path();  // no settings file there
    for (const bool other : {false, root, false}) {
        SCOPED_TRACE(other ? "the other user" : "this user");
        EXPECT_EQ(runByHand("OwnFolders.NoSettingOfTheCallersReachesTheTests", shared->path(), home, {}, other), 0);
        EXPECT_TRUE(fs::is_empty(shared->path())) << "the run left its folders behind";
    }
}
