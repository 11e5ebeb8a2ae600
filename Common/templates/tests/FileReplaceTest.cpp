// The shared save of whole files against the failures the kernel gives:
// every failure is answered, the old file stays whole, nothing is left
// beside it; a save that is answered as done reads back as written.
#include "DiskFailures.h"
#include "FileReplace.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>

using namespace quon::templates::platform;
using quon::testing::DiskFailure;
namespace fs = std::filesystem;

namespace {

const std::string newContents(4096, 'n');

// Both forms of the save: at once, and piece by piece.
FileWriteResult saveWhole(const std::string& path) { return replaceFile(path, newContents); }
FileWriteResult savePieces(const std::string& path)
{
    FileReplacement file;
    if (FileWriteResult opened = file.open(path); !opened.ok())
        return opened;
    for (size_t at = 0; at < newContents.size(); at += 512)
        file.write(std::string_view(newContents).substr(at, 512));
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
    EXPECT_EQ(replaceFile(dir.str(), "x").stage, FileWriteStage::Create);
}

TEST(FileReplace, AReplacementNotFinishedLeavesTheOldFile)
{
    quon::testing::TempDir dir;
    const fs::path file = dir.write("kept.cfg", "old");
    {
        FileReplacement replacement;
        ASSERT_TRUE(replacement.open(file.string()).ok());
        EXPECT_TRUE(replacement.write("new"));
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

}  // namespace
