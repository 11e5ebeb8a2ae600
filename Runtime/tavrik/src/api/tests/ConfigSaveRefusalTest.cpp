// A configuration save is every value or no file: beside another process
// stopped while it holds the board's state (the lock primitive's test hook,
// QUON_TEST_STOP_AFTER_LOCK), and with the read of each design parameter in
// turn made to fail (the simulator's fault table), Zu_saveConfig of the
// applet Zarnex_A1 answers 0 only with a file that loads, and otherwise the
// failed read's code, one record naming it, and the old file byte for byte.
#include "ChildProcess.h"
#include "DiskFailures.h"
#include "OwnRuntimeFolder.h"
#include "RecordFile.h"
#include "StoppedChild.h"
#include "TempDir.h"

#include <quon_sim_control.h>
#include <tavrik5.h>

#include <json/json.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quon::testing::waitUntil;

namespace {

constexpr int32_t BoardLocked = -27;

std::string bytesOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void touch(const fs::path& path, const std::string& text = "x") { std::ofstream(path) << text; }

// Records to the folder's records.log, opens the applet (Zarnex_A1 with its
// design, flags 0: the trigger's values are read from it) on board 0 and
// saves a first, good configuration; null when either failed.
Zu_Struct_s* openAndSave(const fs::path& dir, const fs::path& file, const char* applet = "Zarnex_A1")
{
    quon::testing::recordTo(dir / "records.log", 5);
    Zu_InitLibraries(nullptr);
    Zu_Struct_s* fg = Zu_InitEx(applet, 0, 0);
    if (fg && Zu_saveConfig(fg, file.c_str()) != 0) {
        Zu_FreeGrabber(fg);
        return nullptr;
    }
    return fg;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

}  // namespace

// args: test, folder, runtime folder. Saves a good configuration, says
// "ready", saves over it on "go" ("result": the code), and once the holder
// is gone loads what is there ("loaded": the code).
QUON_TEST_CHILD(configSaver)
{
    quon::testing::endWithParent(static_cast<pid_t>(std::stol(args[0])));
    const fs::path dir = args[1];
    ::setenv("QUON_RUNTIME_DIR", args[2].c_str(), 1);
    const std::string file = (dir / "wsave.mcf").string();
    Zu_Struct_s* fg = openAndSave(dir, file);
    if (!fg)
        return 2;
    touch(dir / "ready");
    if (!quon::testing::waitForFile(dir / "go", 60s))
        return 3;
    touch(dir / "result", std::to_string(Zu_saveConfig(fg, file.c_str())));
    if (!quon::testing::waitForFile(dir / "holder.gone", 60s))
        return 4;
    touch(dir / "loaded", std::to_string(Zu_loadConfig(fg, file.c_str())));
    Zu_FreeGrabber(fg);
    Zu_FreeLibraries();
    return 0;
}

static void saveBesideAStoppedHolder(const char* lock, const char* work)
{
    constexpr int rounds = 20;
    int whole = 0, refused = 0, brokenFiles = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        quon::testing::TempDir dir;
        const fs::path runtime = quon::testing::ownRuntimeFolder(dir);
        const std::string test = std::to_string(::getpid());
        const pid_t saver = quon::testing::spawnChild("configSaver", {test, dir.str(), runtime.string()});
        ASSERT_TRUE(waitUntil([&] { return fs::exists(dir.path() / "ready"); }, 60s)) << "the saver did not prepare";
        const std::string old = bytesOf(dir.path() / "wsave.mcf");
        // Opens board 0 over and over, or allocates on it, and is stopped
        // holding the board's state.
        quon::testing::StoppedChild holder(quon::testing::StoppedChild::AfterLock{lock}, "lockHolder",
                                           {test, dir.str(), runtime.string(), work});
        ASSERT_TRUE(holder.waitStopped(60s)) << "the holder did not stop";
        touch(dir.path() / "go");
        const bool answered = waitUntil([&] { return !quon::testing::textOf(dir.path() / "result").empty(); }, 30s);
        holder.kill();
        touch(dir.path() / "holder.gone");
        EXPECT_EQ(quon::testing::waitChild(saver, 60s), 0);
        ASSERT_TRUE(answered) << "the save did not answer";
        const int32_t code = std::stoi(quon::testing::textOf(dir.path() / "result"));
        const int32_t loaded = std::stoi(quon::testing::textOf(dir.path() / "loaded"));
        const std::vector<std::string> records = quon::testing::recordsAtLeast(dir.path() / "records.log", 5);
        if (code == 0) {
            ++whole;
            brokenFiles += loaded != 0;
            EXPECT_EQ(loaded, 0) << "a save answered 0 with a file that does not load:\n" << joined(records);
            continue;
        }
        ++refused;
        EXPECT_EQ(code, BoardLocked) << joined(records);
        EXPECT_EQ(bytesOf(dir.path() / "wsave.mcf"), old) << "a refused save changed the old file";
        EXPECT_EQ(loaded, 0);
        // One record, which names the holder.
        EXPECT_EQ(records.size(), 1u) << joined(records);
        EXPECT_NE(joined(records).find("process " + std::to_string(holder.pid())), std::string::npos)
            << "no record names the holder " << holder.pid() << ":\n" << joined(records);
    }
    std::printf("%d rounds beside a stopped holder of %s (%s): %d whole saves, %d refused (-27, old file kept), "
                "%d saves answering 0 with a file that does not load\n",
                rounds, lock, work, whole, refused, brokenFiles);
    EXPECT_EQ(brokenFiles, 0);
}

