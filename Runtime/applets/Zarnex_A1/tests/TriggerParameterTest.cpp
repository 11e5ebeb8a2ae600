// The trigger parameters through the runtime's exports on simulated board 0:
// the design writes of every change of trigger mode and state with the access
// modes that follow, the timing checks of the pulse-form generators, and the
// value checks and conversions of the other trigger parameters.
#include "TriggerTestSupport.h"

#include <tavrik5_errors.h>

#include <cmath>
#include <initializer_list>
#include <limits>

using namespace zarnex::testing;

namespace {

// The generator period the applet writes for the frame rate it holds (8 Hz
// turned into a period and back, as the transitions write it again).
uint32_t minimumPeriod(double fps)
{
    // The rate makes the same round trip through a period as it does in the applet. The result
    // below is truncated, so rounding in the last bit could move it by one tick, and simplifying
    // this to fps could break the exact comparison with the logged write.
    const double again = 1.0 / ((1.0 / (fps * 3.2 * 1e-9)) * 3.2 * 1e-9);
    // The period in ticks of 3.2 ns, less 9. For 8 Hz that is 1 / (8 * 3.2e-9), about 39062500
    // ticks, so about 39062491 is written.
    return static_cast<uint32_t>(static_cast<uint64_t>(1.0 / (again * 3.2 * 1e-9)) - 9);
}

// Joins two write sequences in order. The left one is taken by value, so the shared constants
// below stay unchanged when a row extends them. A bare braced list cannot be an operand, hence the
// DesignWrites{...} around the literals in the sums.
DesignWrites operator+(DesignWrites a, const DesignWrites& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Short names for the paths as writes() returns them, with "Device1_Process1_Trigger_" cut off. A
// constant that kept the prefix would match no logged write. The sequences below copy these
// strings during static initialization, so they have to stay defined after them.
const std::string PFC = "TriggerCam0_PulseFormGenerators_Clear_Mode";
const std::string SEL = "TriggerCam0_TriggerMode_SelectExternal_Select";
const std::string EN = "TriggerCam0_PulseFormGenerators_Enable_Select";
const std::string RM = "Monitoring_CheckForMissingFrame_Cam0_ResetMissing_Mode";
const std::string CQP = "TriggerCam0_Generators_ClearQueuePulse_Mode";
const std::string EQ = "TriggerCam0_Generators_EnableQueue_Select";
const std::string DSC = "TriggerCam0_Downscale_Clear_Mode";
const std::string GDC = "TriggerCam0_Generators_ClearDownscale_Mode";
const std::string MP = "TriggerCam0_Generators_Generator_MinimumPeriod_Number";

// A double because DesignWrite holds its value as one; a 32-bit period fits in it exactly.
const double mp = minimumPeriod(8.0);
// The restart shared by the start sequences: CQP is held at 1 while the queue switch, the period
// and the enable are written, and goes back to 0 last. The queued form differs just in EQ.
const DesignWrites restartGenerator = {{CQP, 1}, {EQ, 0}, {MP, mp}, {EN, 1}, {CQP, 0}};
const DesignWrites restartQueued = {{CQP, 1}, {EQ, 1}, {MP, mp}, {EN, 1}, {CQP, 0}};
// The start of the External and Software modes from a synchronous stop, and the switch into them
// while active. The rows for External append SEL = 1, so the input is selected after the clears
// and the restart are through.
const DesignWrites queuedStart =
    DesignWrites{{PFC, 1}, {DSC, 2}} + restartQueued + DesignWrites{{GDC, 2}, {RM, 2}, {PFC, 2}, {PFC, 0}};
// Here the clears come before the restart, the reverse of the queued start, so the generator's CQP
// = 0 is the last write of the sequence.
const DesignWrites generatorStart = DesignWrites{{PFC, 1}, {RM, 2}, {PFC, 2}, {PFC, 0}} + restartGenerator;

// Opens the libraries once for the whole suite. Each test creates its own TriggerGrabber, so a
// test that does not call enter() relies on the values of a new grabber.
class TriggerParameters : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Zu_InitLibraries(nullptr), 0); }
    static void TearDownTestSuite() { Zu_FreeLibraries(); }
};

