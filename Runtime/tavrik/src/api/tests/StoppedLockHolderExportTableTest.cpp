// Every export of the rows (the same calls and arguments as the table of
// board entries refusing) beside a process stopped right after it took each
// lock shared between processes (the lock primitive's hook). Each cell
// answers within its bound: the clean call's answer with the clean call's
// work (read after the holder is gone), or -27 with one error record naming
// the holder. Each cell runs in processes of its own, with a runtime folder
// (and so a simulated board) of its own; cells run side by side.
#include "ChildProcess.h"
#include "DiskFailures.h"
#include "ExportRows.h"
#include "LockHolderChild.h"
#include "OpenGrabber.h"
#include "OwnRuntimeFolder.h"
#include "RecordFile.h"
#include "StoppedChild.h"
#include "TempDir.h"

#include <tavrik5.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quon::testing::exportrows;
using quon::testing::waitForFile;
using quon::testing::waitUntil;
using Clock = std::chrono::steady_clock;

namespace {

void touch(const fs::path& path, const std::string& text = "x") { std::ofstream(path) << text; }

}  // namespace

// args: parent, folder, runtime folder, row. Prepares the row, says
// "ready", and on "go" makes the call: "answer" gets its code and
// milliseconds, "records" its failure records, then
// "called"; on "released" (the holder gone) reads the work into "work".
QUON_TEST_CHILD(lockTableCell)
{
    quon::testing::endWithParent(static_cast<pid_t>(std::stol(args[0])));
    const fs::path dir = args[1];
    ::setenv("QUON_RUNTIME_DIR", args[2].c_str(), 1);
    quon::testing::recordTo(dir / "records.log", 5);
    cellFolder = dir;
    const Scenario* scenario = scenarioNamed(args[3]);
    if (!scenario)
        return 2;
    if (scenario->prepared != Scenario::Prepared::Unstarted) {
        if (Zu_InitLibraries(nullptr) != 0)
            return 3;
        librariesHeld = 1;
    }
    std::optional<quon::testing::OpenGrabber> grabber;
    if (scenario->prepared == Scenario::Prepared::Events || scenario->prepared == Scenario::Prepared::Zarnex) {
        grabber.emplace(scenario->prepared == Scenario::Prepared::Events ? quon::testing::TestDesign::QuadDmaEvents
                                                                         : quon::testing::TestDesign::ZarnexLibrary);
        if (!*grabber)
            return 4;
    }
    Zu_Struct_s* fg = grabber ? grabber->get() : nullptr;
    if (scenario->before)
        scenario->before(fg);
    const size_t before = quon::testing::recordsAtLeast(dir / "records.log", 5).size();
    touch(dir / "ready");
    if (!waitForFile(dir / "go", 120s))
        return 5;
    // The locks the call takes (where the lock hook logs them): the
    // preparation's are left out.
    const fs::path takes = dir / "takes";
    if (fs::exists(takes))
        fs::resize_file(takes, 0);
    const auto begin = Clock::now();
    Outcome outcome = scenario->call(fg);
    const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    if (fs::exists(takes))
        fs::copy_file(takes, dir / "locks", fs::copy_options::overwrite_existing);
    // The runtime's failure records; where it wrote none, the other
    // libraries' (as the board-refusal table counts them: an applet that
    // names its parameter beside the runtime's record naming the holder).
    const std::vector<std::string> all = quon::testing::recordsAtLeast(dir / "records.log", 5);
    std::string runtime, others;
    for (size_t i = std::min(before, all.size()); i < all.size(); ++i)
        (all[i].find(" quon.tavrik.lib ") != std::string::npos ? runtime : others) += all[i] + "\n";
    const std::string& records = runtime.empty() ? others : runtime;
    touch(dir / "records", records);
    touch(dir / "answer", std::to_string(outcome.code) + " " + std::to_string(ms));
    touch(dir / "called");
    if (!waitForFile(dir / "released", 120s))
        return 6;
    if (scenario->after)
        outcome.work += (outcome.work.empty() ? "" : " ") + scenario->after(fg);
    touch(dir / "work", outcome.work);
    grabber.reset();
    for (; librariesHeld > 0; --librariesHeld)
        Zu_FreeLibraries();
    return 0;
}