TEST(ConfigSaveRefusal, BesideAStoppedHolderOfTheBoardsStateASaveIsWholeOrRefusedWithTheOldFileKept)
{
    // The board's state held in an opening, and in an allocation (its 150th take).
    const std::pair<const char*, const char*> holders[] = {{"board_0", "open"}, {"board_0@150", "alloc"}};
    for (const auto& [lock, work] : holders) {
        SCOPED_TRACE(std::string(lock) + " held by a process that " + work + "s");
        saveBesideAStoppedHolder(lock, work);
    }
}

namespace {

// The parameters of a design, counted from its description.
int designParameterCount(const std::string& designFile)
{
    std::ifstream in(designFile);
    Json::Value root;
    in >> root;
    int count = 0;
    for (const Json::Value& process : root["processes"])
        for (const Json::Value& module : process["modules"])
            count += static_cast<int>(module["parameters"].size());
    return count;
}

}  // namespace

// args: test, folder, runtime folder, applet, its design's file. Saves with
// the reads of each design parameter in turn made to fail: writes "<index>
// <code> <refused file kept> <whole file loads> <records> <their texts>" a line.
QUON_TEST_CHILD(everyReadFails)
{
    quon::testing::endWithParent(static_cast<pid_t>(std::stol(args[0])));
    const fs::path dir = args[1];
    ::setenv("QUON_RUNTIME_DIR", args[2].c_str(), 1);
    ::setenv("QUON_SIM_DESIGN_READ_FAULTS", "1", 1);  // the design's reads look at the fault table
    const fs::path file = dir / "w.mcf";
    const fs::path mfs = dir / "w.mfs";
    Zu_Struct_s* fg = openAndSave(dir, file, args[3].c_str());
    if (!fg)
        return 2;
    std::ofstream out(dir / "cells");
    const int count = designParameterCount(args[4]);
    constexpr int32_t injected = -77;
    for (int index = 0; index < count; ++index) {
        const std::string old = bytesOf(file);
        const std::string oldMfs = bytesOf(mfs);
        const size_t recordsBefore = quon::testing::recordsAtLeast(dir / "records.log", 5).size();
        const std::string entry = "QuonSimDesignGetParam#" + std::to_string(index);
        quonSimInjectFailure(entry.c_str(), injected, 1u << 30, -1);
        const int32_t code = Zu_saveConfig(fg, file.c_str());
        quonSimClearFailures();
        const auto records = quon::testing::recordsAtLeast(dir / "records.log", 5);
        const bool kept = bytesOf(file) == old;
        // Whole: what a save without the failure writes, the field parameters' file too.
        const bool loads = code == 0 && kept && bytesOf(mfs) == oldMfs && Zu_loadConfig(fg, file.c_str()) == 0;
        std::string cellRecords;
        for (size_t i = recordsBefore; i < records.size(); ++i)
            cellRecords += (cellRecords.empty() ? "" : " / ") + records[i];
        out << index << ' ' << code << ' ' << kept << ' ' << loads << ' ' << records.size() - recordsBefore << ' '
            << cellRecords << '\n';
    }
    out.flush();
    Zu_FreeGrabber(fg);
    Zu_FreeLibraries();
    return 0;
}

