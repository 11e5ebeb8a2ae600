// The shared save of whole files against the failures the kernel gives:
// every failure is answered, the old file stays whole, nothing is left
// beside it; a save that is answered as done reads back as written.
#include "DiskFailures.h"
#include "FileReplace.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

using namespace quon::templates::platform;
using quon::testing::DiskFailure;
namespace fs = std::filesystem;

namespace {

const std::string newContents(4096, 'n');
// A test's texts hold no value read: whole as they stand.
GatheredText whole(std::string_view text) { return GatheredText::fromWholeText(std::string(text)); }

// Both forms of the save: at once, and piece by piece.
FileWriteResult saveWhole(const std::string& path) { return replaceFile(path, whole(newContents)); }
FileWriteResult savePieces(const std::string& path)
{
    FileReplacement file;
    if (FileWriteResult opened = file.open(path); !opened.ok())
        return opened;
    for (size_t at = 0; at < newContents.size(); at += 512)
        file.write(whole(std::string_view(newContents).substr(at, 512)));
    return file.finish();
}

using Save = FileWriteResult (*)(const std::string&);

}  // namespace

QUON_TEST_CHILD(save_under_size_limit)
{
    const Save save = args.at(0) == "pieces" ? savePieces : saveWhole;
    FileWriteResult result;
    {
        quon::testing::FileSizeLimit limit;
        result = save(args.at(1));
    }
    return result.stage == FileWriteStage::Write && result.error == EFBIG ? 0 : 1;
}

