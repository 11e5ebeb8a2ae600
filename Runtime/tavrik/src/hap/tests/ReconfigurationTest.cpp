// Reconfiguration of the simulated reconfigurable board 1 (type 2911, three
// partitions, partition 1 running): to the partition that holds a design,
// the no-op when it already runs, and the failing roads with their codes.
#include "HapTestSupport.h"
#include "core/ErrorTable.h"
#include "core/ZuControl.h"
#include "hap/Reconfiguration.h"
#include "startup/TavrikInitSingleton.h"

#include <outside/quon_hal.h>
#include <quon_sim_control.h>
#include <tavrik5_errors.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace quon::runtime;
using namespace quon::runtime::hap;
using namespace quon::runtime::hap::testing;

namespace {

// The design in partition 1, which the simulated board runs after a reset.
const std::string designA = "aaaaaaaa-0000-4000-8000-000000000001";
// The design in partition 2, the target of the tests that need a real switch. boardList() gives it
// in braces while most callers pass it bare.
const std::string designB = "bbbbbbbb-0000-4000-8000-000000000002";

// The board's applet list as discovery would give it.
class ListedApplets : public AppletList {
public:
    // With available false, open() refuses, which stands for a board whose list cannot be read.
    explicit ListedApplets(std::vector<FlashedApplet> applets, bool available = true)
        : applets_(std::move(applets)), available_(available)
    {
    }
    bool open(int32_t) override
    {
        // Refused attempts are counted too, so a test can tell a list that failed to open from one
        // that was not asked at all.
        ++opened;
        return available_;
    }
    bool item(int32_t index, FlashedApplet& applet) override
    {
        // A false answer past the last entry marks the end, as the list offers no count.
        if (index < 0 || static_cast<size_t>(index) >= applets_.size())
            return false;
        applet = applets_[static_cast<size_t>(index)];
        return true;
    }
    void close() override { ++closed; }
    int opened = 0, closed = 0;

private:
    std::vector<FlashedApplet> applets_;
    bool available_;
};

// One entry for each situation: the running design, a design flashed in another partition, and a
// design that is known but has partition -1 and so is not on the board.
ListedApplets boardList()
{
    return ListedApplets({{AppletRunsOnBoard, designA, 1, "DesignA"}, {0, "{" + designB + "}", 2, "DesignB"},
                          {0, "cccccccc-0000-4000-8000-000000000003", -1, "NotFlashed"}});
}

class ReconfigurationTest : public ::testing::Test {
protected:
    static constexpr int32_t board = 1;

    void SetUp() override
    {
        // Board state and injected failures live in the simulator and outlast a test. They are
        // reset before QHalInitDevice, which a leftover failure could make fail.
        quonSimResetBoard(board);
        quonSimClearFailures();
        control = std::make_unique<ZuControl>();
        control->handle.device = QHalInitDevice(board);
        ASSERT_NE(control->handle.device, nullptr);
        // Cleared last, so that the calls of the setup do not count in the tests.
        quonSimClearCallLog();
    }
    // Runs also after a failed ASSERT has cut a test short, so no injected failure reaches the
    // next test.
    void TearDown() override { quonSimClearFailures(); }

    // Passes no service guard; the test that needs one calls reconfigureBoard itself.
    int32_t reconfigure(const std::string& id, AppletList* list)
    {
        return reconfigureBoard(board, &control->handle, id.c_str(), nullptr, testTraceContext(), list);
    }

    // Asks the device that the handle holds at the time of the call, not one remembered from the
    // setup.
    std::string runningDesign() const
    {
        const char* uuid = QHalGetBoardInfoString(control->handle.device, QHAL_INFO_APPLET_UUID);
        return uuid ? uuid : "";
    }