namespace {

// The cells of everyReadFails for one applet: each save answers 0 with a
// file that loads, or -77 with the old file and one record naming the value.
void expectEveryReadFailureRefused(const std::string& applet, const std::string& designFile, int leastRefused)
{
    quon::testing::TempDir dir;
    const fs::path runtime = quon::testing::ownRuntimeFolder(dir);
    const pid_t child = quon::testing::spawnChild(
        "everyReadFails", {std::to_string(::getpid()), dir.str(), runtime.string(), applet, designFile});
    ASSERT_EQ(quon::testing::waitChild(child, 300s), 0);
    std::ifstream cells(dir.path() / "cells");
    std::string line;
    int tried = 0, refused = 0;
    while (std::getline(cells, line)) {
        std::istringstream cell(line);
        int index = 0, code = 0, count = 0;
        bool kept = false, loads = false;
        cell >> index >> code >> kept >> loads >> count;
        std::string records;
        std::getline(cell, records);
        ++tried;
        SCOPED_TRACE("design parameter " + std::to_string(index) + ": " + records);
        if (code == 0) {
            // Not read by the save: the file is whole, as a save without the failure writes it, and loads.
            EXPECT_TRUE(loads);
            continue;
        }
        ++refused;
        EXPECT_EQ(code, -77);
        EXPECT_TRUE(kept) << "a refused save changed the old file";
        EXPECT_EQ(count, 1) << "one failure, one error record";
        // The value and its code: a value by its key or path, a field
        // parameter (saved beside it) by its id.
        const bool named = records.find("could not be read (-77)") != std::string::npos ||
                           (records.find("error=-77|") != std::string::npos &&
                            records.find("field parameter with id") != std::string::npos);
        EXPECT_TRUE(named);
    }
    std::printf("%s: %d design parameters made to fail in turn: %d saves refused, %d whole\n", applet.c_str(),
                tried, refused, tried - refused);
    EXPECT_EQ(tried, designParameterCount(designFile));
    EXPECT_GE(refused, leastRefused);
}

}  // namespace

TEST(ConfigSaveRefusal, ASaveWithTheReadOfAnyDesignParameterFailingRefusesWithItsCodeAndKeepsTheOldFile)
{
    // The trigger's values the stopped holder showed, at least, are read from the design.
    expectEveryReadFailureRefused("Zarnex_A1", ZARNEX_DESIGN_FILE, 9);
    // A design opened itself saves every parameter it can read and write.
    const std::string design = (quon::testing::sdkDir() / "Hardware Applets" / "TB12-QL-1A" / "Acq_QuadDmaEvents.hap").string();
    expectEveryReadFailureRefused(design, design, 1);
}

// args: test, folder, runtime folder, design. Loads files the design does not
// take: "<code> <records>" a line, each with the records of its load.
QUON_TEST_CHILD(designLoadRefusals)
{
    quon::testing::endWithParent(static_cast<pid_t>(std::stol(args[0])));
    const fs::path dir = args[1];
    ::setenv("QUON_RUNTIME_DIR", args[2].c_str(), 1);
    const fs::path file = dir / "d.mcf";
    Zu_Struct_s* fg = openAndSave(dir, file, args[3].c_str());
    if (!fg)
        return 2;
    std::ofstream out(dir / "cells");
    const std::string whole = bytesOf(file);
    if (whole.find("[tavrik5]") == std::string::npos)
        return 3;
    const std::string refused[] = {
        whole.substr(0, whole.find('\n') + 1),  // the header alone: no setting
        // a line the design has no parameter for, among the design's own
        whole.substr(0, whole.find("[tavrik5]")) + "NoSuchParameter=1;\n" + whole.substr(whole.find("[tavrik5]")),
    };
    for (const std::string& text : refused) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        const size_t before = quon::testing::recordsAtLeast(dir / "records.log", 5).size();
        const int32_t code = Zu_loadConfig(fg, file.c_str());
        const auto records = quon::testing::recordsAtLeast(dir / "records.log", 5);
        out << code << ' ' << records.size() - before;
        for (size_t i = before; i < records.size(); ++i)
            out << " / " << records[i];
        out << '\n';
    }
    out.flush();
    Zu_FreeGrabber(fg);
    Zu_FreeLibraries();
    return 0;
}

TEST(ConfigSaveRefusal, ADesignsRefusedLoadHasOneRecordNamingWhy)
{
    quon::testing::TempDir dir;
    const fs::path runtime = quon::testing::ownRuntimeFolder(dir);
    const std::string design = (quon::testing::sdkDir() / "Hardware Applets" / "TB12-QL-1A" / "Acq_QuadDmaEvents.hap").string();
    const pid_t child = quon::testing::spawnChild("designLoadRefusals",
                                                  {std::to_string(::getpid()), dir.str(), runtime.string(), design});
    ASSERT_EQ(quon::testing::waitChild(child, 120s), 0);
    std::ifstream cells(dir.path() / "cells");
    const char* const why[] = {"holds no setting of the design", "NoSuchParameter"};
    std::string line;
    for (const char* expected : why) {
        ASSERT_TRUE(std::getline(cells, line));
        SCOPED_TRACE(line);
        std::istringstream cell(line);
        int32_t code = 0;
        size_t count = 0;
        cell >> code >> count;
        EXPECT_LT(code, 0);
        EXPECT_EQ(count, 1u) << "one failure, one error record";
        EXPECT_NE(line.find(expected), std::string::npos) << "the record does not say why";
    }
}
