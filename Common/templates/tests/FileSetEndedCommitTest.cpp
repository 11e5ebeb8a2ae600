// A set's save ended at every step of its commit (the test hook stops the
// saving process before step k, for k = 1, 2, ... until a save passes every
// step), by SIGKILL and by SIGTERM, in a process with and without a thread
// that takes the signal; then the one recovery every reader calls first:
// both files old or both new, every time, with their owner, mode and links
// as before and nothing left beside them. A recovery that cannot write the
// folder, or that meets a stopped save, refuses and says why.
#include "ChildProcess.h"
#include "DiskFailures.h"
#include "FileSetJournal.h"
#include "FileSetReplace.h"
#include "OtherUser.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quon::templates::platform;
namespace fs = std::filesystem;
using quon::testing::textOf;

namespace {

const int kRounds = std::getenv("ROUNDS") ? std::atoi(std::getenv("ROUNDS")) : 20;

// How the pair stands before the save.
enum class Pair {
    Plain,          // two plain files
    FirstLinked,    // the first has a second name: written in place
    SecondMissing,  // the second is made by the save
    FirstSymlink,   // the first is a link into a folder below: the set spans two folders
    FirstElsewhere, // the first is a link into another file system (/dev/shm): two folders, two file systems
};

struct PairCase {
    const char* name;
    Pair pair;
};

const PairCase pairCases[] = {
    {"two plain files", Pair::Plain},
    {"the first with a second name", Pair::FirstLinked},
    {"the second not there yet", Pair::SecondMissing},
    {"the first a link into another folder", Pair::FirstSymlink},
    {"the first a link into another file system", Pair::FirstElsewhere},
};

// A folder on another file system than TMPDIR's, or nullopt.
std::optional<quon::testing::TempDir> folderOnAnotherFileSystem()
{
    struct stat shm {}, here {};
    const quon::testing::TempDir probe;
    if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode) || ::access("/dev/shm", W_OK) != 0 ||
        ::stat(probe.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        return std::nullopt;
    return quon::testing::TempDir::below("/dev/shm");
}

const std::string oldFirst = "old first\n", oldSecond = "old second\n";
const std::string newFirst = "the new first, longer than the old one\n", newSecond = "new 2\n";
// Constants: whole as they stand.
const GatheredText newFirstFile = GatheredText::fromWholeText(newFirst), newSecondFile = GatheredText::fromWholeText(newSecond);

struct Standing {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    nlink_t links = 0;
    bool operator==(const Standing&) const = default;
};

Standing standingOf(const fs::path& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return {};
    return {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid, st.st_nlink};
}

class EndedCommit {
public:
    // Below `parent` when one is given.
    explicit EndedCommit(Pair pair, const fs::path* parent = nullptr)
        : pair_(pair), dir_(parent ? quon::testing::TempDir::below(*parent) : quon::testing::TempDir())
    {
        first_ = dir_.path() / "a.mcf";
        second_ = dir_.path() / "a.mfs";
    }

    // The old pair, as the case has it.
    void setUp()
    {
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            fs::remove_all(entry.path());
        fs::path firstFile = first_;
        if (pair_ == Pair::FirstSymlink) {
            fs::create_directory(dir_.path() / "below");
            firstFile = dir_.path() / "below" / "real.mcf";
            fs::create_symlink("below/real.mcf", first_);
        }
        if (pair_ == Pair::FirstElsewhere) {
            if (auto folder = elsewhere_ ? std::nullopt : folderOnAnotherFileSystem())
                elsewhere_.emplace(std::move(*folder));
            for (const auto& entry : fs::directory_iterator(elsewhere_->path()))
                fs::remove_all(entry.path());
            firstFile = elsewhere_->path() / "real.mcf";
            fs::create_symlink(firstFile, first_);
        }
        if (pair_ == Pair::FirstElsewhere)
            elsewhere_->write("real.mcf", oldFirst);
        else
            dir_.write(fs::relative(firstFile, dir_.path()).string(), oldFirst);
        ::chmod(firstFile.c_str(), 0640);
        if (pair_ == Pair::FirstLinked)
            fs::create_hard_link(firstFile, dir_.path() / "other-name");
        if (pair_ != Pair::SecondMissing) {
            dir_.write("a.mfs", oldSecond);
            ::chmod(second_.c_str(), 0604);
        }
        before_[0] = standingOf(first_);
        before_[1] = standingOf(second_);
    }

