// NUMA placement: decided once per process, so every case runs in a child
// process of its own with its own setting and NUMA library.
#include "ChildProcess.h"
#include "HapTestSupport.h"
#include "core/ZuControl.h"
#include "hap/NumaSupport.h"

#include <outside/quon_hal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <string>

using namespace quon::runtime::hap;
using namespace quon::runtime::hap::testing;
using quon::testing::spawnChild;
using quon::testing::waitChild;

namespace {

// args: NUMA library, setting, board, expected state, expected node, expected
// record tail ("-" for none).
QUON_TEST_CHILD(numaCase)
{
    // 90 and 91 report a broken setup and cannot be confused with check failures, whose bits add
    // up to 15 at most. An exit code of 6, for example, means a wrong node (2) and a missing
    // record (4).
    if (args.size() != 6)
        return 90;
    // Library name and setting must be in place before the first setup call, which fixes the
    // placement for this process.
    setNumaLibraryName(args[0]);
    setenv("QUON_ENABLE_NUMA_SUPPORT", args[1].c_str(), 1);
    RecordCapture capture;
    int failures = 0;
    // The second opening uses a new control under the opposite setting, yet has to show the same
    // state and node as the first.
    for (int opening = 0; opening < 2; ++opening) {
        ZuControl control;
        control.handle.device = QHalInitDevice(std::stoi(args[2]));
        if (!control.handle.device)
            return 91;
        setupNumaSupport(&control.handle, testTraceContext());
        if (numaPlacement().state != std::stoi(args[3]))
            failures |= 1;
        if (control.handle.numaNode != std::stoi(args[4]))
            failures |= 2;
        // A later change of the setting does not count any more.
        setenv("QUON_ENABLE_NUMA_SUPPORT", args[1] == "On" ? "Off" : "On", 1);
    }
    if (args[5] != "-") {
        bool found = false;
        for (const Record& r : capture.records())
            found |= r.text.find(args[5]) != std::string::npos;
        if (!found)
            failures |= 4;
    }
    // State 1 promises that memory can be placed on a node, so both function pointers must be
    // there.
    if (numaPlacement().state == 1 && (!numaPlacement().allocateOnNode || !numaPlacement().freeOnNode))
        failures |= 8;
    return failures;
}

// One row of the table; every field except what is handed to the child as text.
struct NumaCase {
    const char* what;
    std::string library;
    const char* setting;
    int board;
    int state;
    int node;
    std::string record;
};

TEST(NumaSupportTest, PlacementTable)
{
    const std::string fake = envOrEmpty("TEST_FAKE_NUMA");
    // The third row shows the fallback: the board asks for node 3, only nodes 0 and 1 exist, so
    // node 0 is used while the state stays 1. With state 0 the node is 0 as well.
    const NumaCase cases[] = {
        {"setting off", fake, "Off", 0, 0, 0, "-"},
        {"two nodes, board on node 1", fake, "On", 0, 1, 1, "|Using node 1"},
        {"two nodes, board on node 3", fake, "On", 2, 1, 0, "|Requested node 3 is not available in system; using node 0"},
        {"no NUMA library", "libnuma-not-there.so.1", "On", 0, 0, 0, "|Loading libnuma-not-there.so.1 failed"},
    };
    for (const NumaCase& c : cases) {
        // The order of the texts must match the indexes that numaCase reads.
        const pid_t child = spawnChild("numaCase", {c.library, c.setting, std::to_string(c.board),
                                                    std::to_string(c.state), std::to_string(c.node), c.record});
        EXPECT_EQ(waitChild(child), 0) << c.what;
    }
}

TEST(NumaSupportTest, SystemLibraryDecidesByItsNodeCount)
{
    void* library = dlopen("libnuma.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        GTEST_SKIP() << "no libnuma.so.1 on this machine";
    // Asks the real library directly, so the expectation follows the machine the test runs on.
    auto available = reinterpret_cast<int (*)()>(dlsym(library, "numa_available"));
    auto maxNode = reinterpret_cast<int (*)()>(dlsym(library, "numa_max_node"));
    // numa_available has to be asked first, as the other calls are undefined when it is negative.
    // numa_max_node gives the highest node number, so 0 means a single node and 1 means two.
    const bool numa = available && maxNode && available() >= 0 && maxNode() > 0;
    dlclose(library);
    // Node 1 is expected on a NUMA machine because board 0 reports that node, as in the table
    // above.
    const pid_t child = spawnChild("numaCase", {"libnuma.so.1", "On", "0", numa ? "1" : "0", numa ? "1" : "0",
                                                numa ? "NUMA system with " : "Non-NUMA system with "});
    EXPECT_EQ(waitChild(child), 0);
}

}  // namespace
