// The README's table of errors, row by row: each code is provoked as its row
// says, in a process of its own, gives the text the row names and writes
// exactly one error record, which names the cause. A row
// without a case here, or a case whose row is gone, fails: the table cannot
// name a code that nothing shows. The boards (error-table-boards.json): board
// 0 as the installation's, board 1 a reconfigurable TB12-CXP-4 whose flash
// holds only its bootstrap design.
#include "ChildProcess.h"
#include "EndlessAcquisition.h"
#include "ReadmeTable.h"
#include "RecordFile.h"
#include "TempDir.h"

#include <tavrik5.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string design(const char* folder, const char* name)
{
    return (quon::testing::sdkDir() / "Hardware Applets" / folder / name).string();
}

int32_t threadError() { return getLastErrorNumber(); }

// An opening that must fail: the thread's code.
int32_t openingFails(const std::string& applet, int32_t board, uint32_t flags = 0)
{
    Zu_Struct_s* fg = Zu_InitEx(applet.c_str(), board, flags);
    if (fg) {
        Zu_FreeGrabber(fg);
        return 0;
    }
    return threadError();
}

// What a case does with an open Zarnex_A1 grabber on board 0.
int32_t withZarnex(const std::function<int32_t(Zu_Struct_s*)>& body)
{
    Zu_Struct_s* fg = Zu_InitEx("Zarnex_A1", 0, 0);
    if (!fg)
        return 1;
    const int32_t code = body(fg);
    Zu_FreeGrabber(fg);
    return code;
}

int32_t setByName(Zu_Struct_s* fg, const char* name, uint32_t value)
{
    return Zu_setParameterWithType(fg, Zu_getParameterIdByName(fg, name), &value, 0, ZU_PARAM_TYPE_UINT32_T);
}

// A second grabber meets a first one's running acquisition on channel 0.
int32_t besideARun(const std::function<int32_t()>& second)
{
    Zu_Struct_s* first = Zu_InitEx("Zarnex_A1", 0, 0);
    dma_mem* memory = nullptr;
    if (!quon::testing::acquireWithoutEnd(first, memory))
        return 1;
    const int32_t code = second();
    Zu_stopAcquireEx(first, 0, memory, 0);
    Zu_FreeMemEx(first, memory);
    Zu_FreeGrabber(first);
    return code;
}

// One way to a row's code: a call that fails with it, and words of the
// cause that its one error record names. A way returns the failing call's
// code, or a positive number when the way there failed.
struct Way {
    const char* cause;
    std::function<int32_t()> call;
};

int32_t picturesPastTheRun(bool seenTheLast)
{
    // A wait past the requested frames, after the caller saw the last one, or
    // after the run ended unseen (picture 6 of 5), without waiting out its time.
    return withZarnex([&](Zu_Struct_s* fg) {
        dma_mem* memory = Zu_AllocMemEx(fg, size_t{4} << 20, 4);
        if (!memory)
            return 6;
        int32_t code = 10;
        if (seenTheLast) {
            if (Zu_AcquireEx(fg, 0, 1, ZU_ACQ_STANDARD, memory) == 0 &&
                Zu_getLastPicNumberBlockingEx(fg, 1, 0, 5, memory) == 1)
                code = Zu_getLastPicNumberBlockingEx(fg, 2, 0, 5, memory);
        } else if (Zu_AcquireEx(fg, 0, 5, ZU_ACQ_STANDARD, memory) == 0) {
            while (Zu_getStatusEx(fg, ZU_STATUS_NEWEST_PICTURE, 0, 0, memory) < 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto start = std::chrono::steady_clock::now();
            code = Zu_getLastPicNumberBlockingEx(fg, 6, 0, 30, memory);
            if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(10))
                code = 11;
        }
        Zu_stopAcquireEx(fg, 0, memory, 0);
        Zu_FreeMemEx(fg, memory);
        return code;
    });
}

// A configuration saved by the applet, with its line of key left out.
int32_t configurationWithout(const char* key)
{
    return withZarnex([&](Zu_Struct_s* fg) {
        const fs::path file = fs::path(std::getenv("QUON_RUNTIME_DIR")) / "saved.mcf";
        if (Zu_saveConfig(fg, file.c_str()) != 0)
            return 12;
        std::ifstream in(file);
        std::string kept;
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key, 0) != 0)
                kept += line + "\n";
        in.close();
        std::ofstream(file) << kept;
        return Zu_loadConfig(fg, file.c_str());
    });
}

