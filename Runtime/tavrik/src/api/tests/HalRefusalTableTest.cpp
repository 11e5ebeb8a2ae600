// Every export of the table beside every entry of the hardware-abstraction
// library it calls, each made to refuse: the entries are measured (the
// simulated board's call log of a clean call), not listed, so that a new
// call inside an export is met too. Each cell answers 0 only with its work
// whole (a count, a serial, a listing equal to the clean call's), or the
// refusal's code with one failure record that names the entry. A call that
// this applet does not serve answers its own code in the clean call, and
// must answer it again with its work the same. The design library's reads
// and writes of the design's parameters are calls of the log too.
//
// Each cell runs in a child process of its own, with a runtime folder (and
// so a simulated board) of its own; cells run side by side.
#include "CapturedRecords.h"
#include "ChildProcess.h"
#include "DiskFailures.h"
#include "ExportRows.h"
#include "OpenGrabber.h"
#include "OwnRuntimeFolder.h"
#include "TempDir.h"

#include <quon_sim_control.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quon::testing::OpenGrabber;
using quon::testing::TestDesign;
using namespace quon::testing::exportrows;

namespace {

constexpr int32_t refusalCode = -77;
// Of an entry's calls in one export, the first ones are refused one at a time.
constexpr int maxCallsEach = 6;

// Entries that only another library calls in these calls (the design
// library, the applet library), which answers with a code alone: their
// refusal is named by its code.
const std::set<std::string> calledByOutsideLibraries = {"QHalConfigureFpga",     "QHalDmaStart",
                                                        "QHalDmaStop",           "QHalDmaWaitForBuffer",
                                                        "QuonSimDesignGetParam", "QuonSimDesignSetParam"};
// The same for an entry the runtime calls itself elsewhere: of these exports
// only (the applet library counts the pictures).
const std::map<std::string, std::set<std::string>> calledByAppletLibraryIn = {
    {"Zu_getLastPicNumber", {"QHalDmaTestBuffer"}}, {"Zu_getLastPicNumberEx", {"QHalDmaTestBuffer"}}};

bool calledByOutsideLibrary(const std::string& scenario, const std::string& entry)
{
    const auto in = calledByAppletLibraryIn.find(scenario);
    return calledByOutsideLibraries.count(entry) || (in != calledByAppletLibraryIn.end() && in->second.count(entry));
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// The failure records of the runtime; where it wrote none (a save whose
// value the applet could not read: the applet names it), the applet's.
std::vector<std::string> failureRecords()
{
    std::vector<std::string> runtime, applet;
    LoggingCapturedRecord record;
    for (int32_t i = 0; i < LoggingDispatcherTest_CapturedCount(); ++i) {
        if (LoggingDispatcherTest_GetCaptured(i, &record) != 0 || record.level != 5)
            continue;
        const std::string logger = record.loggerName;
        if (logger == "quon.tavrik.lib")
            runtime.push_back(record.text);
        else if (logger.rfind("quon.wrapper.", 0) == 0)
            applet.push_back(record.text);
    }
    return runtime.empty() ? applet : runtime;
}

// The entries this process called since `after` (a sequence of the log),
// each with how often.
std::map<std::string, int> entriesCalled(uint64_t after)
{
    std::vector<QuonSimCall> calls(4096);
    calls.resize(quonSimCallLog(calls.data(), calls.size()));
    std::map<std::string, int> entries;
    for (const QuonSimCall& c : calls)
        if (c.sequence > after && c.processId == ::getpid())
            ++entries[c.entry];
    return entries;
}

uint64_t lastSequence()
{
    std::vector<QuonSimCall> calls(4096);
    const size_t n = quonSimCallLog(calls.data(), calls.size());
    return n ? calls[n - 1].sequence : 0;
}

}  // namespace

// args: parent, folder, runtime folder, scenario, entry to refuse ("" none),
// and which of its calls: "every", or the number of calls that pass first
// (then one is refused). Writes "code", "work", "entries" (the entries the
// call made, each with how often) and "records".
QUON_TEST_CHILD(refusalCell)
{
    quon::testing::endWithParent(static_cast<pid_t>(std::stol(args[0])));
    const fs::path dir = args[1];
    ::setenv("QUON_RUNTIME_DIR", args[2].c_str(), 1);
    ::setenv("QUON_LOG", "quon.tavrik.lib=5,quon.wrapper.Zarnex_A1=5,quon.wrapper.ZuOmWrapper=5", 1);
    cellFolder = dir;
    const Scenario* scenario = scenarioNamed(args[3]);
    if (!scenario)
        return 2;
    const std::string entry = args.size() > 4 ? args[4] : "";
    if (scenario->prepared != Scenario::Prepared::Unstarted) {
        if (Zu_InitLibraries(nullptr) != 0)
            return 3;
        librariesHeld = 1;
    }
    std::optional<OpenGrabber> grabber;
    if (scenario->prepared == Scenario::Prepared::Events || scenario->prepared == Scenario::Prepared::Zarnex) {
        grabber.emplace(scenario->prepared == Scenario::Prepared::Events ? TestDesign::QuadDmaEvents
                                                                         : TestDesign::ZarnexLibrary);
        if (!*grabber)
            return 4;
    }
    Zu_Struct_s* fg = grabber ? grabber->get() : nullptr;
    if (scenario->before)
        scenario->before(fg);
    const uint64_t start = lastSequence();
    const bool every = args.size() <= 5 || args[5] == "every";
    if (!entry.empty() &&
        quonSimInjectFailureAfter(entry.c_str(), refusalCode, every ? 0 : static_cast<uint32_t>(std::stoul(args[5])),
                                  every ? 1u << 30 : 1, -1) != 0)
        return 5;
    LoggingDispatcherTest_StartCapture();
    Outcome outcome = scenario->call(fg);
    std::string records;
    for (const std::string& record : failureRecords())
        records += record + "\n";
    const std::map<std::string, int> entries = entriesCalled(start);
    quonSimClearFailures();
    if (scenario->after)
        outcome.work += (outcome.work.empty() ? "" : " ") + scenario->after(fg);
    std::string list;
    for (const auto& [e, count] : entries)
        list += e + " " + std::to_string(count) + "\n";
    write(dir / "entries", list);
    write(dir / "records", records);
    write(dir / "work", outcome.work);
    write(dir / "code", std::to_string(outcome.code));
    grabber.reset();
    for (; librariesHeld > 0; --librariesHeld)
        Zu_FreeLibraries();
    return 0;
}

namespace {

struct Cell {
    std::string scenario;
    std::string entry;
    std::string which = "every";  // of the entry's calls: every one, or the one after N
    quon::testing::TempDir dir;
    pid_t child = -1;
    int status = -1;
    int32_t code = 1;
    std::string work;
    std::vector<std::string> entries;
    std::vector<std::string> records;
};

void start(Cell& cell)
{
    const fs::path runtime = quon::testing::ownRuntimeFolder(cell.dir);
    std::vector<std::string> args = {std::to_string(::getpid()), cell.dir.str(), runtime.string(), cell.scenario};
    if (!cell.entry.empty()) {
        args.push_back(cell.entry);
        args.push_back(cell.which);
    }
    cell.child = quon::testing::spawnChild("refusalCell", args);
}

void finish(Cell& cell)
{
    cell.status = quon::testing::waitChild(cell.child, 60s);
    const fs::path dir = cell.dir.path();
    const std::string code = quon::testing::textOf(dir / "code");
    cell.code = code.empty() ? 1 : std::stoi(code);
    cell.work = quon::testing::textOf(dir / "work");
    cell.entries = linesOf(quon::testing::textOf(dir / "entries"));
    cell.records = linesOf(quon::testing::textOf(dir / "records"));
}

// Runs the cells, as many side by side as the machine has processors (at
// least 2, at most 8).
void runAll(std::vector<Cell*>& cells)
{
    const size_t width = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
    for (size_t first = 0; first < cells.size(); first += width) {
        const size_t end = std::min(cells.size(), first + width);
        for (size_t i = first; i < end; ++i)
            start(*cells[i]);
        for (size_t i = first; i < end; ++i)
            finish(*cells[i]);
    }
}

std::string describe(const Cell& c)
{
    std::string text = c.scenario + " with " + c.entry + (c.which == "every" ? "" : " #" + c.which) + " refused: answer " + std::to_string(c.code) + ", work \"" +
                       c.work + "\", " + std::to_string(c.records.size()) + " records";
    for (const std::string& r : c.records)
        text += "\n    " + quon::testing::messageOf(r);
    return text;
}

}  // namespace


TEST(HalRefusalTable, EveryExportIsInTheTableOrSaidToBeLeftOut)
{
    expectEveryExportInRowsOrLeftOut("board entries refusing");
}

TEST(HalRefusalTable, EveryExportBesideEachRefusingEntryItCallsAnswersItsWorkOrTheRefusal)
{
    // Measured: what each export calls when nothing refuses, and its work.
    std::vector<std::unique_ptr<Cell>> clean;
    std::vector<Cell*> batch;
    for (const Scenario& s : scenarios()) {
        clean.push_back(std::make_unique<Cell>());
        clean.back()->scenario = s.name;
        batch.push_back(clean.back().get());
    }
    runAll(batch);
    std::vector<std::unique_ptr<Cell>> cells;
    batch.clear();
    for (const auto& c : clean) {
        const int32_t expected = scenarioNamed(c->scenario)->expected;
        if (c->status != 0 || c->code != expected) {
            ADD_FAILURE() << "the clean call could not be made (process status " << c->status << "): " << describe(*c);
            continue;
        }
        EXPECT_EQ(c->records.size(), expected == 0 ? 0u : 1u) << describe(*c);
        // An export that calls no entry (a value the library keeps) has no cells.
        if (c->entries.empty())
            std::printf("%s calls no entry of the board\n", c->scenario.c_str());
        for (const std::string& line : c->entries) {
            const std::string entry = line.substr(0, line.find(' '));
            const int count = std::stoi(line.substr(line.find(' ') + 1));
            // Every call refused, and each of its first calls alone: a
            // refusal met only at a later step is met too.
            std::vector<std::string> which = {"every"};
            for (int k = 0; k < std::min(count, maxCallsEach); ++k)
                which.push_back(std::to_string(k));
            for (const std::string& w : which) {
                cells.push_back(std::make_unique<Cell>());
                cells.back()->scenario = c->scenario;
                cells.back()->entry = entry;
                cells.back()->which = w;
                batch.push_back(cells.back().get());
            }
        }
    }
    runAll(batch);
    std::map<std::string, std::string> cleanWork;
    for (const auto& c : clean)
        cleanWork[c->scenario] = c->work;
    size_t whole = 0, refused = 0;
    for (const auto& c : cells) {
        std::printf("%-34s %-32s %-5s %6d %zu\n", c->scenario.c_str(), c->entry.c_str(), c->which.c_str(), c->code,
                    c->records.size());
        SCOPED_TRACE(describe(*c));
        ASSERT_EQ(c->status, 0) << "the cell's process did not live on";
        if (c->code == scenarioNamed(c->scenario)->expected) {
            // Done in spite of the refusal (an entry whose answer the call
            // does not need): the work is the clean call's.
            EXPECT_EQ(c->work, cleanWork[c->scenario]) << "answered as the clean call with its work not done";
            ++whole;
            continue;
        }
        ++refused;
        ASSERT_EQ(c->records.size(), 1u) << "a refusal needs one record";
        const std::string& record = c->records.front();
        if (calledByOutsideLibrary(c->scenario, c->entry))
            EXPECT_NE(record.find(std::to_string(refusalCode)), std::string::npos) << "the record does not name the code";
        else
            EXPECT_NE(record.find(c->entry), std::string::npos) << "the record does not name the entry";
        // The code as the export frame writes it, as the unregistering's own
        // record does ("|<code> Error while ..."), or as the applet's do.
        const std::string code = std::to_string(c->code);
        EXPECT_TRUE(record.find(",error=" + code) != std::string::npos ||
                    record.find("|" + code + " ") != std::string::npos ||
                    record.find("(" + code + ")") != std::string::npos)
            << "the record does not name the answer's code";
    }
    std::printf("%zu rows, %zu cells: %zu answered as the clean call with its work whole, %zu the refusal with its "
                "record\n",
                clean.size(), cells.size(), whole, refused);
}
