// The folders a set of files is saved in: a record that could not be found
// again (a folder the user may pass through but not list) or not be written
// (a folder that refuses new files while its files are writable) refuses the
// save before a file changes, instead of saving without the record; another
// user's unfinished save in a folder both write (sticky, like /tmp) is neither
// finished nor undone by this user, and does not block this user's saves.
#include "ChildProcess.h"
#include "FileSetJournal.h"
#include "FileSetReplace.h"
#include "OtherUser.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quon::templates::platform;
namespace fs = std::filesystem;

namespace {

using quon::testing::TempDir;

const GatheredText newMcf = GatheredText::fromWholeText("new mcf\n"), newMfs = GatheredText::fromWholeText("new mfs\n");
const GatheredText otherUsersMcf = GatheredText::fromWholeText("b mcf\n"),
                   otherUsersMfs = GatheredText::fromWholeText("b mfs\n");

std::string contentsOf(const fs::path& file) { return TempDir::contentsOf(file); }

bool holdsRecord(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder))
        if (isSetRecordName(entry.path().filename().string()))
            return true;
    return false;
}

struct FolderCase {
    const char* name;
    mode_t mode;
    bool saved;  // else refused, nothing changed
};

// As an ordinary user (root's capabilities off): the folder's owner, whose
// mode bits then hold.
const FolderCase kFolders[] = {
    {"listable_0711", 0711, true},
    {"passable_not_listable_0311", 0311, false},
    {"read_only_files_writable_0555", 0555, false},
};

class SetFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(SetFolder, SavesWithItsRecordOrRefusesBeforeAFileChanges)
{
    const FolderCase& c = GetParam();
    const quon::testing::TempDir dir;
    const fs::path folder = dir.path() / "pair", mcf = folder / "a.mcf", mfs = folder / "a.mfs";
    fs::create_directories(folder);
    std::ofstream(mcf) << "old mcf\n";
    std::ofstream(mfs) << "old mfs\n";
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    FileSetResult saved;
    SetRecovery recovered;
    {
        const quon::testing::WithoutCapabilities ordinary;
        saved = replaceFiles({{mcf.string(), newMcf}, {mfs.string(), newMfs}});
        recovered = finishLeftSets({mcf.string(), mfs.string()});
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    EXPECT_TRUE(recovered.ok()) << recovered.text;
    EXPECT_EQ(saved.ok(), c.saved) << saved.text();
    const std::string state = contentsOf(mcf) + contentsOf(mfs);
    EXPECT_EQ(state, c.saved ? "new mcf\nnew mfs\n" : "old mcf\nold mfs\n");
    if (!c.saved) {
        EXPECT_NE(saved.text().find("nothing was changed"), std::string::npos) << saved.text();
    }
    EXPECT_FALSE(holdsRecord(folder));
}

INSTANTIATE_TEST_SUITE_P(Modes, SetFolder, ::testing::ValuesIn(kFolders),
                         [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// A child that becomes `uid` (groups dropped) and answers fn's result.
int runAs(uid_t uid, const std::function<int()>& fn)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const gid_t gid = static_cast<gid_t>(uid);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(90);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// User A's save of a pair, ended between its two files, in a folder both
// users write (mode 1777): user B's load there leaves A's files and record as
// they are, B's save of another pair there goes through, and A's next load
// finishes A's pair.
TEST(SharedStickyFolder, AnotherUsersUnfinishedSaveIsNeitherFinishedNorUndoneNorInTheWay)
{
    if (!quon::testing::canActAsOtherUsers())
        GTEST_SKIP() << "needs root that can give files to other users (a second uid)";
    std::string whyNot;
    const auto shared = quon::testing::tempDirOtherUserReaches(whyNot);
    if (!shared)
        GTEST_SKIP() << whyNot;
    ASSERT_EQ(::chmod(shared->str().c_str(), 01777), 0);
    const uid_t userA = quon::testing::otherUserId, userB = quon::testing::otherUserId - 1;
    const fs::path mcf = shared->path() / "a.mcf", mfs = shared->path() / "a.mfs";
    const fs::path otherMcf = shared->path() / "b.mcf", otherMfs = shared->path() / "b.mfs";

    // A makes its pair, then saves it anew and is ended before its second file (step 4).
    ASSERT_EQ(runAs(userA, [&] {
                  std::ofstream(mcf) << "old mcf\n";
                  std::ofstream(mfs) << "old mfs\n";
                  return 0;
              }),
              0);
    const pid_t parent = ::getpid();
    const pid_t saver = ::fork();
    if (saver == 0) {
        quon::testing::endWithParent(parent);
        const gid_t gid = static_cast<gid_t>(userA);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(userA, userA, userA) != 0)
            ::_exit(90);
        ::setenv("QUON_TEST_STOP_AT_SET_STEP", "4", 1);
        ::_exit(replaceFiles({{mcf.string(), newMcf}, {mfs.string(), newMfs}}).ok() ? 0 : 1);
    }
    int status = 0;
    ASSERT_TRUE(quon::testing::endWhenStopped(saver, SIGKILL, status)) << "the save passed its steps: " << status;
    const std::string mixed = contentsOf(mcf) + contentsOf(mfs);
    ASSERT_EQ(mixed, "new mcf\nold mfs\n");
    ASSERT_TRUE(holdsRecord(shared->path()));

    // B: a load of A's pair and a save of B's own.
    EXPECT_EQ(runAs(userB, [&] {
                  if (!finishLeftSets({mcf.string(), mfs.string()}).ok())
                      return 1;
                  return replaceFiles({{otherMcf.string(), otherUsersMcf}, {otherMfs.string(), otherUsersMfs}}).ok() ? 0 : 2;
              }),
              0);
    EXPECT_EQ(contentsOf(mcf) + contentsOf(mfs), mixed);
    EXPECT_TRUE(holdsRecord(shared->path()));
    EXPECT_EQ(contentsOf(otherMcf) + contentsOf(otherMfs), "b mcf\nb mfs\n");

    // A's next load finishes A's save.
    EXPECT_EQ(runAs(userA, [&] { return finishLeftSets({mcf.string(), mfs.string()}).ok() ? 0 : 1; }), 0);
    EXPECT_EQ(contentsOf(mcf) + contentsOf(mfs), "new mcf\nnew mfs\n");
    EXPECT_FALSE(holdsRecord(shared->path()));
}

}  // namespace
