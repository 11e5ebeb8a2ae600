// Every file the runtime saves for the user, against the failures the kernel
// gives (a full disk, a file-size limit, a folder that disappeared): the call
// answers its code with a record, a configuration saved over an old one
// keeps the old one whole, and nothing is left beside it. The configuration
// is saved by the applet library Zarnex_A1 and by a design through the
// design-tool runtime, each with the runtime's section and field parameters.
#include "CapturedRecords.h"
#include "DiskFailures.h"
#include "OpenGrabber.h"
#include "SaveFailures.h"
#include "TempDir.h"

#include <logging_dispatcher_test.h>
#include <quon_field_parameter.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using quon::testing::DiskFailure;
using quon::testing::SaveFailure;
using quon::testing::OpenGrabber;
using quon::testing::TestDesign;
namespace fs = std::filesystem;

namespace {

struct Writer {
    const char* name;
    TestDesign design;
    bool field;                 // Zu_saveFieldParameterToFile, else Zu_saveConfig
    const char* file;           // the destination's name
    int32_t codes[3];           // by DiskFailure: no space, size limit, folder gone
    const char* record;         // the failure record's message begins so
    int32_t noRightCode;        // into a folder the user may not write
};

// The applet library is opened by name; the design through the design-tool runtime.
// No space is a link to /dev/full: a device, which a configuration (a pair
// that changes as one) is never saved to (-101); its full disk proper is the
// save-places table's.
const Writer writers[] = {
    {"Zu_saveConfig, applet library", TestDesign::Zarnex, false, "saved.mcf", {-101, -5001, -5001},
     "Failed to save configuration parameters to file: ", -5001},
    {"Zu_saveConfig, design", TestDesign::QuadDmaEvents, false, "saved.mcf", {-101, -101, -101},
     "Failed to save configuration parameters to file: ", -101},
    {"Zu_saveFieldParameterToFile", TestDesign::Zarnex, true, "saved.mfs", {-5001, -5001, -101},
     "Failed in saving failed parameter to file: ", -101},
};

Zu_Struct_s* openFor(const Writer& writer)
{
    const char* applet = writer.design == TestDesign::Zarnex ? "Zarnex_A1" : nullptr;
    return applet ? Zu_InitEx(applet, 0, 0) : Zu_InitEx(quon::testing::testDesignArgument(writer.design).c_str(), 0, 0);
}

using quon::testing::firstFieldParameter;

int32_t save(Zu_Struct_s* fg, const Writer& writer, const std::string& path)
{
    return writer.field ? Zu_saveFieldParameterToFile(fg, firstFieldParameter(fg), 0, path.c_str())
                        : Zu_saveConfig(fg, path.c_str());
}

// A failure record of the writer that holds `cause` (any, for null).
bool recorded(const Writer& writer, const char* cause = nullptr)
{
    for (const std::string& record : quon::testing::capturedLibraryFailures()) {
        const std::string message = quon::testing::messageOf(record);
        if (message.rfind(writer.record, 0) == 0 && (!cause || message.find(cause) != std::string::npos))
            return true;
    }
    return false;
}

// Saves, capturing the records; true when the call answered the row's code
// and a record of the writer named the cause.
bool savedWithCause(Zu_Struct_s* fg, const Writer& writer, SaveFailure failure, const std::string& path)
{
    LoggingDispatcherTest_StartCapture();
    int32_t result = 0;
    if (failure == SaveFailure::SizeLimit) {
        quon::testing::DefaultSizeLimit limit;
        result = save(fg, writer, path);
    } else if (failure == SaveFailure::NoRight) {
        quon::testing::WithoutFileRights asUser;
        result = save(fg, writer, path);
    } else {
        result = save(fg, writer, path);
    }
    const bool named = recorded(writer, quon::testing::causeWords(failure));
    if (result != quon::testing::expectedCode(failure, writer.codes, writer.noRightCode) || !named) {
        std::fprintf(stderr, "%s, %s: answered %d; records:\n", writer.name, describe(failure), result);
        for (const std::string& record : quon::testing::capturedLibraryFailures())
            std::fprintf(stderr, "  %s\n", record.c_str());
    }
    LoggingDispatcherTest_StopCapture();
    return result == quon::testing::expectedCode(failure, writer.codes, writer.noRightCode) && named;
}

}  // namespace

