// The README's table of errors, row by row: each code is provoked as its row
// says, in a process of its own, and gives the text the row names. A row
// without a case here, or a case whose row is gone, fails: the table cannot
// name a code that nothing shows. The boards (error-table-boards.json): board
// 0 as the installation's, board 1 a reconfigurable TB12-CXP-4 whose flash
// holds only its bootstrap design.
#include "ChildProcess.h"
#include "EndlessAcquisition.h"
#include "ReadmeTable.h"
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

const std::map<int32_t, std::function<int32_t()>>& cases()
{
    static const std::map<int32_t, std::function<int32_t()>> table = {
        {-2076, [] { return openingFails("Zarnex_A1", 1); }},
        {-100, [] { return openingFails("NoSuchDesign.hap", 0); }},
        {-2050, [] { return openingFails(design("TB12-CXP-4", "Acq_QuadCxpArea.hap"), 0); }},
        {-102, [] { return openingFails(design("TB12-CXP-4", "Acq_QuadCxpArea.hap"), 1); }},
        {-27, [] { return besideARun([] { return openingFails("Zarnex_A1", 0); }); }},
        {-28,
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
         }},
        {-3000, [] { return openingFails("Zarnex_A1", 9); }},
        {-2030,
         [] {
             // A runtime folder that others may write into.
             const fs::path open = fs::path(std::getenv("QUON_RUNTIME_DIR")) / "open-to-all";
             fs::create_directories(open);
             ::chmod(open.c_str(), 0777);
             ::setenv("QUON_RUNTIME_DIR", open.c_str(), 1);
             return Zu_InitLibraries(nullptr) == 0 ? 0 : threadError();
         }},
        {-2001, [] { return Zu_AcquireEx(nullptr, 0, 1, ZU_ACQ_STANDARD, nullptr); }},
        {-7080,
         [] {
             return withZarnex([](Zu_Struct_s* fg) {
                 const int32_t allocation = Zu_AllocMemEx(fg, 1000, 4) ? 0 : Zu_getLastErrorNumber(fg);
                 for (uint32_t width : {12u, 513u, 1001u})
                     if (setByName(fg, "ZU_WIDTH", width) != allocation)
                         return 4;
                 return allocation;
             });
         }},
        {-2060, [] { return withZarnex([](Zu_Struct_s* fg) { return Zu_AcquireEx(fg, 0, 1, ZU_ACQ_STANDARD, nullptr); }); }},
        {-2061,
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
         }},
        {-2070, [] { return withZarnex([](Zu_Struct_s* fg) { return Zu_getParameterIdByName(fg, "NO_SUCH_PARAMETER"); }); }},
        {-6000, [] { return withZarnex([](Zu_Struct_s* fg) { return setByName(fg, "ZU_WIDTH", 0); }); }},
        {-12, [] { return withZarnex([](Zu_Struct_s* fg) { return setByName(fg, "ZU_APPLET_VERSION", 7); }); }},
        {-2120,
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
        {-3010,
         [] {
             // A wait past the requested frames: after the caller saw the
             // last one, and after the run ended unseen (picture 6 of 5),
             // without waiting out its time.
             return withZarnex([](Zu_Struct_s* fg) {
                 dma_mem* memory = Zu_AllocMemEx(fg, size_t{4} << 20, 4);
                 if (!memory || Zu_AcquireEx(fg, 0, 1, ZU_ACQ_STANDARD, memory) != 0 ||
                     Zu_getLastPicNumberBlockingEx(fg, 1, 0, 5, memory) != 1)
                     return 6;
                 const int32_t afterTheLast = Zu_getLastPicNumberBlockingEx(fg, 2, 0, 5, memory);
                 if (Zu_AcquireEx(fg, 0, 5, ZU_ACQ_STANDARD, memory) != 0)
                     return 10;
                 while (Zu_getStatusEx(fg, ZU_STATUS_NEWEST_PICTURE, 0, 0, memory) < 5)
                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
                 const auto start = std::chrono::steady_clock::now();
                 const int32_t unseen = Zu_getLastPicNumberBlockingEx(fg, 6, 0, 30, memory);
                 const bool atOnce = std::chrono::steady_clock::now() - start < std::chrono::seconds(10);
                 Zu_stopAcquireEx(fg, 0, memory, 0);
                 Zu_FreeMemEx(fg, memory);
                 return afterTheLast == unseen && atOnce ? unseen : 11;
             });
         }},
        {-2031,
         [] {
             // A slave's parameter call with no master serving its board.
             Zu_Struct_s* fg = Zu_InitEx("Zarnex_A1", 0, 0x3);
             if (!fg)
                 return 7;
             const int32_t code = setByName(fg, "ZU_WIDTH", 512);
             Zu_FreeGrabber(fg);
             return code;
         }},
        {-5000,
         [] {
             const fs::path file = fs::path(std::getenv("QUON_RUNTIME_DIR")) / "not-a-configuration.mcf";
             std::ofstream(file) << "[Zarnex_A1]\nZU_WIDTH=512;\n";
             return Zu_InitConfig(file.c_str(), 0) ? 0 : threadError();
         }},
    };
    return table;
}

// The rows of the README's table of the runtime's errors (docs/errors.md,
// section "The runtime's codes").
std::map<int32_t, std::string> readmeRows()
{
    std::map<int32_t, std::string> rows;
    for (const quon::testing::ReadmeErrorRow& row :
         quon::testing::readmeErrorTable(std::getenv("QUON_README"), "The runtime's codes", 0))
        rows[row.code] = row.text;
    return rows;
}

}  // namespace

// args: code, file. Provokes the row's code and writes what came.
QUON_TEST_CHILD(provokeRow)
{
    const int32_t code = cases().at(std::stoi(args[0]))();
    std::ofstream(args[1]) << code;
    return 0;
}

TEST(ReadmeErrorTable, EveryRowsCodeComesAsItsRowSaysWithItsText)
{
    const std::map<int32_t, std::string> rows = readmeRows();
    ASSERT_GE(rows.size(), 19u) << "the README's table of errors was not found";
    quon::testing::TempDir dir;
    for (const auto& [code, text] : rows) {
        SCOPED_TRACE("row " + std::to_string(code) + " (" + text + ")");
        ASSERT_TRUE(cases().count(code)) << "no case provokes this row's code";
        EXPECT_EQ(std::string(getErrorDescription(code)).rfind(text, 0), 0u) << getErrorDescription(code);
        const fs::path answer = dir.path() / ("row" + std::to_string(code));
        const pid_t child = quon::testing::spawnChild("provokeRow", {std::to_string(code), answer.string()});
        ASSERT_EQ(quon::testing::waitChild(child, std::chrono::seconds(60)), 0);
        int32_t came = 0;
        std::ifstream(answer) >> came;
        EXPECT_EQ(came, code);
    }
    for (const auto& [code, provoke] : cases())
        EXPECT_TRUE(rows.count(code)) << "a case for " << code << ", which the README's table no longer names";
}