// Runs a table of single changes. Each row brings the grabber to a starting point, empties the
// write log, makes one change and compares the log with the expected sequence, where order, number
// and values of the writes all count.
TEST_F(TriggerParameters, TransitionsWriteTheirSequenceAndSetTheAccessModes)
{
    struct Row {
        int32_t mode, state;  // where the row starts
        int32_t id, value;    // the change
        DesignWrites expected;
    };
    // The stop a start comes from shows in its writes. An asynchronous stop has already written
    // PFC = 1, so the start after it leaves that write out; a start of a queued mode from a
    // synchronous stop has it in front. In Generator mode the start from a synchronous stop also
    // goes without the final PFC = 0.
    const Row rows[] = {
        // Mode changes while active.
        {GENERATOR, ACTIVE, ZU_AREATRIGGERMODE, EXTERNAL, queuedStart + DesignWrites{{SEL, 1}}},
        {GENERATOR, ACTIVE, ZU_AREATRIGGERMODE, SOFTWARE, queuedStart},
        {EXTERNAL, ACTIVE, ZU_AREATRIGGERMODE, GENERATOR, DesignWrites{{SEL, 0}} + generatorStart},
        {EXTERNAL, ACTIVE, ZU_AREATRIGGERMODE, SOFTWARE, DesignWrites{{SEL, 0}} + queuedStart},
        {SOFTWARE, ACTIVE, ZU_AREATRIGGERMODE, GENERATOR, generatorStart},
        {SOFTWARE, ACTIVE, ZU_AREATRIGGERMODE, EXTERNAL, queuedStart + DesignWrites{{SEL, 1}}},
        // Mode changes while stopped: only the way into Generator stops the queue pulses.
        {EXTERNAL, SYNC_STOP, ZU_AREATRIGGERMODE, GENERATOR, {{CQP, 1}}},
        {SOFTWARE, ASYNC_STOP, ZU_AREATRIGGERMODE, GENERATOR, {{CQP, 1}}},
        {GENERATOR, SYNC_STOP, ZU_AREATRIGGERMODE, EXTERNAL, {}},
        {GENERATOR, ASYNC_STOP, ZU_AREATRIGGERMODE, SOFTWARE, {}},
        {EXTERNAL, SYNC_STOP, ZU_AREATRIGGERMODE, SOFTWARE, {}},
        // State changes in Generator mode.
        {GENERATOR, ACTIVE, ZU_TRIGGERSTATE, ASYNC_STOP, {{PFC, 1}, {CQP, 1}}},
        {GENERATOR, ACTIVE, ZU_TRIGGERSTATE, SYNC_STOP, {{CQP, 1}}},
        {GENERATOR, ASYNC_STOP, ZU_TRIGGERSTATE, ACTIVE, DesignWrites{{RM, 2}, {PFC, 2}, {PFC, 0}} + restartGenerator},
        {GENERATOR, SYNC_STOP, ZU_TRIGGERSTATE, ACTIVE, DesignWrites{{RM, 2}, {PFC, 2}} + restartGenerator},
        {GENERATOR, SYNC_STOP, ZU_TRIGGERSTATE, ASYNC_STOP, {{PFC, 1}}},
        // In External mode.
        {EXTERNAL, ACTIVE, ZU_TRIGGERSTATE, ASYNC_STOP, {{PFC, 1}, {SEL, 0}}},
        {EXTERNAL, ACTIVE, ZU_TRIGGERSTATE, SYNC_STOP, {{SEL, 0}}},
        {EXTERNAL, ASYNC_STOP, ZU_TRIGGERSTATE, ACTIVE,
         DesignWrites{{DSC, 2}} + restartQueued + DesignWrites{{GDC, 2}, {RM, 2}, {PFC, 2}, {PFC, 0}, {SEL, 1}}},
        {EXTERNAL, SYNC_STOP, ZU_TRIGGERSTATE, ACTIVE, queuedStart + DesignWrites{{SEL, 1}}},
        {EXTERNAL, SYNC_STOP, ZU_TRIGGERSTATE, ASYNC_STOP, {{PFC, 1}}},
        // In Software mode.
        {SOFTWARE, ACTIVE, ZU_TRIGGERSTATE, ASYNC_STOP, {{PFC, 1}}},
        {SOFTWARE, ACTIVE, ZU_TRIGGERSTATE, SYNC_STOP, {}},
        {SOFTWARE, ASYNC_STOP, ZU_TRIGGERSTATE, ACTIVE,
         DesignWrites{{DSC, 2}} + restartQueued + DesignWrites{{GDC, 2}, {RM, 2}, {PFC, 2}, {PFC, 0}}},
        {SOFTWARE, SYNC_STOP, ZU_TRIGGERSTATE, ACTIVE, queuedStart},
        {SOFTWARE, SYNC_STOP, ZU_TRIGGERSTATE, ASYNC_STOP, {{PFC, 1}}},
        // From an asynchronous to a synchronous stop, and to the current value: nothing.
        {GENERATOR, ASYNC_STOP, ZU_TRIGGERSTATE, SYNC_STOP, {}},
        {EXTERNAL, ASYNC_STOP, ZU_TRIGGERSTATE, SYNC_STOP, {}},
        {SOFTWARE, ASYNC_STOP, ZU_TRIGGERSTATE, SYNC_STOP, {}},
        {EXTERNAL, ACTIVE, ZU_AREATRIGGERMODE, EXTERNAL, {}},
        {SOFTWARE, ACTIVE, ZU_TRIGGERSTATE, ACTIVE, {}},
    };
    // One grabber serves all rows. That works because enter() first goes to SYNC_STOP and then
    // sets mode and state, so a row does not depend on where the one before it ended.
    TriggerGrabber g;
    ASSERT_NE(g.get(), nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "mode " << row.mode << " state " << row.state << ": " << row.id << " = "
                                          << row.value);
        g.enter(row.mode, row.state);
        // Drops the writes enter() caused, which would otherwise stand in front of those of the
        // change.
        g.clearWrites();
        ASSERT_EQ(g.set(row.id, row.value), 0);
        EXPECT_EQ(g.writes(), row.expected);
        // A mode row ends in its new value; a state row keeps the mode it started in.
        const int32_t mode = row.id == ZU_AREATRIGGERMODE ? row.value : row.mode;
        EXPECT_EQ(g.read(ZU_AREATRIGGERMODE), mode);
        // The software trigger is read only exactly while the mode is External.
        EXPECT_EQ(g.access(ZU_SENDSOFTWARETRIGGER), mode == EXTERNAL ? 1 : 7);
        // The element type is spelled out because the list mixes enumerators with a sum, which is
        // an int, and the loop could not deduce one type from both. The ids of a pulse-form
        // generator lie 4 apart from the next one's, so + 12 is the width of generator 3.
        for (const int32_t id : std::initializer_list<int32_t>{ZU_AREATRIGGERMODE, ZU_TRIGGER_FRAMESPERSECOND,
                                                               ZU_TRIGGER_PULSEFORMGEN0_WIDTH + 12,
                                                               ZU_TRIGGERCAMERA_OUT_SELECT,
                                                               ZU_MISSING_CAMERA_FRAME_RESPONSE_CLEAR})
            EXPECT_EQ(g.access(id), 7) << id;
    }
}