// The size-limit rows: the limit lives in this child alone.
QUON_TEST_CHILD(save_under_size_limit)
{
    const Writer& writer = writers[std::stoi(args.at(0))];
    Zu_Struct_s* fg = openFor(writer);
    if (!fg)
        return 3;
    LoggingDispatcherTest_StartCapture();
    int32_t result = 0;
    {
        quon::testing::FileSizeLimit limit;
        result = save(fg, writer, args.at(1));
    }
    const bool record = recorded(writer);
    LoggingDispatcherTest_StopCapture();
    Zu_FreeGrabber(fg);
    if (result != writer.codes[1])
        std::fprintf(stderr, "%s answered %d\n", writer.name, result);
    return result == writer.codes[1] && record ? 0 : 1;
}

namespace {

TEST(FileWriters, EveryFailureOfTheDiskIsAnsweredAndLosesNothing)
{
    for (size_t w = 0; w < std::size(writers); ++w) {
        const Writer& writer = writers[w];
        Zu_Struct_s* fg = openFor(writer);
        ASSERT_NE(fg, nullptr) << writer.name;
        if (writer.field) {
            ASSERT_GT(firstFieldParameter(fg), 0) << "the applet has a field parameter";
        }
        for (const DiskFailure failure : quon::testing::allDiskFailures) {
            SCOPED_TRACE(std::string(writer.name) + ", " + describe(failure));
            quon::testing::TempDir dir;
            const fs::path folder = dir.path() / "out";
            fs::create_directory(folder);
            const fs::path file = folder / writer.file;
            quon::testing::prepareFailure(failure, file);
            if (failure == DiskFailure::SizeLimit) {
                EXPECT_EQ(quon::testing::runChild("save_under_size_limit", {std::to_string(w), file.string()}), 0);
                EXPECT_EQ(quon::testing::textOf(file), quon::testing::oldFileContents) << "the old file stays whole";
            } else {
                LoggingDispatcherTest_StartCapture();
                EXPECT_EQ(save(fg, writer, file.string()), writer.codes[static_cast<int>(failure)]);
                EXPECT_TRUE(recorded(writer));
                LoggingDispatcherTest_StopCapture();
            }
            if (failure == DiskFailure::FolderGone) {
                EXPECT_FALSE(fs::exists(folder));
            } else {
                EXPECT_EQ(quon::testing::leftovers(folder, {writer.file}), std::vector<std::string>{});
            }
        }
        // Where the disk works, the file is complete and loads again.
        quon::testing::TempDir dir;
        const fs::path file = dir.path() / writer.file;
        EXPECT_EQ(save(fg, writer, file.string()), 0) << writer.name;
        EXPECT_EQ(Zu_getLastErrorNumber(fg), 0) << writer.name << ": a save that is done leaves no error";
        if (!writer.field) {
            EXPECT_EQ(Zu_loadConfig(fg, file.c_str()), 0) << writer.name;
        } else {
            const std::string section = "[" + std::string(Zu_getParameterNameById(fg, firstFieldParameter(fg), 0)) + ":0]\n";
            const std::string text = quon::testing::textOf(file);
            EXPECT_EQ(text.rfind(section, 0), 0u) << text;
            EXPECT_EQ(text.substr(text.size() - 3), "};\n") << "the section is complete";
        }
        EXPECT_EQ(quon::testing::leftovers(dir.path(), {"saved.mcf", "saved.mfs"}), std::vector<std::string>{});
        Zu_FreeGrabber(fg);
    }
}

}  // namespace

// The size-limit row of the causes: SIGXFSZ at its default, in this child alone.
QUON_TEST_CHILD(save_cause_under_size_limit)
{
    const Writer& writer = writers[std::stoi(args.at(0))];
    Zu_Struct_s* fg = openFor(writer);
    if (!fg)
        return 3;
    const bool answered = savedWithCause(fg, writer, SaveFailure::SizeLimit, args.at(1));
    Zu_FreeGrabber(fg);
    return answered ? 0 : 1;
}

