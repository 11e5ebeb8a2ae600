// Files saved as a set: where any file of the set fails, before or while the
// files take their places, every file holds its old bytes (or is not there
// when it was not), and nothing is left beside them. What a save ended by a
// signal left is removed by a later save, but never a live process's.
#include "ChildProcess.h"
#include "DiskFailures.h"
#include "FileSetReplace.h"
#include "ProcessIdentity.h"
#include "StagingNames.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quon::templates::platform;
namespace fs = std::filesystem;
using quon::testing::textOf;

namespace {

// Constants: whole as they stand.
const GatheredText newFirst = GatheredText::fromWholeText("new first\n"), newSecond = GatheredText::fromWholeText("new second\n");

// How the first file of the pair stands before the save.
enum class First { Plain, HardLinked, NotThere };
// How the second one fails, before any file changes: its folder is not
// there, or it is no file (a device: a set is saved only to files).
enum class Second { FolderMissing, NoFile };

struct SetCase {
    const char* name;
    First first;
    Second second;
};

const SetCase setCases[] = {
    {"a plain file, the second's folder missing", First::Plain, Second::FolderMissing},
    {"a hard-linked file, the second's folder missing", First::HardLinked, Second::FolderMissing},
    {"no file yet, the second's folder missing", First::NotThere, Second::FolderMissing},
    {"a plain file, the second a device", First::Plain, Second::NoFile},
    {"a hard-linked file, the second a device", First::HardLinked, Second::NoFile},
    {"no file yet, the second a device", First::NotThere, Second::NoFile},
};

TEST(FileSetReplace, AFailureOfAnyFileLeavesEveryFileOld)
{
    for (const SetCase& c : setCases) {
        SCOPED_TRACE(c.name);
        quon::testing::TempDir dir;
        const fs::path first = dir.path() / "a.mcf";
        std::vector<std::string> names = {"a.mcf"};
        if (c.first != First::NotThere)
            dir.write("a.mcf", "old first\n");
        if (c.first == First::HardLinked) {
            fs::create_hard_link(first, dir.path() / "second-name");
            names.push_back("second-name");
        }
        fs::path second = dir.path() / "gone" / "a.mfs";
        if (c.second == Second::NoFile) {
            second = dir.path() / "a.mfs";
            fs::create_symlink("/dev/full", second);
            names.push_back("a.mfs");
        }
        const FileSetResult saved = replaceFiles({{first.string(), newFirst}, {second.string(), newSecond}});
        EXPECT_FALSE(saved.ok());
        EXPECT_EQ(saved.failed, 1u);
        EXPECT_EQ(saved.result.error, c.second == Second::FolderMissing ? ENOENT : EINVAL) << saved.text();
        if (c.first == First::NotThere) {
            EXPECT_FALSE(fs::exists(first));
        } else {
            EXPECT_EQ(textOf(first), "old first\n");
        }
        if (c.first == First::HardLinked) {
            EXPECT_EQ(fs::hard_link_count(first), 2u);
        }
        if (c.first == First::NotThere)
            names.erase(names.begin());
        EXPECT_EQ(quon::testing::leftovers(dir.path(), names), std::vector<std::string>{});
    }
}

TEST(FileSetReplace, EveryFileNewWhenNoneFails)
{
    quon::testing::TempDir dir;
    dir.write("a.mcf", "old first\n");
    ::chmod((dir.path() / "a.mcf").c_str(), 0640);
    const FileSetResult saved = replaceFiles({{(dir.path() / "a.mcf").string(), newFirst},
                                              {(dir.path() / "a.mfs").string(), newSecond}});
    ASSERT_TRUE(saved.ok()) << saved.result.text();
    EXPECT_EQ(textOf(dir.path() / "a.mcf"), "new first\n");
    EXPECT_EQ(textOf(dir.path() / "a.mfs"), "new second\n");
    EXPECT_EQ(fs::status(dir.path() / "a.mcf").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(quon::testing::leftovers(dir.path(), {"a.mcf", "a.mfs"}), std::vector<std::string>{});
}

// A staging name as a process of that identity would make it.
std::string stagingNameOf(pid_t pid, uint64_t start, const std::string& rest)
{
    std::string mark = stagingMark();  // "quon~<pid>-<start>-<ns>~"
    const size_t ns = mark.find('-', mark.find('-') + 1);
    return ".a.mcf.quon~" + std::to_string(pid) + "-" + std::to_string(start) + mark.substr(ns) + rest;
}

TEST(FileSetReplace, StagingOfAProcessThatIsGoneGoesAndALiveOnesStays)
{
    quon::testing::TempDir dir;
    const pid_t live = quon::testing::forkWaitingChild([] { return true; });
    ASSERT_GT(live, 0);
    const auto liveIdentity = identityOf(live);
    ASSERT_TRUE(liveIdentity.has_value());
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const auto own = currentProcessIdentity();
    const std::string mine = stagingNameOf(own.pid, own.startTime, "abcdefgh.mcf");
    const std::string living = stagingNameOf(live, liveIdentity->startTime, "abcdefgh.mcf");
    const std::string gone = stagingNameOf(ended, 1, "abcdefgh.mcf");
    // The id of a live process, another start time: the id was handed out again.
    const std::string reused = stagingNameOf(live, liveIdentity->startTime + 1, "abcdefgh");
    // Another pid namespace's: its id says nothing here.
    const std::string elsewhere = ".a.mcf.quon~" + std::to_string(ended) + "-1-1~abcdefgh.mcf";
    const std::string unlike = ".a.mcf.quon~" + std::to_string(ended) + "-1~abcdefgh.mcf";
    for (const std::string& name : {mine, living, gone, reused, elsewhere, unlike, std::string("a.mcf")})
        dir.write(name, "x");
    fs::create_directory(dir.path() / (".quon-save." + stagingNameOf(ended, 1, "AbC123").substr(7)));
    removeStaleStaging(dir.str());
    EXPECT_EQ(quon::testing::leftovers(dir.path(), {mine, living, elsewhere, unlike, "a.mcf"}),
              std::vector<std::string>{});
    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);
    removeStaleStaging(dir.str());
    EXPECT_EQ(quon::testing::leftovers(dir.path(), {mine, elsewhere, unlike, "a.mcf"}), std::vector<std::string>{});
}

}  // namespace