// Makes the period check fail in the middle of use and shows that a refused transition leaves
// mode, state and design as they were, while a stop, which writes no period, still goes through.
TEST_F(TriggerParameters, TransitionThatCannotWriteItsRateChangesNothing)
{
    TriggerGrabber g;
    ASSERT_NE(g.get(), nullptr);
    g.enter(EXTERNAL, ACTIVE);
    // A delay put into the design behind the applet's back no longer fits
    // the period of 8 Hz, so writing the generator's period again fails.
    g.setDesign("TriggerCam0_PulseFormGenerators_PulseFormGenerator1_Delay_Delay_Width", 50000000000ull);
    // 50000000000 ticks of 3.2 ns are 160 s, against a period of 125 ms. The log starts empty
    // here, so the comparison below covers the two refused changes and the stop between them.
    g.clearWrites();
    // This transition would begin with SEL = 0 and write the period later. The log below holds one
    // SEL = 0, which belongs to the stop, so the check has to come before the first write of the
    // sequence.
    EXPECT_EQ(g.set(ZU_AREATRIGGERMODE, GENERATOR), ZU_ERR_VALUE_TOO_HIGH);
    EXPECT_EQ(g.set(ZU_TRIGGERSTATE, SYNC_STOP), 0);
    EXPECT_EQ(g.set(ZU_TRIGGERSTATE, ACTIVE), ZU_ERR_VALUE_TOO_HIGH);
    EXPECT_EQ(g.writes(), (DesignWrites{{SEL, 0}}));  // only the stop
    EXPECT_EQ(g.read(ZU_AREATRIGGERMODE), EXTERNAL);
    // The refused start leaves the stop in force, not the ACTIVE state from before it.
    EXPECT_EQ(g.read(ZU_TRIGGERSTATE), SYNC_STOP);
    EXPECT_EQ(g.access(ZU_SENDSOFTWARETRIGGER), 1);
}