    // The save in a child stopped before step `step` and ended by `signal`;
    // false when the save passed every step (it then ends on its own).
    bool saveEndedAt(long step, int signal, bool withThread)
    {
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child == 0) {
            quon::testing::endWithParent(parent);
            ::setenv("QUON_TEST_STOP_AT_SET_STEP", std::to_string(step).c_str(), 1);
            if (withThread)
                std::thread([] {
                    for (;;)
                        ::pause();
                }).detach();
            const FileSetResult saved = replaceFiles({{first_.string(), newFirstFile}, {second_.string(), newSecondFile}});
            ::_exit(saved.ok() ? 0 : 1);
        }
        int status = 0;
        if (!quon::testing::endWhenStopped(child, signal, status)) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save failed";
            return false;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "step " << step << ": status " << status;
        return true;
    }

    // After the recovery a reader calls: "old", "new", or what is wrong.
    std::string pairAfterRecovery()
    {
        if (const SetRecovery left = finishLeftSets({first_.string(), second_.string()}); !left.ok())
            return "the recovery failed: " + left.text;
        return pairAsItStands();
    }

    std::string pairAsItStands() const
    {
        const std::string first = textOf(first_), second = textOf(second_);
        const bool secondGone = !fs::exists(second_);
        std::string kind;
        if (first == oldFirst && (pair_ == Pair::SecondMissing ? secondGone : second == oldSecond))
            kind = "old";
        else if (first == newFirst && second == newSecond)
            kind = "new";
        else
            return "mixed: \"" + first + "\" beside \"" + second + "\"";
        if (pair_ == Pair::FirstLinked && textOf(dir_.path() / "other-name") != first)
            return "the first file's other name was parted from it";
        if ((pair_ == Pair::FirstSymlink || pair_ == Pair::FirstElsewhere) && !fs::is_symlink(first_))
            return "the link was replaced";
        const Standing first_now = standingOf(first_);
        if (!(first_now == before_[0]))
            return kind + ", but the first file's mode, owner or links changed";
        if (pair_ != Pair::SecondMissing && !(standingOf(second_) == before_[1]))
            return kind + ", but the second file's mode, owner or links changed";
        std::vector<std::string> keep = {"a.mcf", "a.mfs", "other-name", "below"};
        if (const auto left = quon::testing::leftovers(dir_.path(), keep); !left.empty())
            return kind + ", but " + left.front() + " is left";
        if (pair_ == Pair::FirstSymlink)
            if (const auto left = quon::testing::leftovers(dir_.path() / "below", {"real.mcf"}); !left.empty())
                return kind + ", but below/" + left.front() + " is left";
        if (pair_ == Pair::FirstElsewhere)
            if (const auto left = quon::testing::leftovers(elsewhere_->path(), {"real.mcf"}); !left.empty())
                return kind + ", but " + left.front() + " is left on the other file system";
        return kind;
    }

    const fs::path& folder() const { return dir_.path(); }
    fs::path first() const { return first_; }
    fs::path second() const { return second_; }

private:
    Pair pair_;
    quon::testing::TempDir dir_;
    std::optional<quon::testing::TempDir> elsewhere_;
    fs::path first_, second_;
    Standing before_[2];
};

TEST(FileSetEndedCommit, EveryStepEndedLeavesBothOldOrBothNew)
{
    for (const PairCase& c : pairCases) {
        SCOPED_TRACE(c.name);
        if (c.pair == Pair::FirstElsewhere && !folderOnAnotherFileSystem()) {
            std::printf("%s: skipped, /dev/shm is no other writable file system here\n", c.name);
            continue;
        }
        EndedCommit commit(c.pair);
        long steps = 0;
        int mixed = 0, ends = 0, oldPairs = 0, newPairs = 0;
        for (int round = 0; round < kRounds; ++round)
            for (const int signal : {SIGKILL, SIGTERM})
                for (const bool withThread : {false, true}) {
                    long step = 1;
                    for (;; ++step) {
                        commit.setUp();
                        if (!commit.saveEndedAt(step, signal, withThread))
                            break;
                        ++ends;
                        const std::string after = commit.pairAfterRecovery();
                        oldPairs += after == "old";
                        newPairs += after == "new";
                        if (after != "old" && after != "new") {
                            ++mixed;
                            ADD_FAILURE() << strsignal(signal) << (withThread ? ", a thread" : ", no thread")
                                          << ", round " << round << ", ended before step " << step << ": " << after;
                        }
                    }
                    EXPECT_EQ(commit.pairAfterRecovery(), "new") << "the save that passed every step";
                    if (steps == 0)
                        steps = step - 1;
                    EXPECT_EQ(step - 1, steps) << "the commit's steps differ between runs";
                }
        // Each end is a step the hook counted: a commit with none would prove nothing.
        EXPECT_GE(steps, 5);
        EXPECT_GT(oldPairs, 0);
        EXPECT_GT(newPairs, 0);
        std::printf("%s: %ld steps, %d ends, %d old pairs, %d new, %d mixed\n", c.name, steps, ends, oldPairs,
                    newPairs, mixed);
    }
}

