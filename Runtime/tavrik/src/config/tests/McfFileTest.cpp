#include "McfFile.h"
#include "TempDir.h"
#include "FileText.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

using namespace quon::runtime;
using quon::runtime::testing::fileText;

namespace {

TEST(McfRuntimeSection, NamesTheAppletWithoutFolderLibAndExtension)
{
    EXPECT_EQ(runtimeSectionText("/opt/q/dll/TB12-QL-1A/libZarnex_A1.so"), "\n[tavrik5]\nFileName='Zarnex_A1';\n");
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
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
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

    // The temporary file cannot be made (a folder stands in its place).
    const auto blocked = dir.write("c.mcf", "[Kamerasektion]\n");
    std::filesystem::create_directory(blocked.string() + ".tmp");
    EXPECT_EQ(appendRuntimeSection(blocked.string(), "/x/libfoo.so", error), -101);
    EXPECT_EQ(fileText(blocked), "[Kamerasektion]\n");
}

}  // namespace
