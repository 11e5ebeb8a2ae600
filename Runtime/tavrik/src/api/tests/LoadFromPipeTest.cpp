// A load from a pipe that no program writes, or from a device, answers at
// once instead of waiting for a writer without end: a configuration (and a
// configuration whose .mfs is a pipe) and a field parameter's file; and an
// opening with a configuration that is a pipe or a device.
#include "ChildProcess.h"
#include "OpenGrabber.h"
#include "TempDir.h"

#include <tavrik5.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using quon::testing::OpenGrabber;
using quon::testing::TestDesign;

namespace {

enum class Load { Configuration, ConfigurationWithPipedFields, FieldParameter };

int32_t load(Zu_Struct_s* grabber, Load what, const fs::path& folder)
{
    switch (what) {
    case Load::Configuration: return Zu_loadConfig(grabber, (folder / "pipe.mcf").c_str());
    case Load::ConfigurationWithPipedFields: return Zu_loadConfig(grabber, (folder / "saved.mcf").c_str());
    case Load::FieldParameter:
        return Zu_loadFieldParameterFromFile(grabber, quon::testing::firstFieldParameter(grabber), 0,
                                             (folder / "pipe.mfs").c_str());
    }
    return 0;
}

}  // namespace

// args: the configuration's path. Answers 0 when the opening was refused as
// the file's.
QUON_TEST_CHILD(open_with_pipe)
{
    Zu_Struct_s* grabber = Zu_InitConfig(args.at(0).c_str(), 0);
    if (grabber) {
        Zu_FreeGrabber(grabber);
        return 1;
    }
    const int32_t code = Zu_getLastErrorNumber(nullptr);
    if (code != ZU_ERR_INVALID_FILENAME) {
        std::fprintf(stderr, "answered %d: %s\n", code, Zu_getLastErrorDescription(nullptr));
        return 1;
    }
    return 0;
}

// args: design, load, folder. Answers 0 when the load answered its code.
QUON_TEST_CHILD(load_from_pipe)
{
    OpenGrabber grabber(static_cast<TestDesign>(std::stoi(args.at(0))));
    if (!grabber)
        return 2;
    const auto what = static_cast<Load>(std::stoi(args.at(1)));
    const fs::path folder = args.at(2);
    if (what == Load::ConfigurationWithPipedFields) {
        // A configuration saved, its .mfs then a pipe.
        if (Zu_saveConfig(grabber.get(), (folder / "saved.mcf").c_str()) != 0 || !fs::remove(folder / "saved.mfs") ||
            ::mkfifo((folder / "saved.mfs").c_str(), 0600) != 0)
            return 2;
    }
    // A name that holds no plain file: "Invalid filename", whichever load.
    const int32_t expected = ZU_ERR_INVALID_FILENAME;
    const int32_t code = load(grabber.get(), what, folder);
    if (code != expected) {
        std::fprintf(stderr, "answered %d, not %d: %s\n", code, expected, Zu_getLastErrorDescription(grabber.get()));
        return 1;
    }
    return 0;
}

namespace {

TEST(LoadFromPipe, AnswersAtOnceWithTheTablesCode)
{
    for (const TestDesign design : {TestDesign::QuadDmaEvents, TestDesign::ZarnexLibrary}) {
        for (const Load what : {Load::Configuration, Load::ConfigurationWithPipedFields, Load::FieldParameter}) {
            // The design has no field parameter of its own.
            if (what == Load::FieldParameter && design != TestDesign::ZarnexLibrary)
                continue;
            SCOPED_TRACE("design " + std::to_string(static_cast<int>(design)) + ", load " +
                         std::to_string(static_cast<int>(what)));
            quon::testing::TempDir dir;
            ::chmod(dir.path().c_str(), 0755);
            ASSERT_EQ(::mkfifo((dir.path() / "pipe.mcf").c_str(), 0600), 0);
            ASSERT_EQ(::mkfifo((dir.path() / "pipe.mfs").c_str(), 0600), 0);
            const pid_t child = quon::testing::spawnChild(
                "load_from_pipe", {std::to_string(static_cast<int>(design)), std::to_string(static_cast<int>(what)),
                                   dir.str()});
            EXPECT_EQ(quon::testing::waitChild(child, std::chrono::seconds(30)), 0) << "-1: the load waited";
        }
    }
}

TEST(LoadFromPipe, AnOpeningWithAPipeOrADeviceAnswersAtOnce)
{
    quon::testing::TempDir dir;
    const fs::path pipe = dir.path() / "pipe.mcf";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& path : {pipe.string(), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        const pid_t child = quon::testing::spawnChild("open_with_pipe", {path});
        EXPECT_EQ(quon::testing::waitChild(child, std::chrono::seconds(30)), 0) << "-1: the opening waited";
    }
}

}  // namespace