// The step after the first file took its new place: the record is there, the pair mixed until it is finished.
long stepAfterTheFirstRename(EndedCommit& commit)
{
    for (long step = 1; step < 64; ++step) {
        commit.setUp();
        if (!commit.saveEndedAt(step, SIGKILL, false))
            break;
        if (commit.pairAsItStands().rfind("mixed", 0) == 0)
            return step;
    }
    return 0;
}

// The record in the folder (there is one while the files change).
std::optional<SetRecord> recordIn(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder))
        if (isSetRecordName(entry.path().filename().string()))
            return decodeSetRecord(textOf(entry.path()));
    return std::nullopt;
}

// A failure while the files change (the second's new file taken away before
// it takes its place) puts the first back: through a record that says so,
// finished by the recovery also where the process ends at any step after it.
TEST(FileSetEndedCommit, AFailureWhileTheFilesChangePutsEveryFileBackAlsoWhenEndedThen)
{
    EndedCommit commit(Pair::Plain);
    const long failing = stepAfterTheFirstRename(commit);
    ASSERT_GT(failing, 0);
    int ends = 0;
    for (long after = 1;; ++after) {
        commit.setUp();
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child == 0) {
            quon::testing::endWithParent(parent);
            const std::string steps = std::to_string(failing) + "," + std::to_string(failing + after);
            ::setenv("QUON_TEST_STOP_AT_SET_STEP", steps.c_str(), 1);
            const FileSetResult saved =
                replaceFiles({{commit.first().string(), newFirstFile}, {commit.second().string(), newSecondFile}});
            ::_exit(!saved.ok() && saved.failed == 1 && saved.result.error == ENOENT ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, WUNTRACED);
        ASSERT_TRUE(WIFSTOPPED(status));
        const auto record = recordIn(commit.folder());
        ASSERT_TRUE(record.has_value() && record->files.size() == 2);
        ASSERT_EQ(::unlink(record->files[1].fresh.c_str()), 0);
        ::kill(child, SIGCONT);
        ::waitpid(child, &status, WUNTRACED);
        if (!WIFSTOPPED(status)) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save did not fail as it should";
            EXPECT_EQ(commit.pairAfterRecovery(), "old");
            break;
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ++ends;
        EXPECT_EQ(commit.pairAfterRecovery(), "old") << "ended at step " << after << " after the failure";
    }
    EXPECT_GE(ends, 2) << "the putting back has steps of its own";
}

TEST(FileSetEndedCommit, ARecoveryThatCannotWriteTheFolderRefusesAndChangesNothing)
{
    std::string whyNot;
    const auto shared = quon::testing::tempDirOtherUserReaches(whyNot);
    if (!shared)
        GTEST_SKIP() << whyNot;
    EndedCommit commit(Pair::Plain, &shared->path());
    const long step = stepAfterTheFirstRename(commit);
    ASSERT_GT(step, 0) << "no step leaves the pair mixed before its recovery";
    const std::string standing = textOf(commit.first()) + textOf(commit.second());
    ::chmod(commit.folder().c_str(), 0555);
    const auto refusedElsewhere = [&] {
        const SetRecovery left = finishLeftSets({commit.first().string(), commit.second().string()});
        // It cannot be finished, or its record cannot be read (a umask that keeps it from others).
        return !left.ok() && left.text.find("a.m") != std::string::npos ? 0 : 1;
    };
    // Root writes any folder: the reader that cannot is another user.
    const int refused = ::geteuid() == 0 ? quon::testing::runAsOtherUser(refusedElsewhere) : refusedElsewhere();
    ::chmod(commit.folder().c_str(), 0755);
    if (refused == 90)
        GTEST_SKIP() << "the other user cannot be taken";
    EXPECT_EQ(refused, 0) << "a recovery in a folder it cannot write did not refuse with its cause";
    EXPECT_EQ(textOf(commit.first()) + textOf(commit.second()), standing);
    EXPECT_EQ(commit.pairAfterRecovery(), "new");
}