namespace {

// Two processes save the same pair at once, many times over, also with the
// first file hard-linked (written in place): each answers 0, and the pair
// ends whole, one of the two, with nothing beside it.
TEST(FileSetReplace, TwoProcessesSavingOnePairAtOnceLeaveOneOfTheTwoWhole)
{
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "the first hard-linked" : "plain files");
        quon::testing::TempDir dir;
        const fs::path first = dir.path() / "a.mcf", second = dir.path() / "a.mfs";
        dir.write("a.mcf", "old first\n");
        dir.write("a.mfs", "old second\n");
        if (linked)
            fs::create_hard_link(first, dir.path() / "other");
        for (int round = 0; round < 8; ++round) {
            pid_t children[2];
            for (int who = 0; who < 2; ++who) {
                const pid_t parent = ::getpid();
                if ((children[who] = ::fork()) == 0) {
                    quon::testing::endWithParent(parent);
                    const std::string mark(size_t(100 + 900 * who), char('A' + who));
                    bool ok = true;
                    for (int save = 0; save < 10 && ok; ++save)
                        ok = replaceFiles({{first.string(), GatheredText::fromWholeText(mark + "1\n")},
                                           {second.string(), GatheredText::fromWholeText(mark + "2\n")}})
                                 .ok();
                    ::_exit(ok ? 0 : 1);
                }
            }
            for (const pid_t child : children) {
                int status = 0;
                ::waitpid(child, &status, 0);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
            }
            const std::string a = textOf(first), b = textOf(second);
            ASSERT_FALSE(a.empty());
            EXPECT_EQ(a.substr(0, a.size() - 2) + "2\n", b) << "round " << round << ": a mixed pair";
            if (linked)
                EXPECT_EQ(textOf(dir.path() / "other"), a);
            EXPECT_EQ(quon::testing::leftovers(dir.path(), {"a.mcf", "a.mfs", "other"}), std::vector<std::string>{});
        }
    }
}

}  // namespace
