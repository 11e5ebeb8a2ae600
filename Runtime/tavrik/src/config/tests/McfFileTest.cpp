/*
 * Checks the text of the section that names the applet in an .mcf file, and how that section gets
 * into the file. The file tests each work in a TempDir of their own and compare return code,
 * message, file text and directory listing, so a wrong result and a leftover file both show.
 */
#include "McfFile.h"
#include "TempDir.h"
#include "FileText.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <vector>

using namespace quon::runtime;
using quon::runtime::testing::fileText;

namespace {

TEST(McfRuntimeSection, NamesTheAppletWithoutFolderLibAndExtension)
{
    EXPECT_EQ(runtimeSectionText("/opt/q/dll/TB12-QL-1A/libZarnex_A1.so"), "\n[tavrik5]\nFileName='Zarnex_A1';\n");
    // Only a leading lib goes: the one inside calib_x stays, and a name without the prefix, such
    // as Acq_Quad, loses just its extension.
    EXPECT_EQ(runtimeSectionText("/a/calib_x.so"), "\n[tavrik5]\nFileName='calib_x';\n");
    EXPECT_EQ(runtimeSectionText("Acq_Quad.hap"), "\n[tavrik5]\nFileName='Acq_Quad';\n");
}

TEST(McfRuntimeSection, IsAppendedAndTheFileReplacedWhole)
{
    quon::testing::TempDir dir;
    const auto path = dir.write("c.mcf", "[Kamerasektion]\n\nConfigFileVersion=2.0;\n");
    ::chmod(path.c_str(), 0640);
    std::string error;
    ASSERT_EQ(appendRuntimeSection(path.string(), "/x/libfoo.so", error), 0) << error;
    EXPECT_EQ(fileText(path), "[Kamerasektion]\n\nConfigFileVersion=2.0;\n\n[tavrik5]\nFileName='foo';\n");
    // One entry means c.mcf alone; a temporary file left in the directory would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1)
        << "nothing is left beside";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";
}

TEST(McfRuntimeSection, FailuresLeaveTheFileAlone)
{
    quon::testing::TempDir dir;
    std::string error;
    const std::string missing = dir.str() + "/none.mcf";
    EXPECT_EQ(appendRuntimeSection(missing, "/x/libfoo.so", error), -101);
    EXPECT_EQ(error, "Cannot open file " + missing);
    EXPECT_FALSE(std::filesystem::exists(missing)) << "nothing is created";

    // The applet's part read from beside; the configuration on a full disk.
    const auto part = dir.write("part.mcf", "[Kamerasektion]\n");
    const std::string full = dir.str() + "/full.mcf";
    // Writes to /dev/full fail with ENOSPC, so the link gives a target that opens but takes no
    // data: that is -1, where a file that cannot be opened gives -101.
    std::filesystem::create_symlink("/dev/full", full);
    EXPECT_EQ(appendRuntimeSection(part.string(), full, "/x/libfoo.so", error), -1);
    EXPECT_EQ(error, "Not all configuration data is written to mcf file: the disk is full (No space left on device)");
    EXPECT_EQ(fileText(part), "[Kamerasektion]\n");

    // No file can be made where the configuration goes.
    EXPECT_EQ(appendRuntimeSection(part.string(), dir.str() + "/gone/c.mcf", "/x/libfoo.so", error), -101);
    // Comparing with an empty list rather than a count makes a failure print the leftover names.
    EXPECT_EQ(std::vector<std::string>{}, [&] {
        std::vector<std::string> others;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename() != "part.mcf" && entry.path().filename() != "full.mcf")
                others.push_back(entry.path().filename().string());
        return others;
    }()) << "nothing is left beside";
}

}  // namespace