namespace {

// The hook's setting is read by the child at its start: one start at a time.
std::mutex spawning;

struct Cell {
    const Scenario* row = nullptr;
    const quon::testing::Held* held = nullptr;  // none: the clean call
    int status = -1;
    bool holderStopped = false;
    bool answered = false;  // within the wait for "called"
    int32_t code = 1;
    long ms = -1;
    pid_t holder = 0;
    std::string work;
    std::vector<std::string> records;
    std::set<std::string> locks;  // the clean call's takes, by the hook's names
    std::string failure;  // of the cell's machinery
};

void run(Cell& cell)
{
    quon::testing::TempDir dir;
    const fs::path runtime = quon::testing::ownRuntimeFolder(dir);
    const std::string test = std::to_string(::getpid());
    pid_t child = -1;
    {
        std::lock_guard<std::mutex> one(spawning);
        // The clean call logs the locks it takes.
        if (!cell.held)
            ::setenv("QUON_TEST_LOG_LOCKS", (dir.path() / "takes").c_str(), 1);
        child = quon::testing::spawnChild("lockTableCell", {test, dir.str(), runtime.string(), cell.row->name});
        ::unsetenv("QUON_TEST_LOG_LOCKS");
    }
    if (!waitForFile(dir.path() / "ready", 60s)) {
        cell.failure = "the cell did not prepare";
        cell.status = quon::testing::waitChild(child, 1s);
        return;
    }
    std::unique_ptr<quon::testing::StoppedChild> holder;
    if (cell.held) {
        {
            std::lock_guard<std::mutex> one(spawning);
            holder = std::make_unique<quon::testing::StoppedChild>(
                quon::testing::StoppedChild::AfterLock{cell.held->lock}, "lockHolder",
                std::vector<std::string>{test, dir.str(), runtime.string(), cell.held->operation});
        }
        cell.holderStopped = holder->waitStopped(60s);
        cell.holder = holder->holder();
    }
    touch(dir.path() / "go");
    cell.answered = waitForFile(dir.path() / "called", 20s);
    if (holder)
        holder->kill();
    touch(dir.path() / "released");
    cell.status = quon::testing::waitChild(child, 60s);
    std::istringstream(quon::testing::textOf(dir.path() / "answer")) >> cell.code >> cell.ms;
    cell.work = quon::testing::textOf(dir.path() / "work");
    cell.records = linesOf(quon::testing::textOf(dir.path() / "records"));
    for (const std::string& lock : linesOf(quon::testing::textOf(dir.path() / "locks")))
        cell.locks.insert(lock);
}

// Runs the cells, as many side by side as the machine has processors (at
// least 2, at most 8).
void runAll(std::vector<Cell>& cells)
{
    const size_t width = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (size_t w = 0; w < width; ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < cells.size();)
                run(cells[i]);
        });
    for (std::thread& t : workers)
        t.join();
}

// A lock as the hook names it, without the runtime folder's part of a
// shared block's name ("quon-<uid>-<hash>-"): the same lock in every cell.
std::string sharedLockName(const std::string& take)
{
    static const std::regex folderPart(R"(quon-[0-9]+-[0-9a-f]+-)");
    return std::regex_replace(take, folderPart, "");
}

// Shared locks the calls take that the table does not hold, with why: null
// for one in no list (a new lock: into the table or here).
const char* leftOut(const std::string& lock)
{
    // A shared block's own file lock and gate, taken once a process as it
    // makes or first maps the block (the blocks of the named locks and of
    // the simulated board): not yet held by the table.
    // The simulator's control block is made under its named lock by its
    // first user alone (the first start-up here).
    if (lock.rfind("gate:", 0) == 0 || lock.ends_with(".mutex") || lock == "quon_sim_board_0" ||
        lock == "quon_sim_control" || lock == "quon_sim_control_lock")
        return "not yet held: a shared block's making";
    return nullptr;
}

std::string describe(const Cell& c)
{
    std::string text = std::string(c.row->name) + " beside a stopped holder of " +
                       (c.held ? c.held->lock : "nothing") + ": answer " + std::to_string(c.code) + " after " +
                       std::to_string(c.ms) + " ms, work \"" + c.work + "\", holder " + std::to_string(c.holder) +
                       ", " + std::to_string(c.records.size()) + " records";
    for (const std::string& r : c.records)
        text += "\n    " + r;
    return text;
}

}  // namespace