namespace {

TEST(FileReplace, EveryFailureOfTheKernelIsAnsweredAndLosesNothing)
{
    struct Row {
        const char* form;
        Save save;
    };
    for (const Row row : {Row{"whole", saveWhole}, Row{"pieces", savePieces}}) {
        for (const DiskFailure failure : quon::testing::allDiskFailures) {
            SCOPED_TRACE(std::string(row.form) + ", " + describe(failure));
            quon::testing::TempDir dir;
            const fs::path folder = dir.path() / "out";
            fs::create_directory(folder);
            const fs::path file = folder / "saved.cfg";
            quon::testing::prepareFailure(failure, file);
            switch (failure) {
            case DiskFailure::NoSpace: {
                const FileWriteResult result = row.save(file.string());
                EXPECT_EQ(result.stage, FileWriteStage::Write);
                EXPECT_EQ(result.error, ENOSPC);
                EXPECT_NE(result.text().find("the disk is full"), std::string::npos) << result.text();
                EXPECT_TRUE(fs::is_symlink(file)) << "the link stays";
                break;
            }
            case DiskFailure::SizeLimit:
                EXPECT_EQ(quon::testing::runChild("save_under_size_limit", {row.form, file.string()}), 0);
                EXPECT_EQ(quon::testing::textOf(file), quon::testing::oldFileContents);
                break;
            case DiskFailure::FolderGone: {
                const FileWriteResult result = row.save(file.string());
                EXPECT_EQ(result.stage, FileWriteStage::Create);
                EXPECT_EQ(result.error, ENOENT);
                EXPECT_FALSE(fs::exists(folder)) << "the folder is not made again";
                break;
            }
            }
            if (fs::exists(folder)) {
                EXPECT_EQ(quon::testing::leftovers(folder, {"saved.cfg"}), std::vector<std::string>{});
            }
        }
    }
}

TEST(FileReplace, ASaveThatIsDoneReadsBackAsWritten)
{
    quon::testing::TempDir dir;
    for (const Save save : {saveWhole, savePieces}) {
        // New, over an old file (whose permissions stay), and through a link (which stays).
        const fs::path fresh = dir.path() / "fresh.cfg";
        fs::remove(fresh);
        ASSERT_TRUE(save(fresh.string()).ok());
        EXPECT_EQ(quon::testing::textOf(fresh), newContents);

        const fs::path old = dir.write("old.cfg", "old");
        ::chmod(old.c_str(), 0640);
        ASSERT_TRUE(save(old.string()).ok());
        EXPECT_EQ(quon::testing::textOf(old), newContents);
        struct stat st {};
        ASSERT_EQ(::stat(old.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);

        const fs::path link = dir.path() / "link.cfg";
        fs::remove(link);
        fs::create_symlink("old.cfg", link);
        ASSERT_TRUE(save(link.string()).ok());
        EXPECT_TRUE(fs::is_symlink(link));

        // A device is written in place, never replaced.
        const FileWriteResult null = save("/dev/null");
        EXPECT_TRUE(null.ok()) << null.text();
        EXPECT_TRUE(fs::is_character_file("/dev/null"));

        EXPECT_EQ(quon::testing::leftovers(dir.path(), {"fresh.cfg", "old.cfg", "link.cfg"}),
                  std::vector<std::string>{});
    }
    // A folder in the destination's place is refused.
    EXPECT_EQ(replaceFile(dir.str(), whole("x")).stage, FileWriteStage::Create);
}

TEST(FileReplace, AReplacementNotFinishedLeavesTheOldFile)
{
    quon::testing::TempDir dir;
    const fs::path file = dir.write("kept.cfg", "old");
    {
        FileReplacement replacement;
        ASSERT_TRUE(replacement.open(file.string()).ok());
        EXPECT_TRUE(replacement.write(whole("new")));
    }
    EXPECT_EQ(quon::testing::textOf(file), "old");
    EXPECT_EQ(quon::testing::leftovers(dir.path(), {"kept.cfg"}), std::vector<std::string>{});
}

TEST(FileReplace, ATemporaryBesideKeepsTheEndingAndGoesAway)
{
    quon::testing::TempDir dir;
    std::string made;
    {
        const TemporaryBeside staged((dir.path() / "a.mcf").string());
        ASSERT_TRUE(staged.made());
        made = staged.path();
        EXPECT_EQ(fs::path(made).parent_path(), dir.path());
        EXPECT_EQ(fs::path(made).extension(), ".mcf");
        EXPECT_TRUE(fs::exists(made));
    }
    EXPECT_FALSE(fs::exists(made));
    const TemporaryBeside gone((dir.path() / "none" / "a.mcf").string());
    EXPECT_FALSE(gone.made());
    EXPECT_EQ(gone.error(), ENOENT);
}

// A staging name fits wherever the name does: for a name of any length up to
// NAME_MAX, and for one staged beside a staged name, it is made beside the
// name, keeps the ending and stays within NAME_MAX. Where the folder's path
// leaves no room for it, it is made under TMPDIR.
TEST(FileReplace, AStagingNameNeverMakesANameTooLong)
{
    quon::testing::TempDir dir;
    for (size_t length = 5; length <= NAME_MAX; length += length < 150 ? 29 : 1) {
        SCOPED_TRACE("name of " + std::to_string(length) + " characters");
        const std::string name = (dir.path() / (std::string(length - 4, 'a') + ".mcf")).string();
        const TemporaryBeside staged(name);
        ASSERT_TRUE(staged.made()) << staged.error();
        const TemporaryBeside stagedBeside(staged.path());
        ASSERT_TRUE(stagedBeside.made()) << stagedBeside.error();
        for (const fs::path& made : {fs::path(staged.path()), fs::path(stagedBeside.path())}) {
            EXPECT_EQ(made.parent_path(), dir.path());
            EXPECT_EQ(made.extension(), ".mcf");
            EXPECT_LE(made.filename().string().size(), size_t{NAME_MAX});
        }
    }
    // A folder whose path is a few characters short of PATH_MAX.
    const fs::path tmp = dir.path() / "tmp";
    fs::create_directory(tmp);
    fs::path deep = dir.path();
    while (deep.string().size() + 200 + 10 < PATH_MAX)
        deep /= std::string(200, 'd');
    deep /= std::string(PATH_MAX - 10 - deep.string().size(), 'e');
    fs::create_directories(deep);
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    {
        const TemporaryBeside staged((deep / "a.mcf").string());
        ASSERT_TRUE(staged.made()) << staged.error();
        EXPECT_EQ(fs::path(staged.path()).parent_path().parent_path(), tmp);
        EXPECT_EQ(fs::path(staged.path()).extension(), ".mcf");
    }
    EXPECT_TRUE(fs::is_empty(tmp));
    if (before)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// A staging file for a name of a device, a pipe or a descriptor, or beside a
// folder that refuses it, goes to a folder of its own under TMPDIR: nothing
// is ever made in /dev.
TEST(FileReplace, AStagingFileIsNeverMadeBesideADeviceAPipeOrADescriptor)
{
    quon::testing::TempDir dir;
    const fs::path tmp = dir.path() / "tmp";
    fs::create_directory(tmp);
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::mkfifo((dir.path() / "pipe.mcf").c_str(), 0600);
    fs::create_symlink("/dev/null", dir.path() / "null.mcf");
    for (const std::string& name : std::vector<std::string>{"/dev/null", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/2", "/dev/x.mcf",
                                   (dir.path() / "pipe.mcf").string()}) {
        SCOPED_TRACE(name);
        std::string made;
        {
            const TemporaryBeside staged(name);
            ASSERT_TRUE(staged.made()) << staged.error();
            made = staged.path();
            EXPECT_EQ(fs::path(made).parent_path().parent_path(), tmp);
            EXPECT_NE(fs::path(made).filename().string().find(fs::path(name).filename().string()),
                      std::string::npos)
                << "named after the name, for the writer's name checks";
        }
        EXPECT_FALSE(fs::exists(made));
        EXPECT_TRUE(fs::is_empty(tmp)) << "its folder goes with it";
    }
    // A link to a device names the device.
    {
        const TemporaryBeside staged((dir.path() / "null.mcf").string());
        EXPECT_EQ(fs::path(staged.path()).parent_path().parent_path(), tmp) << "the link names a device";
    }
    if (before)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// A pipe: with no reader the save answers at once instead of waiting in
// open; a reader that leaves fails the write with EPIPE, and SIGPIPE at its
// default does not end the program.
TEST(FileReplace, APipeWithoutAReaderIsAnsweredNotWaitedFor)
{
    quon::testing::TempDir dir;
    const fs::path pipe = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto sigpipe = std::signal(SIGPIPE, SIG_DFL);
    const FileWriteResult none = replaceFile(pipe.string(), whole("x"));
    EXPECT_EQ(none.stage, FileWriteStage::Create);
    EXPECT_EQ(none.error, ENXIO);
    EXPECT_NE(none.text().find("the pipe has no reader"), std::string::npos) << none.text();

    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    FileReplacement file;
    ASSERT_TRUE(file.open(pipe.string()).ok());
    ::close(reader);
    EXPECT_FALSE(file.write(whole("the reader has gone")));
    const FileWriteResult gone = file.finish();
    EXPECT_EQ(gone.stage, FileWriteStage::Write);
    EXPECT_EQ(gone.error, EPIPE);
    sigset_t pending;
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no signal is left pending";
    std::signal(SIGPIPE, sigpipe);
}

}  // namespace