const std::map<int32_t, std::vector<Way>>& cases()
{
    static const std::map<int32_t, std::vector<Way>> table = {
        {-2076, {{"TB12-CXP-4", [] { return openingFails("Zarnex_A1", 1); }}}},
        {-100, {{"NoSuchDesign.hap", [] { return openingFails("NoSuchDesign.hap", 0); }}}},
        {-2050, {{"Acq_QuadCxpArea.hap", [] { return openingFails(design("TB12-CXP-4", "Acq_QuadCxpArea.hap"), 0); }}}},
        {-102, {{"flash", [] { return openingFails(design("TB12-CXP-4", "Acq_QuadCxpArea.hap"), 1); }}}},
        {-27, {{"in use", [] { return besideARun([] { return openingFails("Zarnex_A1", 0); }); }}}},
        {-28,
         {{"process",
           [] {
               return besideARun([] {
                   Zu_Struct_s* beside = Zu_InitEx("Zarnex_A1", 0, 0x1);
                   if (!beside)
                       return 2;
                   dma_mem* memory = Zu_AllocMemEx(beside, size_t{4} << 20, 4);
                   const int32_t code = memory ? Zu_AcquireEx(beside, 0, 1, ZU_ACQ_STANDARD, memory) : 3;
                   Zu_FreeMemEx(beside, memory);
                   Zu_FreeGrabber(beside);
                   return code;
               });
           }}}},
        {-3000, {{"board", [] { return openingFails("Zarnex_A1", 9); }}}},
        {-2030,
         {{"open-to-all",
           [] {
               // A runtime folder that others may write into.
               const fs::path open = fs::path(std::getenv("QUON_RUNTIME_DIR")) / "open-to-all";
               fs::create_directories(open);
               ::chmod(open.c_str(), 0777);
               ::setenv("QUON_RUNTIME_DIR", open.c_str(), 1);
               return Zu_InitLibraries(nullptr) == 0 ? 0 : threadError();
           }}}},
        {-2001, {{"not initialized", [] { return Zu_AcquireEx(nullptr, 0, 1, ZU_ACQ_STANDARD, nullptr); }}}},
        {-7080,
         {{"1000",
           [] { return withZarnex([](Zu_Struct_s* fg) { return Zu_AllocMemEx(fg, 1000, 4) ? 0 : Zu_getLastErrorNumber(fg); }); }},
          {"ZU_WIDTH", [] { return withZarnex([](Zu_Struct_s* fg) { return setByName(fg, "ZU_WIDTH", 12); }); }},
          {"ZU_WIDTH", [] { return withZarnex([](Zu_Struct_s* fg) { return setByName(fg, "ZU_WIDTH", 513); }); }},
          {"ZU_WIDTH", [] { return withZarnex([](Zu_Struct_s* fg) { return setByName(fg, "ZU_WIDTH", 1001); }); }}}},
        {-2060,
         {{"memory",
           [] { return withZarnex([](Zu_Struct_s* fg) { return Zu_AcquireEx(fg, 0, 1, ZU_ACQ_STANDARD, nullptr); }); }}}},
        {-2061,
         {{"acqui",
           [] {
               return withZarnex([](Zu_Struct_s* fg) {
                   dma_mem* memory = nullptr;
                   if (!quon::testing::acquireWithoutEnd(fg, memory))
                       return 5;
                   const int32_t code = Zu_FreeMemEx(fg, memory);
                   Zu_stopAcquireEx(fg, 0, memory, 0);
                   Zu_FreeMemEx(fg, memory);
                   return code;
               });
           }}}},
        {-2070,
         {{"NO_SUCH_PARAMETER",
           [] { return withZarnex([](Zu_Struct_s* fg) { return Zu_getParameterIdByName(fg, "NO_SUCH_PARAMETER"); }); }}}},
        {-6000, {{"ZU_WIDTH", [] { return withZarnex([](Zu_Struct_s* fg) { return setByName(fg, "ZU_WIDTH", 0); }); }}}},
        {-12,
         {{"ZU_APPLET_VERSION",
           [] { return withZarnex([](Zu_Struct_s* fg) { return setByName(fg, "ZU_APPLET_VERSION", 7); }); }}}},
        {-2120,
         {{"picture 2 did not come within 1 s",
           [] {
               // Blocking mode, the only buffer still held: the wait takes its
               // whole time (1 s) before it says so.
               return withZarnex([](Zu_Struct_s* fg) {
                   dma_mem* memory = Zu_AllocMemEx(fg, size_t{1} << 20, 1);
                   if (!memory || Zu_AcquireEx(fg, 0, 10, ZU_ACQ_BLOCKING, memory) != 0 ||
                       Zu_getLastPicNumberBlockingEx(fg, 1, 0, 5, memory) != 1)
                       return 8;
                   const auto start = std::chrono::steady_clock::now();
                   int32_t code = Zu_getLastPicNumberBlockingEx(fg, 2, 0, 1, memory);
                   if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(900))
                       code = 9;
                   Zu_stopAcquireEx(fg, 0, memory, 0);
                   Zu_FreeMemEx(fg, memory);
                   return code;
               });
           }},
          {"picture 3 did not come within 1 s; the last picture that came is 2)",
           [] {
               // Blocking mode, both buffers held by pictures 1 and 2, which
               // the program never asked for: the record counts them.
               return withZarnex([](Zu_Struct_s* fg) {
                   dma_mem* memory = Zu_AllocMemEx(fg, size_t{1} << 20, 2);
                   if (!memory || Zu_AcquireEx(fg, 0, 10, ZU_ACQ_BLOCKING, memory) != 0)
                       return 8;
                   for (int i = 0; i < 4000 && Zu_getStatusEx(fg, ZU_STATUS_NEWEST_PICTURE, 0, 0, memory) < 2; ++i)
                       std::this_thread::sleep_for(std::chrono::milliseconds(5));
                   const int32_t code = Zu_getLastPicNumberBlockingEx(fg, 3, 0, 1, memory);
                   Zu_stopAcquireEx(fg, 0, memory, 0);
                   Zu_FreeMemEx(fg, memory);
                   return code;
               });
           }}}},
        {-3010,
         {{"picture 2 will not come", [] { return picturesPastTheRun(true); }},
          // The pictures that came, asked for or not.
          {"picture 6 will not come: the channel was stopped, or its run took its requested frames; "
           "the last picture that came is 5)",
           [] { return picturesPastTheRun(false); }}}},
        {-2031,
         {{"Connection to master failed",
           [] {
               // A slave's parameter call with no master serving its board.
               Zu_Struct_s* fg = Zu_InitEx("Zarnex_A1", 0, 0x3);
               if (!fg)
                   return 7;
               const int32_t code = setByName(fg, "ZU_WIDTH", 512);
               Zu_FreeGrabber(fg);
               return code;
           }}}},
        {-5000,
         {{"not-a-configuration.mcf",
           [] {
               const fs::path file = fs::path(std::getenv("QUON_RUNTIME_DIR")) / "not-a-configuration.mcf";
               std::ofstream(file) << "[Zarnex_A1]\nZU_WIDTH=512;\n";
               return Zu_InitConfig(file.c_str(), 0) ? 0 : threadError();
           }},
          {"ZU_TIMEOUT is missing", [] { return configurationWithout("ZU_TIMEOUT"); }}}},
    };
    return table;
}

