// The runtime's camera-signal shortcuts on Zarnex_A1 and simulated board 0:
// the software trigger reaches the applet's trigger system (one design pulse
// and one frame per pulse, the pulse count within the queue's limit), the
// applet's refusals come back with their codes and failure records, and
// exsync and strobe, which this applet does not have, change nothing.
#include "ChildProcess.h"
#include "LogRecords.h"
#include "TriggerTestSupport.h"

#include <tavrik5_errors.h>

#include <functional>

using namespace zarnex::testing;

namespace {

const std::string softwareTrigger = "TriggerCam0_TriggerMode_SoftwareTrigger_Mode";

class SignalShortcuts : public TriggeredAcquisition {
protected:
    static DesignWrites pulses(int n) { return DesignWrites(size_t(n), DesignWrite{softwareTrigger, 2}); }
};

TEST_F(SignalShortcuts, SoftwareTriggerSendsOnePulsePerFrame)
{
    ASSERT_EQ(g.setDouble(ZU_TRIGGER_FRAMESPERSECOND, 1000.0), 0);
    g.enter(SOFTWARE, ACTIVE);
    start();
    expectNoMoreThan(0);
    g.clearWrites();
    ASSERT_EQ(Zu_sendSoftwareTrigger(g.get(), 0), 0) << Zu_getLastErrorDescription(g.get());
    EXPECT_EQ(g.writes(), pulses(1));
    ASSERT_EQ(waitFor(1), 1);
    EXPECT_EQ(Zu_getLastErrorNumber(g.get()), 0);
    ASSERT_TRUE(waitUntilIdle());
    g.clearWrites();
    ASSERT_EQ(Zu_sendSoftwareTriggerEx(g.get(), 0, 1), 0) << Zu_getLastErrorDescription(g.get());
    EXPECT_EQ(g.writes(), pulses(1)) << "the counted form writes the same";
    ASSERT_EQ(waitFor(2), 2);
    expectNoMoreThan(2);
    EXPECT_EQ(g.read(ZU_SENDSOFTWARETRIGGER), 1);
    EXPECT_EQ(g.read(ZU_TRIGGEROUT_STATS_PULSECOUNT), 2);
}

TEST_F(SignalShortcuts, CountedTriggerFillsTheQueueUpToItsLimit)
{
    g.enter(SOFTWARE, SYNC_STOP);
    ASSERT_EQ(g.setDouble(ZU_TRIGGER_FRAMESPERSECOND, 200.0), 0);
    start();
    // Without the queue only single pulses go.
    ASSERT_EQ(g.set(ZU_TRIGGERSTATE, ACTIVE), 0);
    g.clearWrites();
    EXPECT_EQ(Zu_sendSoftwareTriggerEx(g.get(), 0, 2), ZU_ERR_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(Zu_getLastErrorNumber(g.get()), ZU_ERR_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(g.writes(), DesignWrites{});
    expectNoMoreThan(0);

    ASSERT_EQ(g.set(ZU_TRIGGERQUEUE_MODE, 1), 0);
    g.clearWrites();
    ASSERT_EQ(Zu_sendSoftwareTriggerEx(g.get(), 0, 5), 0) << Zu_getLastErrorDescription(g.get());
    EXPECT_EQ(g.writes(), pulses(5));
    EXPECT_EQ(g.read(ZU_SENDSOFTWARETRIGGER), 5);
    ASSERT_EQ(waitFor(5), 5);
    expectNoMoreThan(5);

    // Counts outside 1 to 2040 (a negative count is a huge one) send nothing.
    g.clearWrites();
    for (const int32_t count : {0, -1, 2041}) {
        EXPECT_EQ(Zu_sendSoftwareTriggerEx(g.get(), 0, count), ZU_ERR_VALUE_OUT_OF_RANGE) << count;
        EXPECT_EQ(g.read(ZU_SENDSOFTWARETRIGGER), 5) << count;
    }
    EXPECT_EQ(g.writes(), DesignWrites{});
    expectNoMoreThan(5);
}

// What the applet refuses, through each shortcut: the applet's code as the
// result and the last error, one failure record of the shortcut (the counted
// trigger has none of its own), and no design write.
TEST_F(SignalShortcuts, RefusalsComeBackWithTheirCodesAndRecords)
{
    struct Case {
        const char* what;
        std::function<void()> before;
        std::function<int32_t()> call;
        int32_t code;
        const char* record;        // the runtime's failure record
        const char* appletRecord;  // the applet's refusal, when it logs one
    };
    Zu_Struct_s* fg = g.get();
    const Case cases[] = {
        {"trigger in Generator mode", [&] { g.enter(GENERATOR, ACTIVE); },
         [&] { return Zu_sendSoftwareTrigger(fg, 0); },
         ZU_ERR_WRONG_TRIGGER_MODE, "Failed to send trigger signal to the camera: Wrong trigger mode", nullptr},
        {"trigger in External mode", [&] { g.enter(EXTERNAL, ACTIVE); }, [&] { return Zu_sendSoftwareTrigger(fg, 0); },
         ZU_ERR_WRONG_TRIGGER_MODE, "Failed to send trigger signal to the camera: Wrong trigger mode", nullptr},
        {"trigger while stopped", [&] { g.enter(SOFTWARE, SYNC_STOP); }, [&] { return Zu_sendSoftwareTrigger(fg, 0); },
         ZU_ERR_WRONG_TRIGGER_STATE, "Failed to send trigger signal to the camera: Wrong trigger state", nullptr},
        {"trigger on a DMA index the applet has not", [&] { g.enter(SOFTWARE, ACTIVE); },
         [&] { return Zu_sendSoftwareTrigger(fg, 1); }, ZU_ERR_INVALID_PARAMETER,
         "Failed to send trigger signal to the camera: Invalid parameter", nullptr},
        {"counted trigger while stopped", [&] { g.enter(SOFTWARE, ASYNC_STOP); },
         [&] { return Zu_sendSoftwareTriggerEx(fg, 0, 1); }, ZU_ERR_WRONG_TRIGGER_STATE,
         "Failed to set parameter: Wrong trigger state", nullptr},
        {"trigger within the period of the one before, queue off",
         [&] {
             g.enter(SOFTWARE, SYNC_STOP);
             ASSERT_EQ(g.setDouble(ZU_TRIGGER_FRAMESPERSECOND, 0.1), 0);
             ASSERT_EQ(g.set(ZU_TRIGGERSTATE, ACTIVE), 0);
             ASSERT_EQ(Zu_sendSoftwareTrigger(fg, 0), 0);
         },
         [&] { return Zu_sendSoftwareTrigger(fg, 0); }, ZU_ERR_SOFTWARE_TRIGGER_BUSY,
         "Failed to send trigger signal to the camera: Software trigger is busy", nullptr},
        {"exsync", [&] { g.enter(SOFTWARE, ACTIVE); }, [&] { return Zu_setExsync(fg, 1, 0); }, ZU_ERR_INVALID_PARAMETER,
         "Failed to set Exsync camera signal: Invalid parameter",
         "trying to set unknown SDK parameter '8300' on process 0!"},
        {"strobe", [&] { g.enter(SOFTWARE, ACTIVE); }, [&] { return Zu_setFlash(fg, 3, 0); }, ZU_ERR_INVALID_PARAMETER,
         "Failed to set strobe camera signal: Invalid parameter",
         "trying to set unknown SDK parameter '8600' on process 0!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        g.clearWrites();
        LogRecords records;
        EXPECT_EQ(c.call(), c.code);
        EXPECT_EQ(Zu_getLastErrorNumber(fg), c.code);
        EXPECT_EQ(records.failures(), std::vector<std::string>{c.record});
        const std::vector<std::string> applet = records.applet();
        if (c.appletRecord)
            EXPECT_EQ(applet, std::vector<std::string>{c.appletRecord});
        else
            EXPECT_EQ(applet, std::vector<std::string>{});
        EXPECT_EQ(g.writes(), DesignWrites{});
    }
}

// A process sharing board 0 as a slave: its shortcuts go to the master's
// applet. Exit code 0, or the step that failed.
QUON_TEST_CHILD(slaveSignals)
{
    constexpr uint32_t slaveClient = 0x3;
    Zu_Struct_s* fg = Zu_InitEx("Zarnex_A1", 0, slaveClient);
    if (!fg)
        return 1;
    int code = 0;
    if (Zu_sendSoftwareTrigger(fg, 0) != 0)
        code = 2;
    else if (Zu_sendSoftwareTriggerEx(fg, 0, 2) != ZU_ERR_VALUE_OUT_OF_RANGE)
        code = 3;
    else if (Zu_setExsync(fg, 1, 0) != ZU_ERR_INVALID_PARAMETER || Zu_getLastErrorNumber(fg) != ZU_ERR_INVALID_PARAMETER)
        code = 4;
    Zu_FreeGrabber(fg);
    return code;
}

TEST(SignalShortcutsOfASlave, ReachTheMastersTriggerSystem)
{
    TriggerGrabber master;
    ASSERT_NE(master.get(), nullptr);
    master.enter(SOFTWARE, ACTIVE);
    master.clearWrites();
    EXPECT_EQ(quon::testing::waitChild(quon::testing::spawnChild("slaveSignals")), 0);
    EXPECT_EQ(master.writes(), (DesignWrites{{softwareTrigger, 2}}));
}

}  // namespace