// Follows a queue setting made in a mode that does not use the queue: it is held back, written
// once with the change to a queued mode, and not repeated on later changes.
TEST_F(TriggerParameters, QueueSetInGeneratorModeReachesTheDesignWithTheQueuedMode)
{
    TriggerGrabber g;
    ASSERT_NE(g.get(), nullptr);
    g.enter(GENERATOR, ACTIVE);
    g.clearWrites();
    ASSERT_EQ(g.set(ZU_TRIGGERQUEUE_MODE, 1), 0);
    // No write yet, but the largest number of pulses per call follows the setting at once, so the
    // parameter's range and the design can differ for a while.
    EXPECT_EQ(g.writes(), DesignWrites{});
    EXPECT_EQ(g.maximum(ZU_SENDSOFTWARETRIGGER), 2040);
    ASSERT_EQ(g.set(ZU_AREATRIGGERMODE, SOFTWARE), 0);
    // The held-back setting comes after the complete start sequence and brings the period with it,
    // so MP is logged twice with the same value.
    const DesignWrites queueOn = {{MP, mp},
                                  {"TriggerCam0_Generators_Queue_QueueFullValue_Number", 2040},
                                  {"TriggerCam0_Generators_Queue_QueueEnabled_Select", 1}};
    EXPECT_EQ(g.writes(), queuedStart + queueOn);
    // Set in a queued mode, the setting goes to the design at once.
    g.clearWrites();
    // Switching the queue off writes a period of 10 instead of the one for the frame rate, and a
    // full value of 1.
    ASSERT_EQ(g.set(ZU_TRIGGERQUEUE_MODE, 0), 0);
    EXPECT_EQ(g.writes(), (DesignWrites{{MP, 10},
                                        {"TriggerCam0_Generators_Queue_QueueFullValue_Number", 1},
                                        {"TriggerCam0_Generators_Queue_QueueEnabled_Select", 0}}));
    EXPECT_EQ(g.maximum(ZU_SENDSOFTWARETRIGGER), 1);
    // Back to Generator and again to Software: nothing left over to write.
    ASSERT_EQ(g.set(ZU_AREATRIGGERMODE, GENERATOR), 0);
    // Cleared after the way into Generator, so that the comparison sees the change to Software
    // alone. A setting still held back would show up behind queuedStart.
    g.clearWrites();
    ASSERT_EQ(g.set(ZU_AREATRIGGERMODE, SOFTWARE), 0);
    EXPECT_EQ(g.writes(), queuedStart);
}