namespace {

// Every save's record names the cause in the words of every file writer.
TEST(FileWriters, EveryFailedSaveNamesItsCause)
{
    for (size_t w = 0; w < std::size(writers); ++w) {
        const Writer& writer = writers[w];
        Zu_Struct_s* fg = openFor(writer);
        ASSERT_NE(fg, nullptr) << writer.name;
        for (const SaveFailure failure : quon::testing::allSaveFailures) {
            SCOPED_TRACE(std::string(writer.name) + ", " + describe(failure));
            quon::testing::TempDir dir;
            const fs::path file = dir.path() / "out" / writer.file;
            fs::create_directory(file.parent_path());
            // A link to /dev/full: a configuration's is refused as no file (above), without the disk's words.
            if (failure == SaveFailure::FullDisk && !writer.field)
                continue;
            quon::testing::prepareSaveFailure(failure, file);
            if (failure == SaveFailure::SizeLimit) {
                EXPECT_EQ(quon::testing::runChild("save_cause_under_size_limit", {std::to_string(w), file.string()}),
                          0)
                    << "153 is the signal's end";
                EXPECT_EQ(quon::testing::textOf(file), quon::testing::keptContents);
            } else {
                EXPECT_TRUE(savedWithCause(fg, writer, failure, file.string()));
            }
            if (fs::exists(file.parent_path())) {
                EXPECT_EQ(quon::testing::leftovers(file.parent_path(), {writer.file}), std::vector<std::string>{});
            }
            quon::testing::restoreFolder(file);
        }
        Zu_FreeGrabber(fg);
    }
}

}  // namespace

namespace {

// A shared folder the user may not write, holding files the user may (the
// configuration and its field parameters): a save of one file goes into the
// file itself, as the folder allows nothing beside it; a configuration (the
// pair) is refused before either file changes, as the folder cannot hold the
// record through which the two change whole.
TEST(FileWriters, AFolderTheUserMayNotWriteTakesSavesIntoItsFilesButNoPair)
{
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        Zu_Struct_s* fg = openFor(writer);
        ASSERT_NE(fg, nullptr);
        quon::testing::TempDir dir;
        const fs::path folder = dir.path() / "shared";
        const fs::path file = folder / writer.file;
        const std::vector<std::string> names = {"saved.mcf", "saved.mfs"};
        for (const std::string& name : names)
            dir.write("shared/" + name, "old\n");
        quon::testing::prepareSaveFailure(SaveFailure::NoRight, file);
        int32_t result = 0;
        {
            quon::testing::WithoutFileRights asUser;
            result = save(fg, writer, file.string());
        }
        if (writer.field) {
            EXPECT_EQ(result, 0);
            EXPECT_NE(quon::testing::textOf(file), "old\n");
        } else {
            EXPECT_EQ(result, writer.noRightCode);
            EXPECT_EQ(quon::testing::textOf(file), "old\n");
            EXPECT_EQ(quon::testing::textOf(folder / "saved.mfs"), "old\n") << "the field parameters too";
        }
        EXPECT_EQ(quon::testing::leftovers(folder, names), std::vector<std::string>{});
        quon::testing::restoreFolder(file);
        Zu_FreeGrabber(fg);
    }
}

}  // namespace

namespace {

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The applet library saves only to names that contain ".mcf": every other
// name is refused with -5001 and the applet's record says which names it
// takes; a name of a device or a descriptor makes nothing in /dev on the way.
TEST(FileWriters, TheAppletsNameRuleIsSaidAndNothingIsMadeBesideADevice)
{
    Zu_Struct_s* fg = openFor(writers[0]);
    ASSERT_NE(fg, nullptr);
    quon::testing::TempDir dir;
    const std::vector<std::string> devBefore = namesIn("/dev");
    for (const std::string& name : {dir.str() + "/x.txt", dir.str() + "/x.MCF", dir.str() + "/setup.cfg",
                                    std::string("/dev/stdout"), std::string("/dev/fd/1"), std::string("/dev/null")}) {
        SCOPED_TRACE(name);
        LoggingDispatcherTest_StartCapture();
        EXPECT_EQ(Zu_saveConfig(fg, name.c_str()), -5001);
        bool said = false;
        LoggingCapturedRecord record;
        for (int32_t i = 0; i < LoggingDispatcherTest_CapturedCount(); ++i)
            if (LoggingDispatcherTest_GetCaptured(i, &record) == 0 && record.level == 5 &&
                std::string(record.text).find("contains \".mcf\"") != std::string::npos)
                said = true;
        LoggingDispatcherTest_StopCapture();
        EXPECT_TRUE(said) << "a record names the rule";
    }
    EXPECT_EQ(namesIn("/dev"), devBefore);
    EXPECT_TRUE(namesIn(dir.path()).empty());
    // A link of such a name reaches a device, which a configuration is not saved to.
    fs::create_symlink("/dev/null", dir.path() / "null.mcf");
    EXPECT_EQ(Zu_saveConfig(fg, (dir.path() / "null.mcf").c_str()), -101);
    EXPECT_EQ(namesIn("/dev"), devBefore);
    Zu_FreeGrabber(fg);
}

}  // namespace
