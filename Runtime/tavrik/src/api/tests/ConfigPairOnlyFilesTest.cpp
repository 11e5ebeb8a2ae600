// A configuration (the .mcf and its .mfs, which change as one) is saved only
// to files: where either name is a pipe (with a reader on it), a device or a
// folder, also through a link, Zu_saveConfig answers -101 at once, its record
// says why, the readers get nothing and nothing is made beside the names. The
// applet library and a design alike.
#include "CapturedRecords.h"
#include "DiskFailures.h"
#include "OpenGrabber.h"
#include "TempDir.h"

#include <logging_dispatcher_test.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using quon::testing::OpenGrabber;
using quon::testing::TestDesign;

namespace {

enum class Kind { Pipe, Device, Folder, Plain, Missing };

struct PairCase {
    const char* name;
    Kind mcf, mfs;
};

const PairCase cases[] = {
    {"both pipes", Kind::Pipe, Kind::Pipe},
    {"the .mcf a pipe", Kind::Pipe, Kind::Plain},
    {"the .mfs a pipe, no .mcf yet", Kind::Missing, Kind::Pipe},
    {"the .mcf a link to /dev/null", Kind::Device, Kind::Missing},
    {"the .mfs a folder", Kind::Plain, Kind::Folder},
};

// Makes `name` of the kind; a pipe gets a reader (returned, else -1).
int make(const fs::path& name, Kind kind)
{
    switch (kind) {
    case Kind::Pipe:
        if (::mkfifo(name.c_str(), 0600) != 0)
            return -1;
        return ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    case Kind::Device: fs::create_symlink("/dev/null", name); break;
    case Kind::Folder: fs::create_directory(name); break;
    case Kind::Plain: quon::testing::TempDir(name.parent_path(), false).write(name.filename().string(), "old\n"); break;
    case Kind::Missing: break;
    }
    return -1;
}

bool recordSays(const std::string& words)
{
    for (const std::string& record : quon::testing::capturedLibraryFailures())
        if (record.find(words) != std::string::npos)
            return true;
    return false;
}

class ConfigPairOnlyFiles : public ::testing::TestWithParam<TestDesign> {};

TEST_P(ConfigPairOnlyFiles, APairWithANameThatIsNoFileIsRefusedAndNothingChanges)
{
    OpenGrabber grabber(GetParam());
    ASSERT_TRUE(grabber) << grabber.failure();
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        quon::testing::TempDir dir;
        std::vector<int> readers;
        for (const auto& [name, kind] : {std::pair{"q.mcf", c.mcf}, std::pair{"q.mfs", c.mfs}})
            if (const int reader = make(dir.path() / name, kind); reader >= 0)
                readers.push_back(reader);
        LoggingDispatcherTest_StartCapture();
        EXPECT_EQ(Zu_saveConfig(grabber.get(), (dir.path() / "q.mcf").c_str()), -101);
        EXPECT_TRUE(recordSays("is no plain file: a configuration (.mcf and .mfs) is saved only to files"));
        LoggingDispatcherTest_StopCapture();
        for (const int reader : readers) {
            char byte = 0;
            EXPECT_EQ(::read(reader, &byte, 1), 0) << "a reader got bytes";
            ::close(reader);
        }
        for (const auto& [name, kind] : {std::pair{"q.mcf", c.mcf}, std::pair{"q.mfs", c.mfs}}) {
            if (kind == Kind::Plain) {
                EXPECT_EQ(quon::testing::textOf(dir.path() / name), "old\n") << name;
            }
        }
        std::vector<std::string> names;
        for (const auto& [name, kind] : {std::pair{"q.mcf", c.mcf}, std::pair{"q.mfs", c.mfs}})
            if (kind != Kind::Missing)
                names.push_back(name);
        EXPECT_EQ(quon::testing::leftovers(dir.path(), names), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ConfigPairOnlyFiles,
                         ::testing::Values(TestDesign::QuadDmaEvents, TestDesign::ZarnexLibrary),
                         [](const auto& info) {
                             return info.param == TestDesign::ZarnexLibrary ? std::string("AppletLibrary")
                                                                            : std::string("Design");
                         });

}  // namespace