    std::unique_ptr<ZuControl> control;
};

TEST_F(ReconfigurationTest, SwitchesToThePartitionThatHoldsTheDesign)
{
    ListedApplets list = boardList();
    // Braces and letter case do not matter in the comparison.
    EXPECT_EQ(reconfigure("BBBBBBBB-0000-4000-8000-000000000002", &list), 0);
    EXPECT_EQ(runningDesign(), designB);
    EXPECT_EQ(quonSimCallCount("QHalReconfigureFpga"), 1u);
    EXPECT_EQ(list.opened, 1);
    // A list that was opened must be closed again, once for each opening.
    EXPECT_EQ(list.closed, 1);
}

TEST_F(ReconfigurationTest, RunningDesignIsANoOp)
{
    ListedApplets list = boardList();
    RecordCapture capture;
    EXPECT_EQ(reconfigure(designA, &list), 0);
    // Success without a hardware call: the partition that runs already is not loaded again.
    EXPECT_EQ(quonSimCallCount("QHalReconfigureFpga"), 0u);
    EXPECT_TRUE(capture.has(2, "|Board reconfigured with applet DesignA"));
}

TEST_F(ReconfigurationTest, DesignsThatAreNotFlashed)
{
    struct Case {
        const char* what;
        std::string id;
        bool listAvailable;
    };
    for (const Case& c : {Case{"not in the list", "dddddddd-0000-4000-8000-000000000004", true},
                          Case{"listed without a partition", "cccccccc-0000-4000-8000-000000000003", true},
                          Case{"no list", designB, false}}) {
        ListedApplets list = boardList();
        ListedApplets unavailable({}, false);
        RecordCapture capture;
        // The three causes give the same code, and the record names the id as the caller wrote it.
        EXPECT_EQ(reconfigure(c.id, c.listAvailable ? &list : &unavailable), ZU_ERR_APPLET_NOT_FLASHED) << c.what;
        EXPECT_TRUE(capture.has(5, "|Failed to reconfigure board: Applet with ID " + c.id +
                                       " is not flashed on the board"))
            << c.what;
    }
    // A null list is answered like one that cannot be opened.
    EXPECT_EQ(reconfigureBoard(board, &control->handle, designB.c_str(), nullptr, testTraceContext(), nullptr),
              ZU_ERR_APPLET_NOT_FLASHED);
    // Counts over the whole test: none of the four calls got as far as touching the board.
    EXPECT_EQ(quonSimCallCount("QHalReconfigureFpga"), 0u);
}

TEST_F(ReconfigurationTest, BoardOutsideTheReconfigurableFamilies)
{
    // A separate grabber object, because the fixture's own is open on the reconfigurable board 1.
    auto other = std::make_unique<ZuControl>();
    other->handle.device = QHalInitDevice(0);  // type 2915
    ListedApplets list = boardList();
    RecordCapture capture;
    EXPECT_EQ(reconfigureBoard(0, &other->handle, designB.c_str(), nullptr, testTraceContext(), &list),
              ZU_ERR_NOT_IMPLEMENTED);
    EXPECT_TRUE(capture.has(5, ",error=-2130|Failed to reconfigure board: Board is not supported by this API"));
    // The board family is checked before the list, so a board that is refused costs no discovery.
    EXPECT_EQ(list.opened, 0);
}

TEST_F(ReconfigurationTest, FailingReconfigurations)
{
    // QHalReconfigureFpga fails with firstCode for the first failingCalls calls and works after
    // that. expected is the final answer, and reconfigureCalls tells whether there was a retry.
    struct Case {
        const char* what;
        int32_t firstCode;
        uint32_t failingCalls;
        int32_t expected;
        uint64_t reconfigureCalls;
    };
    // Only a wrong partition is tried again, and only once. With one failure the second call
    // succeeds, giving 0 after 2 calls; with two failures the second code is returned. The codes
    // for protected and in use pass through after 1 call, while -7 is turned into the power-cycle
    // code.
    for (const Case& c : {Case{"wrong partition once, then fine", QHAL_ERR_WRONG_PARTITION, 1, 0, 2},
                          Case{"wrong partition twice", QHAL_ERR_WRONG_PARTITION, 2, QHAL_ERR_WRONG_PARTITION, 2},
                          Case{"protected", ZU_ERR_RECONFIGURATION_PROTECTED, 1, ZU_ERR_RECONFIGURATION_PROTECTED, 1},
                          Case{"in use", -28, 1, -28, 1},
                          Case{"unlisted code, board reopens", -7, 1, ZU_ERR_RECONFIGURATION_NEEDS_POWERCYCLE, 1}}) {
        // The first case leaves the board on design B, and asking for B again would be a no-op.
        // The reset brings design A back, so each case has a real switch to make.
        quonSimResetBoard(board);
        quonSimClearCallLog();
        ASSERT_EQ(quonSimInjectFailure("QHalReconfigureFpga", c.firstCode, c.failingCalls, board), 0);
        ListedApplets list = boardList();
        RecordCapture capture;
        EXPECT_EQ(reconfigure(designB, &list), c.expected) << c.what;
        EXPECT_EQ(quonSimCallCount("QHalReconfigureFpga"), c.reconfigureCalls) << c.what;
        // The record carries the text of the final code, not of the injected one; the two differ
        // for -7.
        if (c.expected != 0) {
            EXPECT_TRUE(capture.has(5, std::string("|Failed to reconfigure board: ") + describeError(c.expected)))
                << c.what;
        }
        if (c.firstCode == QHAL_ERR_WRONG_PARTITION) {
            EXPECT_TRUE(capture.has(2, "|Reconfiguration resulted in loading the wrong partition; retrying..."));
        }
        // Drops failures that a case left unused before the next one injects its own.
        quonSimClearFailures();
    }
}

TEST_F(ReconfigurationTest, BoardThatDoesNotReopenNeedsARestart)
{
    ASSERT_EQ(quonSimInjectFailure("QHalReconfigureFpga", -7, 1, board), 0);
    // Injected after the setup has opened the board, so the one failing call is the reopening.
    // Compared with the -7 case above, where the board reopens, this turns the power-cycle answer
    // into the restart answer.
    ASSERT_EQ(quonSimInjectFailure("QHalInitDevice", -3000, 1, board), 0);
    ListedApplets list = boardList();
    EXPECT_EQ(reconfigure(designB, &list), ZU_ERR_RECONFIGURATION_NEEDS_RESTART);
}

TEST_F(ReconfigurationTest, GenericServiceGivesTheBoardUpOnlyForARealSwitch)
{
    ServiceBoardGuard guard(board);
    ListedApplets list = boardList();
    // Both calls share one guard, so the no-op must come first: it has to leave released false
    // before the real switch sets it.
    EXPECT_EQ(reconfigureBoard(board, &control->handle, designA.c_str(), &guard, testTraceContext(), &list), 0);
    EXPECT_FALSE(guard.released) << "nothing to switch, nothing taken from the service";
    EXPECT_EQ(reconfigureBoard(board, &control->handle, designB.c_str(), &guard, testTraceContext(), &list), 0);
    EXPECT_TRUE(guard.released);
}

}  // namespace