TEST(StoppedLockHolderTable, EveryExportIsInTheTableOrSaidToBeLeftOut)
{
    expectEveryExportInRowsOrLeftOut("stopped holders of shared locks");
}

TEST(StoppedLockHolderTable, EveryExportBesideAStoppedHolderOfEachSharedLockAnswersItsWorkOrTheHolder)
{
    std::vector<Cell> clean;
    for (const Scenario& s : scenarios())
        {
        clean.emplace_back();
        clean.back().row = &s;
    }
    std::vector<Cell> cells;
    for (const Scenario& s : scenarios())
        for (const quon::testing::Held& held : quon::testing::heldLocks) {
            cells.emplace_back();
            cells.back().row = &s;
            cells.back().held = &held;
        }
    const auto begin = Clock::now();
    runAll(clean);
    runAll(cells);
    std::map<std::string, const Cell*> cleanOf;
    // The shared locks the calls take, as the hook names them: each must be
    // one the table's holders hold.
    std::set<std::string> held;
    for (const quon::testing::Held& h : quon::testing::heldLocks)
        held.insert(std::string(h.lock).substr(0, std::string(h.lock).find('@')));
    std::map<std::string, std::vector<std::string>> takers;
    for (const Cell& c : clean) {
        SCOPED_TRACE(describe(c));
        EXPECT_EQ(c.status, 0) << c.failure;
        EXPECT_EQ(c.code, c.row->expected) << "the clean call";
        cleanOf[c.row->name] = &c;
        for (const std::string& take : c.locks) {
            const std::string lock = sharedLockName(take);
            takers[lock].push_back(c.row->name);
            EXPECT_TRUE(held.count(lock) || leftOut(lock))
                << "the call takes the shared lock " << take << ", which no holder of the table holds";
        }
    }
    for (const auto& [lock, rows] : takers) {
        std::string names;
        for (const std::string& row : rows)
            names += " " + row;
        std::printf("%s: taken by %zu calls, %s:%s\n", lock.c_str(), rows.size(),
                    held.count(lock) ? "held by the table" : leftOut(lock), names.c_str());
    }
    for (const std::string& lock : held)
        EXPECT_TRUE(takers.count(lock)) << "no call takes " << lock;
    size_t whole = 0, refused = 0;
    for (const Cell& c : cells)
        [&] {
            SCOPED_TRACE(describe(c));
            std::printf("%-44s %-26s %6d %5ld ms %zu\n", c.row->name, c.held->lock, c.code, c.ms, c.records.size());
            ASSERT_EQ(c.status, 0) << "the cell's process did not live on " << c.failure;
            ASSERT_TRUE(c.holderStopped) << "the holder did not stop after taking the lock";
            ASSERT_TRUE(c.answered) << "no answer within 20 s";
            const Cell& plain = *cleanOf[c.row->name];
            if (c.code == c.row->expected) {
                EXPECT_EQ(c.work, plain.work) << "answered as the clean call with its work not done";
                EXPECT_EQ(c.records.size(), plain.records.size()) << "records beside an answer as the clean call's";
                EXPECT_LT(c.ms, 10000);
                ++whole;
                return;
            }
            ++refused;
            EXPECT_EQ(c.code, -27) << "a refusal beside a stopped holder";
            ASSERT_EQ(c.records.size(), 1u) << "a refusal needs one record";
            const std::string& record = c.records.front();
            const bool named = record.find(std::to_string(c.holder)) != std::string::npos ||
                               (quon::testing::insideBoardLibrary(*c.held) &&
                                (record.find("errno 16") != std::string::npos ||
                                 record.find("held by a stopped process") != std::string::npos));
            EXPECT_TRUE(named) << "the record does not name the holder";
            // About half a second of waiting at most; the rest is the call's own
            // work, which a loaded machine makes seconds long.
            EXPECT_LT(c.ms, 3000);
        }();
    std::printf("%zu rows x %zu locks: %zu cells: %zu answered as the clean call with its work whole, %zu the "
                "holder's refusal; %.1f s\n",
                clean.size(), std::size(quon::testing::heldLocks), cells.size(), whole, refused,
                std::chrono::duration<double>(Clock::now() - begin).count());
}