// The rows of the README's table of the runtime's errors: the one that has
// the row of a null handle.
std::map<int32_t, std::string> readmeRows()
{
    std::map<int32_t, std::string> rows;
    for (const quon::testing::ReadmeErrorRow& row :
         quon::testing::readmeErrorTable(std::getenv("QUON_README"), ZU_ERR_NOT_INITIALIZED))
        rows[row.code] = row.text;
    return rows;
}

}  // namespace

// args: code, way, folder. Provokes the row's code in that way with every
// error record written to the folder's records.log, and writes what came.
QUON_TEST_CHILD(provokeRow)
{
    const fs::path folder = args[2];
    quon::testing::recordTo(folder / "records.log", 5);
    const int32_t code = cases().at(std::stoi(args[0])).at(std::stoul(args[1])).call();
    std::ofstream(folder / "code") << code;
    return 0;
}

// Each row's call fails with the row's code, which has the row's text, and
// writes exactly one error record, which names the cause.
TEST(ReadmeErrorTable, EveryRowsCodeComesAsItsRowSaysWithItsTextAndOneRecordNamingTheCause)
{
    const std::map<int32_t, std::string> rows = readmeRows();
    ASSERT_GE(rows.size(), 19u) << "the README's table of errors was not found";
    quon::testing::TempDir dir;
    for (const auto& [code, text] : rows) {
        SCOPED_TRACE("row " + std::to_string(code) + " (" + text + ")");
        ASSERT_TRUE(cases().count(code)) << "no case provokes this row's code";
        EXPECT_EQ(std::string(getErrorDescription(code)).rfind(text, 0), 0u) << getErrorDescription(code);
        const std::vector<Way>& ways = cases().at(code);
        for (size_t way = 0; way < ways.size(); ++way) {
            SCOPED_TRACE("way " + std::to_string(way));
            const fs::path folder = dir.path() / ("row" + std::to_string(-code) + "-" + std::to_string(way));
            fs::create_directories(folder);
            const pid_t child =
                quon::testing::spawnChild("provokeRow", {std::to_string(code), std::to_string(way), folder.string()});
            ASSERT_EQ(quon::testing::waitChild(child, std::chrono::seconds(60)), 0);
            int32_t came = 0;
            std::ifstream(folder / "code") >> came;
            EXPECT_EQ(came, code);
            const std::vector<std::string> records = quon::testing::recordsAtLeast(folder / "records.log", 5);
            std::string all;
            for (const std::string& record : records)
                all += record + "\n";
            ASSERT_EQ(records.size(), 1u) << "one failure, one error record; they were:\n" << all;
            EXPECT_NE(records[0].find(ways[way].cause), std::string::npos)
                << "the record does not name \"" << ways[way].cause << "\": " << records[0];
        }
    }
    for (const auto& [code, provoke] : cases())
        EXPECT_TRUE(rows.count(code)) << "a case for " << code << ", which the README's table no longer names";
}