TEST(FileSetEndedCommit, AStoppedSaveIsNamedNotWaitedFor)
{
    EndedCommit commit(Pair::Plain);
    commit.setUp();
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        quon::testing::endWithParent(parent);
        ::setenv("QUON_TEST_STOP_AT_SET_STEP", "3", 1);
        ::_exit(replaceFiles({{commit.first().string(), newFirstFile}, {commit.second().string(), newSecondFile}}).ok() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, WUNTRACED);
    ASSERT_TRUE(WIFSTOPPED(status));
    const auto start = std::chrono::steady_clock::now();
    const SetRecovery held = finishLeftSets({commit.first().string(), commit.second().string()});
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(held.error, EAGAIN);
    EXPECT_NE(held.text.find("the stopped process " + std::to_string(child)), std::string::npos) << held.text;
    EXPECT_LT(waited, std::chrono::seconds(5));
    // A save of the pair meanwhile refuses as well, and changes nothing.
    const FileSetResult saved = replaceFiles({{commit.first().string(), GatheredText::fromWholeText("x")}, {commit.second().string(), GatheredText::fromWholeText("y")}});
    EXPECT_EQ(saved.result.error, EAGAIN);
    ::kill(child, SIGCONT);
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(commit.pairAfterRecovery(), "new");
}

// The record's reader takes only whole records of its own form.
TEST(FileSetEndedCommit, TheRecordReadsBackAndNothingElseReads)
{
    SetRecord record;
    record.forward = false;
    record.copies = {"/x/.a.mcf.quon~1-2-3~abcdefgh.quon-set~"};
    record.files.push_back({SetRecordFile::Way::Renamed, "/x/a\nb.mcf", "/x/.t", "", 5, 6});
    record.files.push_back({SetRecordFile::Way::InPlace, "/x/a.mfs", "/x/.n", "/x/.o", 0, 0});
    const std::string text = encodeSetRecord(record);
    const auto back = decodeSetRecord(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(encodeSetRecord(*back), text);
    EXPECT_EQ(back->files[0].destination, "/x/a\nb.mcf");
    // Every cut of it, and every byte changed to one that breaks its form, is refused.
    for (size_t length = 0; length < text.size(); ++length)
        EXPECT_FALSE(decodeSetRecord(text.substr(0, length)).has_value()) << length;
    EXPECT_FALSE(decodeSetRecord(text + "x").has_value());
    EXPECT_FALSE(decodeSetRecord("").has_value());
    EXPECT_TRUE(isSetRecordName(".a.mcf.quon~1-2-3~abcdefgh.quon-set~"));
    EXPECT_FALSE(isSetRecordName(".a.mcf.quon~1-2-3~abcdefgh.quon-set-new"));
}

}  // namespace

namespace {

// A pair whose two files are on a file system mounted below /dev (/dev/shm):
// ended at every step, both old or both new.
TEST(FileSetEndedCommit, APairBelowDevShmIsSavedThroughItsRecord)
{
    auto shm = folderOnAnotherFileSystem();
    if (!shm)
        GTEST_SKIP() << "/dev/shm is no other writable file system here";
    EndedCommit commit(Pair::Plain, &shm->path());
    int ends = 0;
    for (long step = 1;; ++step) {
        commit.setUp();
        if (!commit.saveEndedAt(step, SIGKILL, false))
            break;
        ++ends;
        const std::string after = commit.pairAfterRecovery();
        EXPECT_TRUE(after == "old" || after == "new") << "ended before step " << step << ": " << after;
    }
    EXPECT_EQ(commit.pairAfterRecovery(), "new");
    EXPECT_GE(ends, 5);
}

}  // namespace
