#pragma once
// The rows of the tables over every export: each export as a call with its
// arguments, the grabber it is made on, the steps before it and the work it
// leaves, read afterwards. One row list for every table of failures met
// inside an export (a board entry refusing, a shared lock held by a stopped
// process), checked against the library's version script.
#include <tavrik5.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace quon::testing::exportrows {

constexpr uint64_t allDesignEvents = 0x3;  // FrameStart and FrameEnd: one queue, no payload
constexpr uint32_t frameQueue = 1;
constexpr int32_t WidthParameter = 100;  // ZU_WIDTH of Zarnex_A1

// What a call answered and the work it did, as one line to compare.
struct Outcome {
    int32_t code = 0;
    std::string work;
};

struct Scenario {
    const char* name;  // the export and what it is asked
    // The grabber the call is made on (none: no grabber; unstarted: not even
    // the library started, which the call or its steps do).
    enum class Prepared { None, Events, Zarnex, Unstarted } prepared;
    // Steps before the call (not measured); may be empty.
    std::function<void(Zu_Struct_s*)> before;
    std::function<Outcome(Zu_Struct_s*)> call;
    // The work's state read after the call, with no entry refusing.
    std::function<std::string(Zu_Struct_s*)> after;
    // The clean call's answer: an export that this applet does not have
    // answers its code, and a refusal met inside must still show.
    int32_t expected = 0;
};

const std::vector<Scenario>& scenarios();
const Scenario* scenarioNamed(const std::string& name);

// How often this cell's process holds the library started: the steps and
// calls that start or free it count here, and the cell frees what is left.
extern int librariesHeld;
// The cell's own folder, for the files a call writes or reads.
extern std::filesystem::path cellFolder;

// Exports not yet in the rows (each calls the board or takes a shared lock,
// or may): a new export of the library must go into the rows or here.
extern const std::set<std::string> notYetInTable;
// Exports that reach neither the board nor a lock shared with other
// processes: texts and values the library keeps.
extern const std::set<std::string> neverReachTheBoard;

// The lines of a text that are not empty (a cell's files).
std::vector<std::string> linesOf(const std::string& text);

// The library's exports, as its version script lists them.
std::vector<std::string> libraryExports();
// The exports named by the rows (a row's name up to its "(").
std::set<std::string> exportsInRows();
// Checks (gtest) that every export of the version script is in the rows or
// in one list of those left out, in one place only; prints the figures.
void expectEveryExportInRowsOrLeftOut(const char* table);

}  // namespace quon::testing::exportrows
