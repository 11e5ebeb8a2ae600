// Frames of the simulated board under the trigger settings: no frame without
// a pulse in the triggered modes, one frame per software or input pulse, the
// queue filling, overflowing and draining, and the generator's rate measured
// with the frames' time stamps.
#include "TriggerTestSupport.h"

#include <quon_sim_control.h>
#include <tavrik5_errors.h>

#include <algorithm>
#include <vector>

using namespace zarnex::testing;

namespace {

TEST_F(TriggeredAcquisition, OneFramePerSoftwarePulse)
{
    g.enter(SOFTWARE, ACTIVE);
    start();
    expectNoMoreThan(0);
    for (int32_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(g.set(ZU_SENDSOFTWARETRIGGER, 1), 0) << n;
        ASSERT_EQ(waitFor(n), n);
        expectNoMoreThan(n);
        EXPECT_TRUE(waitUntilIdle()) << "busy past the generator's period";
    }
    EXPECT_EQ(g.read(ZU_TRIGGEROUT_STATS_PULSECOUNT), 3);
    // Stopped: pulses are refused and nothing comes.
    ASSERT_EQ(g.set(ZU_TRIGGERSTATE, ASYNC_STOP), 0);
    EXPECT_EQ(g.set(ZU_SENDSOFTWARETRIGGER, 1), ZU_ERR_WRONG_TRIGGER_STATE);
    expectNoMoreThan(3);
}

TEST_F(TriggeredAcquisition, QueueFillsOverflowsAndDrains)
{
    g.enter(SOFTWARE, SYNC_STOP);
    // A period long enough that a loaded machine reads the queue before it drains.
    ASSERT_EQ(g.setDouble(ZU_TRIGGER_FRAMESPERSECOND, 5.0), 0);
    ASSERT_EQ(g.set(ZU_TRIGGERQUEUE_MODE, 1), 0);
    ASSERT_EQ(g.set(ZU_TRIGGERSTATE, ACTIVE), 0);
    start();
    // Five pulses at once: one goes out, four wait for the 200 ms period.
    ASSERT_EQ(g.set(ZU_SENDSOFTWARETRIGGER, 5), 0);
    const int32_t waiting = g.read(ZU_TRIGGERQUEUE_FILLLEVEL);
    EXPECT_GE(waiting, 2);
    EXPECT_LE(waiting, 4);
    EXPECT_EQ(g.read(ZU_SOFTWARETRIGGER_IS_BUSY), 1);
    EXPECT_EQ(g.read(ZU_TRIGGER_EXCEEDED_PERIOD_LIMITS), 1);
    ASSERT_EQ(waitFor(5), 5);
    expectNoMoreThan(5);
    EXPECT_TRUE(waitUntilIdle());
    EXPECT_EQ(g.read(ZU_TRIGGERQUEUE_FILLLEVEL), 0);
    ASSERT_EQ(g.set(ZU_TRIGGER_EXCEEDED_PERIOD_LIMITS_CLEAR, 1), 0);
    EXPECT_EQ(g.read(ZU_TRIGGER_EXCEEDED_PERIOD_LIMITS), 0);

    // The multiplier turns each pulse into three.
    ASSERT_EQ(g.set(ZU_TRIGGER_MULTIPLY_PULSES, 3), 0);
    ASSERT_EQ(g.set(ZU_SENDSOFTWARETRIGGER, 2), 0);
    EXPECT_EQ(g.read(ZU_SOFTWARETRIGGER_QUEUE_FILLLEVEL) % 3, 0);
    ASSERT_EQ(waitFor(11), 11);
    expectNoMoreThan(11);
    ASSERT_EQ(g.set(ZU_TRIGGER_MULTIPLY_PULSES, 1), 0);

    // At 0.1 Hz the queue fills: 2040 wait, the next pulse is lost.
    ASSERT_EQ(g.setDouble(ZU_TRIGGER_FRAMESPERSECOND, 0.1), 0);
    ASSERT_EQ(g.set(ZU_TRIGGERSTATE, SYNC_STOP), 0);
    ASSERT_EQ(g.set(ZU_TRIGGERSTATE, ACTIVE), 0);
    ASSERT_EQ(g.set(ZU_SENDSOFTWARETRIGGER, 2040), 0);  // one out at once, 2039 wait
    EXPECT_EQ(g.read(ZU_TRIGGERQUEUE_FILLLEVEL), 2039);
    ASSERT_EQ(g.set(ZU_SENDSOFTWARETRIGGER, 2), 0);
    EXPECT_EQ(g.read(ZU_TRIGGERQUEUE_FILLLEVEL), 2040);
    ASSERT_EQ(waitFor(12), 12);
    // An asynchronous stop reports an empty queue; the start clears it.
    ASSERT_EQ(g.set(ZU_TRIGGERSTATE, ASYNC_STOP), 0);
    EXPECT_EQ(g.read(ZU_TRIGGERQUEUE_FILLLEVEL), 0);
    ASSERT_EQ(g.set(ZU_TRIGGERSTATE, ACTIVE), 0);
    EXPECT_EQ(g.read(ZU_TRIGGERQUEUE_FILLLEVEL), 0);
    expectNoMoreThan(12);
}

TEST_F(TriggeredAcquisition, ExternalPulsesThroughPolarityAndDownscale)
{
    g.enter(EXTERNAL, SYNC_STOP);
    ASSERT_EQ(g.setDouble(ZU_TRIGGER_FRAMESPERSECOND, 1000.0), 0);
    ASSERT_EQ(g.set(ZU_TRIGGERQUEUE_MODE, 1), 0);
    ASSERT_EQ(g.set(ZU_TRIGGERIN_SRC, 17), 0);  // front input 1
    ASSERT_EQ(g.set(ZU_TRIGGERIN_STATS_SOURCE, 17), 0);
    ASSERT_EQ(g.set(ZU_TRIGGERIN_STATS_PULSECOUNT_CLEAR, 1), 0);
    ASSERT_EQ(g.set(ZU_TRIGGERSTATE, ACTIVE), 0);
    start();
    expectNoMoreThan(0);
    ASSERT_EQ(quonSimPulseTriggerInput(0, 0, 2), 0);  // another input
    expectNoMoreThan(0);
    ASSERT_EQ(quonSimPulseTriggerInput(0, 1, 3), 0);
    ASSERT_EQ(waitFor(3), 3);
    expectNoMoreThan(3);
    EXPECT_EQ(g.read(ZU_TRIGGERIN_STATS_PULSECOUNT), 3);

    // Low active: the falling edge counts.
    ASSERT_EQ(g.set(ZU_TRIGGERIN_POLARITY, 1), 0);
    ASSERT_EQ(quonSimSetTriggerInput(0, 1, true), 0);
    EXPECT_EQ(g.read(ZU_FRONT_GPI), 2);
    expectNoMoreThan(3);
    ASSERT_EQ(quonSimSetTriggerInput(0, 1, false), 0);
    ASSERT_EQ(waitFor(4), 4);
    ASSERT_EQ(g.set(ZU_TRIGGERIN_POLARITY, 0), 0);

    // Every second pulse passes the input downscaler.
    ASSERT_EQ(g.set(ZU_TRIGGERIN_DOWNSCALE, 2), 0);
    ASSERT_EQ(quonSimPulseTriggerInput(0, 1, 6), 0);
    ASSERT_EQ(waitFor(7), 7);
    expectNoMoreThan(7);

    // Stopped: the input is deselected.
    ASSERT_EQ(g.set(ZU_TRIGGERSTATE, SYNC_STOP), 0);
    ASSERT_EQ(quonSimPulseTriggerInput(0, 1, 4), 0);
    expectNoMoreThan(7);
}

TEST_F(TriggeredAcquisition, GeneratorRateMeasuredWithFrameTimeStamps)
{
    g.enter(GENERATOR, SYNC_STOP);
    ASSERT_EQ(g.setDouble(ZU_TRIGGER_FRAMESPERSECOND, 50.0), 0);
    start();
    expectNoMoreThan(0);
    ASSERT_EQ(g.set(ZU_TRIGGERSTATE, ACTIVE), 0);
    constexpr int32_t count = 51;  // one second
    ASSERT_GE(waitFor(count), count);
    ASSERT_EQ(g.set(ZU_TRIGGERSTATE, SYNC_STOP), 0);
    uint64_t frequency = 0;
    ASSERT_EQ(Zu_getParameterEx(g.get(), ZU_TIMESTAMP_LONG_FREQUENCY, &frequency, 0, nullptr, 0), 0);
    // The median gap of the stamps, which the board takes from the pulses.
    std::vector<double> gaps;
    uint64_t before = 0;
    for (int32_t picture = 1; picture <= count; ++picture) {
        uint64_t stamp = 0;
        ASSERT_EQ(Zu_getParameterEx(g.get(), ZU_TIMESTAMP_LONG, &stamp, 0, memory, picture), 0);
        if (picture > 1) {
            ASSERT_GT(stamp, before) << picture;
            gaps.push_back(static_cast<double>(stamp - before) / static_cast<double>(frequency));
        }
        before = stamp;
    }
    std::sort(gaps.begin(), gaps.end());
    EXPECT_NEAR(1.0 / gaps[gaps.size() / 2], 50.0, 2.5);
    // After the stop the generator sends nothing more, and each pulse it
    // sent made one frame.
    expectNoMoreThan(g.read(ZU_TRIGGEROUT_STATS_PULSECOUNT));
}

}  // namespace
