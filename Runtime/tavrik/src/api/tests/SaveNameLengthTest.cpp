// A configuration saved under names of every length up to NAME_MAX, by the
// applet library and by a design: the files a save stages beside the name
// (and the applet's own, staged beside that) never make a name too long, so
// each saves with 0 and makes both files. A name past NAME_MAX is refused
// with one record that names the cause; so is a name the applet does not take.
#include "ChildProcess.h"
#include "OpenGrabber.h"
#include "RecordFile.h"
#include "TempDir.h"

#include <tavrik5.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using quon::testing::OpenGrabber;
using quon::testing::TestDesign;

namespace {

const TestDesign designs[] = {TestDesign::ZarnexLibrary, TestDesign::QuadDmaEvents};

// "aaa…a.mcf" of the given length.
std::string nameOfLength(size_t length) { return std::string(length - 4, 'a') + ".mcf"; }

std::string designName(TestDesign design)
{
    return design == TestDesign::ZarnexLibrary ? "applet library" : "design";
}

}  // namespace

TEST(SaveNameLength, EveryLengthUpToNameMaxSavesBothFilesAndLeavesNothingBeside)
{
    for (const TestDesign design : designs) {
        SCOPED_TRACE(designName(design));
        OpenGrabber grabber(design);
        ASSERT_TRUE(grabber) << grabber.failure();
        for (const size_t length : {16u, 154u, 169u, 170u, 171u, 200u, 230u, 250u, 254u, 255u}) {
            SCOPED_TRACE("name of " + std::to_string(length) + " characters");
            quon::testing::TempDir dir;
            const fs::path file = dir.path() / nameOfLength(length);
            ASSERT_EQ(Zu_saveConfig(grabber.get(), file.c_str()), 0);
            fs::path mfs = file;
            mfs.replace_extension(".mfs");
            EXPECT_TRUE(fs::is_regular_file(file));
            EXPECT_TRUE(fs::is_regular_file(mfs));
            EXPECT_GT(fs::file_size(file), 0u);
            size_t entries = 0;
            for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path()))
                ++entries;
            EXPECT_EQ(entries, 2u) << "a staged file stayed beside the configuration";
        }
    }
}

// args: design (0 applet library, 1 design), file name, folder. Saves with the
// error records in the folder's records.log and writes the code.
QUON_TEST_CHILD(saveNamed)
{
    const fs::path folder = args[2];
    quon::testing::recordTo(folder / "records.log", 5);
    OpenGrabber grabber(designs[std::stoi(args[0])]);
    const int32_t code = grabber ? Zu_saveConfig(grabber.get(), args[1].c_str()) : 1;
    std::ofstream(folder / "code") << code;
    return 0;
}

// A name that cannot be saved fails once, in one record that says why.
TEST(SaveNameLength, ARefusedNameFailsWithOneRecordNamingTheCause)
{
    struct Case {
        int design;
        std::string name;
        int32_t code;
        const char* cause;
    };
    quon::testing::TempDir dir;
    const std::string longest = (dir.path() / nameOfLength(NAME_MAX + 1)).string();
    const std::string noMcf = (dir.path() / "x.txt").string();
    const Case cases[] = {
        {0, longest, -5001, "too long"},
        {1, longest, -101, "too long"},
        {0, noMcf, -5001, "contains \".mcf\""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(designName(designs[c.design]) + ", " + c.name.substr(c.name.rfind('/') + 1, 20));
        const fs::path folder = dir.path() / ("case" + std::to_string(i));
        fs::create_directories(folder);
        const pid_t child = quon::testing::spawnChild("saveNamed", {std::to_string(c.design), c.name, folder.string()});
        ASSERT_EQ(quon::testing::waitChild(child, std::chrono::seconds(60)), 0);
        int32_t came = 0;
        std::ifstream(folder / "code") >> came;
        const std::vector<std::string> records = quon::testing::recordsAtLeast(folder / "records.log", 5);
        std::string all;
        for (const std::string& record : records)
            all += record + "\n";
        EXPECT_EQ(came, c.code) << all;
        ASSERT_EQ(records.size(), 1u) << "one failure, one error record; they were:\n" << all;
        EXPECT_NE(records[0].find(c.cause), std::string::npos) << records[0];
        std::error_code error;
        EXPECT_FALSE(fs::exists(c.name, error));
    }
}