// A pulse form fits when its delay and its width, each divided by the generator's downscale, are
// shorter than the frame period; equal is already too long. The test approaches this limit from
// the rate, the delay, the width and the downscale, and checks that a refused value changes
// neither the parameter nor the design.
TEST_F(TriggerParameters, TimingChecksKeepTheOldSettings)
{
    TriggerGrabber g;
    ASSERT_NE(g.get(), nullptr);
    // Reads the delay in ticks straight from the design, so a refused call that had written it
    // would be noticed even if the parameter still read the old value.
    const auto delay = [&](int n) { return g.design("TriggerCam0_PulseFormGenerators_PulseFormGenerator" + std::to_string(n) + "_Delay_Delay_Width"); };
    // Width 4 us at downscale 1: 200 kHz (5 us) fits, 250 kHz (exactly 4 us) does not.
    ASSERT_EQ(g.setDouble(ZU_TRIGGER_FRAMESPERSECOND, 200000.0), 0);
    // Kept to show that the refused rate does not reach the design either.
    const uint64_t period = g.design(MP);
    EXPECT_EQ(g.setDouble(ZU_TRIGGER_FRAMESPERSECOND, 250000.0), ZU_ERR_VALUE_TOO_HIGH);
    EXPECT_NEAR(g.readDouble(ZU_TRIGGER_FRAMESPERSECOND), 200000.0, 1e-6);
    EXPECT_EQ(g.design(MP), period);
    // At downscale 2 the same rate fits (4 us / 2).
    for (int n = 0; n < 4; ++n)
        ASSERT_EQ(g.set(ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE + 4 * n, 2), 0) << n;
    // 4 us / 2 = 2 us is now below the 4 us period that was refused before.
    EXPECT_EQ(g.setDouble(ZU_TRIGGER_FRAMESPERSECOND, 250000.0), 0);

    // 1 kHz: a period of 1000 us.
    ASSERT_EQ(g.setDouble(ZU_TRIGGER_FRAMESPERSECOND, 1000.0), 0);
    struct Row {
        const char* what;
        int32_t id;
        double value;
        int32_t code;
    };
    // The order matters, because accepted rows stay in force for later ones. A delay of 1990 us at
    // downscale 2 counts as 995 us and fits the 1000 us period; the later 1010 Hz has a period of
    // about 990 us and is refused because of it. Values outside a parameter's own range give
    // ZU_ERR_VALUE_OUT_OF_RANGE, values that clash with the timing ZU_ERR_VALUE_TOO_HIGH.
    const Row rows[] = {
        {"delay / 2 = the period", ZU_TRIGGER_PULSEFORMGEN0_DELAY + 4, 2000.0, ZU_ERR_VALUE_TOO_HIGH},
        {"width / 2 beyond the period", ZU_TRIGGER_PULSEFORMGEN0_WIDTH + 8, 2500.0, ZU_ERR_VALUE_TOO_HIGH},
        {"delay / 2 inside", ZU_TRIGGER_PULSEFORMGEN0_DELAY + 4, 1990.0, 0},
        {"width / 2 inside", ZU_TRIGGER_PULSEFORMGEN0_WIDTH + 8, 1990.0, 0},
        {"negative delay", ZU_TRIGGER_PULSEFORMGEN0_DELAY, -1.0, ZU_ERR_VALUE_OUT_OF_RANGE},
        {"delay not a number", ZU_TRIGGER_PULSEFORMGEN0_DELAY, std::nan(""), ZU_ERR_VALUE_OUT_OF_RANGE},
        {"width not a number", ZU_TRIGGER_PULSEFORMGEN0_WIDTH, std::nan(""), ZU_ERR_VALUE_OUT_OF_RANGE},
        {"infinite width", ZU_TRIGGER_PULSEFORMGEN0_WIDTH, std::numeric_limits<double>::infinity(),
         ZU_ERR_VALUE_OUT_OF_RANGE},
        {"width below 1 us", ZU_TRIGGER_PULSEFORMGEN0_WIDTH, 0.5, ZU_ERR_VALUE_OUT_OF_RANGE},
        {"rate not a number", ZU_TRIGGER_FRAMESPERSECOND, std::nan(""), ZU_ERR_VALUE_OUT_OF_RANGE},
        {"infinite rate", ZU_TRIGGER_FRAMESPERSECOND, std::numeric_limits<double>::infinity(),
         ZU_ERR_VALUE_OUT_OF_RANGE},
        {"rate above the range", ZU_TRIGGER_FRAMESPERSECOND, 31250000.0, ZU_ERR_VALUE_OUT_OF_RANGE},
        {"rate below the range", ZU_TRIGGER_FRAMESPERSECOND, 0.07, ZU_ERR_VALUE_OUT_OF_RANGE},
        {"rate too high for generator 1's delay", ZU_TRIGGER_FRAMESPERSECOND, 1010.0, ZU_ERR_VALUE_TOO_HIGH},
        {"debounce not a number", ZU_TRIGGERIN_DEBOUNCE, std::nan(""), ZU_ERR_VALUE_OUT_OF_RANGE},
        {"debounce just below one unit", ZU_TRIGGERIN_DEBOUNCE, 0.0096, ZU_ERR_VALUE_OUT_OF_RANGE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const double before = g.readDouble(row.id);
        // Generator 1's delay is watched in every refused row, whichever parameter the row sets.
        const uint64_t delay1 = delay(1);
        EXPECT_EQ(g.setDouble(row.id, row.value), row.code);
        if (row.code != 0) {
            EXPECT_EQ(g.readDouble(row.id), before);
            EXPECT_EQ(delay(1), delay1);
        }
    }
    // Lowering a downscale can push a generator out of the period (-2078).
    EXPECT_EQ(g.set(ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE + 4, 1), ZU_ERR_INVALID_TYPE);
    EXPECT_EQ(g.read(ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE + 4), 2);
    EXPECT_EQ(g.set(ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE + 4, 3), 0);
}

// Uses delays and widths whose tick counts exceed 4294967296, so a conversion cut to 32 bits would
// show in the design values and in the values read back.
TEST_F(TriggerParameters, DelaysAndWidthsKeepTheirTicksBeyondThirtyTwoBits)
{
    TriggerGrabber g;
    ASSERT_NE(g.get(), nullptr);
    // The rate and the downscale have to come first: at downscale 4 the delay counts as 8.5 s and
    // the width as 10 s, which fit this period but not the 125 ms of 8 Hz.
    ASSERT_EQ(g.setDouble(ZU_TRIGGER_FRAMESPERSECOND, 0.0728), 0);  // a period of 13.7 s
    ASSERT_EQ(g.set(ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE + 8, 4), 0);
    ASSERT_EQ(g.setDouble(ZU_TRIGGER_PULSEFORMGEN0_DELAY + 8, 34000000.0), 0);
    ASSERT_EQ(g.setDouble(ZU_TRIGGER_PULSEFORMGEN0_WIDTH + 8, 40000000.0), 0);
    // 34 s / 3.2 ns = 10625000000 ticks and 40 s / 3.2 ns = 12500000000. The design holds the
    // undivided times; the downscale matters for the period check.
    EXPECT_EQ(g.design("TriggerCam0_PulseFormGenerators_PulseFormGenerator2_Delay_Delay_Width"), 10625000000ull);
    EXPECT_EQ(g.design("TriggerCam0_PulseFormGenerators_PulseFormGenerator2_Width_Width"), 12500000000ull);
    EXPECT_DOUBLE_EQ(g.readDouble(ZU_TRIGGER_PULSEFORMGEN0_DELAY + 8), 34000000.0);
    EXPECT_DOUBLE_EQ(g.readDouble(ZU_TRIGGER_PULSEFORMGEN0_WIDTH + 8), 40000000.0);
    // The long pulse still counts against the period: downscale 2 no longer fits.
    EXPECT_EQ(g.set(ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE + 8, 2), ZU_ERR_INVALID_TYPE);
}

// Sets parameters one after another on a single grabber and checks the design value behind each.
// Later blocks build on earlier ones, such as the widths and downscales that make room for the
// high rates.
TEST_F(TriggerParameters, ValuesAndTheirDesignWrites)
{
    TriggerGrabber g;
    ASSERT_NE(g.get(), nullptr);
    // Delays in ticks of 3.2 ns, a delay of 0 written as 1 tick.
    ASSERT_EQ(g.setDouble(ZU_TRIGGER_PULSEFORMGEN0_DELAY, 0.0), 0);
    EXPECT_EQ(g.design("TriggerCam0_PulseFormGenerators_PulseFormGenerator0_Delay_Delay_Width"), 1u);
    EXPECT_DOUBLE_EQ(g.readDouble(ZU_TRIGGER_PULSEFORMGEN0_DELAY), 0.0032);
    ASSERT_EQ(g.setDouble(ZU_TRIGGER_PULSEFORMGEN0_DELAY, 1.0), 0);
    // 1 us is 312.5 ticks; 313 are written, and the parameter reads back what the design really
    // holds, 313 * 0.0032 = 1.0016 us.
    EXPECT_EQ(g.design("TriggerCam0_PulseFormGenerators_PulseFormGenerator0_Delay_Delay_Width"), 313u);
    EXPECT_DOUBLE_EQ(g.readDouble(ZU_TRIGGER_PULSEFORMGEN0_DELAY), 1.0016);
    // Debounce in units of 9.6 ns.
    ASSERT_EQ(g.setDouble(ZU_TRIGGERIN_DEBOUNCE, 0.009600000000000001), 0);
    EXPECT_EQ(g.design("TriggerInput_DebounceFront_Prescale_Period"), 1u);
    ASSERT_EQ(g.setDouble(ZU_TRIGGERIN_DEBOUNCE, 0.6048), 0);
    // 0.6048 us / 0.0096 us = 63 units.
    EXPECT_EQ(g.design("TriggerInput_DebounceFront_Prescale_Period"), 63u);
    // The highest rate gives the shortest period.
    ASSERT_EQ(g.setDouble(ZU_TRIGGER_PULSEFORMGEN0_WIDTH, 1.0), 0);
    // 7 is the highest downscale accepted, as 8 is refused further down. With widths of 1 us each
    // pulse then counts as about 143 ns, the least these tests reach.
    for (int n = 0; n < 4; ++n)
        ASSERT_EQ(g.set(ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE + 4 * n, 7), 0);
    for (int n = 1; n < 4; ++n)
        ASSERT_EQ(g.setDouble(ZU_TRIGGER_PULSEFORMGEN0_WIDTH + 4 * n, 1.0), 0);
    ASSERT_EQ(g.setDouble(ZU_TRIGGER_PULSEFORMGEN0_DELAY, 0.0), 0);
    // This rate is inside the parameter's range, but its period of 32 ns is shorter than 143 ns,
    // so the timing check refuses it. 6 MHz with about 167 ns passes.
    EXPECT_EQ(g.setDouble(ZU_TRIGGER_FRAMESPERSECOND, 31249999.999999996), ZU_ERR_VALUE_TOO_HIGH);  // 1 us / 7
    ASSERT_EQ(g.setDouble(ZU_TRIGGER_FRAMESPERSECOND, 6000000.0), 0);  // 52.08 ticks
    EXPECT_EQ(g.design(MP), 52u - 9u);

    // Input downscale and phase limit each other.
    EXPECT_EQ(g.set(ZU_TRIGGERIN_DOWNSCALE_PHASE, 3), ZU_ERR_VALUE_OUT_OF_RANGE);
    ASSERT_EQ(g.set(ZU_TRIGGERIN_DOWNSCALE, 4), 0);
    EXPECT_EQ(g.maximum(ZU_TRIGGERIN_DOWNSCALE_PHASE), 3);
    ASSERT_EQ(g.set(ZU_TRIGGERIN_DOWNSCALE_PHASE, 3), 0);
    // The phase counts from 0 and the design's selected pulse from 1, so phase 3 is written as 4.
    EXPECT_EQ(g.design("TriggerCam0_Downscale_Downscale_SelectedPulse"), 4u);
    // Phase 3 needs a downscale of at least 4. To lower the downscale, the phase has to be lowered
    // first.
    EXPECT_EQ(g.set(ZU_TRIGGERIN_DOWNSCALE, 3), ZU_ERR_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(g.read(ZU_TRIGGERIN_DOWNSCALE), 4);
    EXPECT_EQ(g.set(ZU_TRIGGER_PULSEFORMGEN0_DOWNSCALE + 8, 8), ZU_ERR_VALUE_OUT_OF_RANGE);

    // Output selections: the front outputs name camera port A's generators.
    ASSERT_EQ(g.set(ZU_TRIGGEROUT_SELECT_FRONT_GPO_0, 1), 0);
    // The front output takes 1 but reads back 51, while the camera output below keeps the same 1.
    // Code that compares the value read with the value set has to allow for this.
    EXPECT_EQ(g.read(ZU_TRIGGEROUT_SELECT_FRONT_GPO_0), 51);
    EXPECT_EQ(g.design("TriggerOutput_SelectFrontOutput_Select0_Select_Select_Value"), 1u);
    EXPECT_EQ(g.design("TriggerOutput_SelectFrontOutput_Select0_Polarity_Invert"), 0u);
    ASSERT_EQ(g.set(ZU_TRIGGERCAMERA_OUT_SELECT, 1), 0);
    EXPECT_EQ(g.read(ZU_TRIGGERCAMERA_OUT_SELECT), 1);
    ASSERT_EQ(g.set(ZU_TRIGGEROUT_SELECT_FRONT_GPO_1, 5), 0);
    // One selection value sets two design values, the source and the inversion: 5 gives source 20
    // inverted, whereas 1 above gave source 1 not inverted.
    EXPECT_EQ(g.design("TriggerOutput_SelectFrontOutput_Select1_Select_Select_Value"), 20u);
    EXPECT_EQ(g.design("TriggerOutput_SelectFrontOutput_Select1_Polarity_Invert"), 1u);
    EXPECT_EQ(g.set(ZU_TRIGGEROUT_SELECT_FRONT_GPO_1, 10), ZU_ERR_VALUE_OUT_OF_RANGE);
    ASSERT_EQ(g.set(ZU_TRIGGERCAMERA_OUT_SELECT, 41), 0);
    EXPECT_EQ(g.design("TriggerOutput_CameraControl0_SelectTrigger_Select_Select_Value"), 17u);
    EXPECT_EQ(g.design("TriggerOutput_CameraControl0_SelectTrigger_Polarity_Invert"), 1u);

    // The multiplier keeps the selected pulse at or below the downscale.
    g.clearWrites();
    ASSERT_EQ(g.set(ZU_TRIGGER_MULTIPLY_PULSES, 5), 0);
    ASSERT_EQ(g.set(ZU_TRIGGER_MULTIPLY_PULSES, 2), 0);
    const std::string seq = "TriggerCam0_Generators_Sequence_";
    // Going up to 5, the downscale is written first; going down to 2, the selected pulse is. The
    // other order would pass through pulse 5 of 2. Both changes end with a clear of the
    // generators' downscale.
    EXPECT_EQ(g.writes(), (DesignWrites{{seq + "Downscale", 5}, {seq + "SelectedPulse", 5}, {GDC, 2},
                                        {seq + "SelectedPulse", 2}, {seq + "Downscale", 2}, {GDC, 2}}));
    EXPECT_EQ(g.set(ZU_TRIGGER_MULTIPLY_PULSES, 65536), ZU_ERR_VALUE_OUT_OF_RANGE);

    // Clear actions take only ZU_APPLY; the min/max clear toggles its design value.
    for (int32_t id : {ZU_TRIGGER_EXCEEDED_PERIOD_LIMITS_CLEAR, ZU_TRIGGERIN_STATS_PULSECOUNT_CLEAR,
                       ZU_TRIGGERIN_STATS_MINMAXFREQUENCY_CLEAR, ZU_TRIGGEROUT_STATS_PULSECOUNT_CLEAR,
                       ZU_MISSING_CAMERA_FRAME_RESPONSE_CLEAR})
        EXPECT_EQ(g.set(id, 0), ZU_ERR_VALUE_OUT_OF_RANGE) << id;
    // Read beforehand because the test relies on the change of the value, not on a level: one
    // clear flips it, a second brings it back.
    const uint64_t toggle = g.design("TriggerCam0_InputStatistic_ClearMinMax_Value");
    ASSERT_EQ(g.set(ZU_TRIGGERIN_STATS_MINMAXFREQUENCY_CLEAR, 1), 0);
    EXPECT_EQ(g.design("TriggerCam0_InputStatistic_ClearMinMax_Value"), toggle ^ 1);
    ASSERT_EQ(g.set(ZU_TRIGGERIN_STATS_MINMAXFREQUENCY_CLEAR, 1), 0);
    EXPECT_EQ(g.design("TriggerCam0_InputStatistic_ClearMinMax_Value"), toggle);
    EXPECT_EQ(g.set(ZU_TRIGGERIN_SRC, 20), ZU_ERR_VALUE_OUT_OF_RANGE);
    ASSERT_EQ(g.set(ZU_TRIGGERIN_SRC, 19), 0);
    // Source 19 is written as 3, and 20 is already outside the range.
    EXPECT_EQ(g.design("TriggerCam0_InputSelect_Select_Value"), 3u);
}

// Walks through the conditions for a software pulse: a count within the range, Software mode and
// the ACTIVE state, each with its own error code. At the end it shows what an accepted call
// writes.
TEST_F(TriggerParameters, SoftwareTriggerNeedsItsModeStateAndQueue)
{
    TriggerGrabber g;
    ASSERT_NE(g.get(), nullptr);
    EXPECT_EQ(g.set(ZU_SENDSOFTWARETRIGGER, 2), ZU_ERR_VALUE_OUT_OF_RANGE);  // queue off: one at a time
    g.enter(EXTERNAL, ACTIVE);
    EXPECT_EQ(g.set(ZU_SENDSOFTWARETRIGGER, 1), ZU_ERR_WRONG_TRIGGER_MODE);
    g.enter(SOFTWARE, SYNC_STOP);
    EXPECT_EQ(g.set(ZU_SENDSOFTWARETRIGGER, 1), ZU_ERR_WRONG_TRIGGER_STATE);
    // The refused calls, among them the one with 2, leave the value at 1.
    EXPECT_EQ(g.read(ZU_SENDSOFTWARETRIGGER), 1);
    ASSERT_EQ(g.set(ZU_TRIGGERQUEUE_MODE, 1), 0);
    EXPECT_EQ(g.maximum(ZU_SENDSOFTWARETRIGGER), 2040);
    // The count is checked before the state: still stopped, 2041 gives the range error, where 1
    // gave the state error above.
    EXPECT_EQ(g.set(ZU_SENDSOFTWARETRIGGER, 2041), ZU_ERR_VALUE_OUT_OF_RANGE);
    ASSERT_EQ(g.set(ZU_TRIGGERSTATE, ACTIVE), 0);
    // Removes the writes of the start, so that just the pulses are compared.
    g.clearWrites();
    ASSERT_EQ(g.set(ZU_SENDSOFTWARETRIGGER, 3), 0);
    EXPECT_EQ(g.read(ZU_SENDSOFTWARETRIGGER), 3);
    const DesignWrite pulse{"TriggerCam0_TriggerMode_SoftwareTrigger_Mode", 2};
    // A call with 3 writes the same pulse value three times; no count goes to the design.
    EXPECT_EQ(g.writes(), (DesignWrites{pulse, pulse, pulse}));
}

}  // namespace
