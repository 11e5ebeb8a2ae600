// Acquisition control on the simulated board: frames arrive in order with
// the board's pattern, the automatic stop, memory marks between channels,
// the stop flags, and the buffer and picture queries.
#include "SimChannel.h"

#include <tavrik5_errors.h>

#include <cstring>
#include <future>
#include <thread>

using namespace quon::runtime;
using namespace quon::runtime::testing;

namespace {

constexpr int32_t WaitSeconds = 5;

TEST_F(SimChannelTest, TenFramesInFourBuffersArriveInOrderAndTheChannelStopsItself)
{
    setFrames(64, 16, 0.0, quon::sim::FrameNumbered);
    dma_mem* memory = makeMemory(4);
    ASSERT_EQ(control->startAcquisition(0, 10, QHAL_DMA_MODE_BLOCKING, memory), 0);
    EXPECT_EQ(control->isChannelRunning(0), 1);
    const quon::sim::FrameSettings settings = quon::sim::frameSettings(0, 0);
    std::vector<uint8_t> expected(FrameBytes);
    int64_t lastTag = -1;
    for (int32_t picture = 1; picture <= 10; ++picture) {
        // The wait may answer with a later picture than the one asked for, so the check is for at
        // least this number.
        const int32_t reached = control->waitForPictureChecked(picture, 0, WaitSeconds, memory);
        ASSERT_GE(reached, picture);
        // Pictures count from 1 and buffers from 0: picture 4 lies in buffer 3, picture 5 in
        // buffer 0 again and picture 10 in buffer 1.
        const int index = (picture - 1) % 4;
        // The tag names the generator's frame (frames that found no free
        // buffer were dropped by the board, not by the runtime).
        const uint32_t tag = QHalGetDmaTag(control->handle.device, memory, picture - 1);
        // Tags must rise but may skip values. Starting lastTag at -1 lets a first tag of 0 pass,
        // and the 64-bit type keeps large unsigned tags from turning negative in the comparison.
        EXPECT_GT(static_cast<int64_t>(tag), lastTag);
        lastTag = tag;
        // The expected bytes are rendered from the tag, not from the picture number, because the
        // two drift apart as soon as the board drops a frame.
        quon::sim::renderPattern(settings, tag, 0, expected.data(), FrameBytes);
        ASSERT_EQ(std::memcmp(buffers[index].data(), expected.data(), FrameBytes), 0) << "picture " << picture;
        // Each buffer is unlocked only after its bytes were compared, so the board cannot
        // overwrite it during the check. Ten pictures need the four buffers more than once: buffer
        // 0 serves pictures 1, 5 and 9.
        ASSERT_EQ(QHalUnlockBuffer(control->handle.device, memory, picture - 1), 0);
    }
    // Seeing picture 10 stopped the channel; a further wait reports that no
    // transfer runs instead of waiting out its time-out.
    EXPECT_EQ(control->isChannelRunning(0), 0);
    EXPECT_EQ(SimApplet::stops.load(), 1);
    // The automatic stop clears the busy mark but keeps the acquire memory, so code that needs the
    // busy state must not read it from the acquire memory.
    EXPECT_EQ(control->getChannelBusyMemory(0), nullptr);
    EXPECT_EQ(control->getChannelAcquireMemory(0), memory);
    EXPECT_EQ(control->waitForPictureChecked(11, 0, WaitSeconds, memory), ZU_ERR_TRANSFER_NOT_ACTIVE);
}

TEST_F(SimChannelTest, WithoutAutomaticStopTheChannelRunsPastItsFrameCount)
{
    dma_mem* memory = makeMemory(4);
    // The bit above the low 16 is for the runtime alone: it switches the automatic stop off, so
    // reaching picture 3 of 3 leaves the channel running until the explicit stop below.
    ASSERT_EQ(control->startAcquisition(0, 3, QHAL_DMA_MODE_STANDARD | 0x10000, memory), 0);
    EXPECT_EQ(SimApplet::lastMode.load(), QHAL_DMA_MODE_STANDARD) << "only the low 16 bits reach the applet";
    EXPECT_GE(control->waitForPictureChecked(3, 0, WaitSeconds, memory), 3);
    EXPECT_EQ(control->isChannelRunning(0), 1);
    EXPECT_EQ(control->stopAcquisition(0, memory, 0), 0);
    EXPECT_EQ(control->isChannelRunning(0), 0);
}

TEST_F(SimChannelTest, FramesMinusTwoMeansOneFramePerBuffer)
{
    dma_mem* memory = makeMemory(6);
    // The start replaces -2 with the memory's buffer count, so six buffers give a frame count of
    // 6.
    ASSERT_EQ(control->startAcquisition(0, -2, QHAL_DMA_MODE_STANDARD | 0x10000, memory), 0);
    EXPECT_EQ(channel(0).frameCount.load(), 6);
}

// A buffer count the board refuses is the start's answer, before the applet
// is asked: no run is left going with a frame count made of a code.
TEST_F(SimChannelTest, FramesMinusTwoWithTheBufferCountRefusedStartsNothing)
{
    dma_mem* memory = makeMemory(6);
    ASSERT_EQ(quonSimInjectFailure("QHalGetNrOfSubbuffer", -77, 1, 0), 0);
    EXPECT_EQ(control->startAcquisition(0, -2, QHAL_DMA_MODE_STANDARD | 0x10000, memory), -77);
    EXPECT_EQ(SimApplet::starts.load(), 0);
    EXPECT_EQ(control->isChannelRunning(0), 0);
    // The failed start must also leave no claim on the memory, or later starts on other channels
    // would be refused.
    EXPECT_FALSE(control->isMemoryBusy(memory));
}

TEST_F(SimChannelTest, MemoryRunningOnOneChannelIsRefusedToAnotherUntilStopped)
{
    dma_mem* memory = makeMemory(4);
    ASSERT_EQ(control->startAcquisition(0, 0, QHAL_DMA_MODE_STANDARD, memory), 0);
    EXPECT_EQ(control->startAcquisition(1, 0, QHAL_DMA_MODE_STANDARD, memory), ZU_ERR_BUFFER_IN_USE);
    EXPECT_EQ(SimApplet::starts.load(), 1) << "refused before the applet is asked";
    EXPECT_TRUE(control->isMemoryBusy(memory));
    EXPECT_EQ(control->stopAcquisition(0, memory, 0), 0);
    EXPECT_FALSE(control->isMemoryBusy(memory));
    // The same call that was refused above now succeeds, which shows that the stop on channel 0
    // released the memory for other channels.
    EXPECT_EQ(control->startAcquisition(1, 0, QHAL_DMA_MODE_STANDARD, memory), 0);
    EXPECT_EQ(control->stopAcquisition(1, memory, 0), 0);
}

// Two starts on two channels with one memory at the same moment: the first
// is still inside the applet (its memory not yet marked busy) when the
// second one asks. Only one of them may take the memory.
TEST_F(SimChannelTest, TwoChannelsStartingOnOneMemoryAtOnceLetOnlyOneThrough)
{
    dma_mem* memory = makeMemory(4);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Parks only channel 0 inside the applet. A start on channel 1 that wrongly got this far would
    // pass straight through and show in the starts count; letting it set the promise as well would
    // throw, since a promise takes one value.
    SimApplet::duringStart = [&](uint32_t dma) {
        if (dma == 0) {
            entered.set_value();
            released.wait();
        }
    };
    // The async policy is needed: a deferred task would not run before first.get(), and the wait
    // for entered below would never end.
    auto first = std::async(std::launch::async,
                            [&] { return control->startAcquisition(0, 0, QHAL_DMA_MODE_STANDARD, memory); });
    entered.get_future().wait();
    // This start has to answer while the first one is still parked, because the release comes only
    // afterwards. If it waited for the first start to finish, the test would hang here.
    const int32_t second = control->startAcquisition(1, 0, QHAL_DMA_MODE_STANDARD, memory);
    release.set_value();
    EXPECT_EQ(first.get(), 0);
    EXPECT_EQ(second, ZU_ERR_BUFFER_IN_USE);
    EXPECT_EQ(SimApplet::starts.load(), 1) << "the second start never reached the applet";
    EXPECT_EQ(control->isChannelRunning(1), 0);
    EXPECT_EQ(control->getChannelBusyMemory(1), nullptr);
    EXPECT_EQ(control->stopAcquisition(0, memory, 0), 0);

    // A start the applet refuses gives its claim up: the other channel may
    // have the memory afterwards.
    SimApplet::duringStart = nullptr;
    // The applet's own code has to come back unchanged as the answer of the start.
    SimApplet::refuseStart = -777;
    EXPECT_EQ(control->startAcquisition(0, 0, QHAL_DMA_MODE_STANDARD, memory), -777);
    SimApplet::refuseStart = 0;
    EXPECT_EQ(control->startAcquisition(1, 0, QHAL_DMA_MODE_STANDARD, memory), 0);
    EXPECT_EQ(control->stopAcquisition(1, memory, 0), 0);
}

TEST_F(SimChannelTest, ARefusedStartOrStopLeavesTheChannelAsItWas)
{
    dma_mem* memory = makeMemory(4);
    SimApplet::refuseStart = -777;
    EXPECT_EQ(control->startAcquisition(0, 0, QHAL_DMA_MODE_STANDARD, memory), -777);
    EXPECT_EQ(control->isChannelRunning(0), 0);
    EXPECT_EQ(control->getChannelBusyMemory(0), nullptr);
    SimApplet::refuseStart = 0;
    ASSERT_EQ(control->startAcquisition(0, 0, QHAL_DMA_MODE_STANDARD, memory), 0);
    // The refusal has to leave both marks in place: the board may still be writing, so the memory
    // must stay busy until a stop succeeds.
    SimApplet::refuseStop = -778;
    EXPECT_EQ(control->stopAcquisition(0, memory, 0), -778);
    EXPECT_EQ(control->isChannelRunning(0), 1);
    EXPECT_EQ(control->getChannelBusyMemory(0), memory);
    SimApplet::refuseStop = 0;
    EXPECT_EQ(control->stopAcquisition(0, memory, 0), 0);
    // A second stop neither reaches the library nor the applet.
    const int32_t stops = SimApplet::stops.load();
    EXPECT_EQ(control->stopAcquisition(0, memory, 0), 0);
    EXPECT_EQ(SimApplet::stops.load(), stops);
}

// One row of the stop table: which flags are passed, what is made to fail beforehand, and what the
// stop must answer and leave behind.
struct StopFlagCase {
    const char* name;
    // Unsigned because 0x80000000 does not fit in an int32_t, and brace initialisation rejects a
    // narrowing constant. The test casts it at the call.
    uint32_t flags;
    bool syncRefused;
    bool hasStopEntry;
    int32_t result;
    // Covers the running state and the busy mark together: a stop either clears both or leaves
    // both.
    bool stoppedAfter;
};

// Lets the test framework print a failing case by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const StopFlagCase& c) { return out << c.name; }

class StopFlagTest : public SimChannelTest, public ::testing::WithParamInterface<StopFlagCase> {};

TEST_P(StopFlagTest, StopFollowsItsFlags)
{
    const StopFlagCase& c = GetParam();
    dma_mem* memory = makeMemory(4);
    ASSERT_EQ(control->startAcquisition(0, 0, QHAL_DMA_MODE_STANDARD, memory), 0);
    if (c.syncRefused)
        quonSimInjectFailure("QHalDmaStopMode", -5, 1, 0);
    // Removed only after the start has succeeded, so that the missing entry affects nothing but
    // the stop.
    if (!c.hasStopEntry)
        setEntry(&control->handle, EntrySlot::Zu_stopAcquireEx, nullptr);
    // Cleared after the start, so that the call count below covers the stop alone.
    quonSimClearCallLog();
    EXPECT_EQ(control->stopAcquisition(0, memory, static_cast<int32_t>(c.flags)), c.result);
    EXPECT_EQ(control->isChannelRunning(0), c.stoppedAfter ? 0 : 1);
    EXPECT_EQ(control->getChannelBusyMemory(0) == nullptr, c.stoppedAfter);
    // The board's stop is expected either from a synchronous stop that was not refused or from the
    // applet's stop entry. For syncRefusedFallsBack the first part is false, but the channel
    // stopped and the entry exists, so a call is expected; for syncRefusedFails and noStopEntry
    // both parts are false and the log must stay empty.
    const bool syncStopTried = (c.flags & 0x80000000u) && !c.syncRefused;
    EXPECT_EQ(quonSimCallCount("QHalDmaStop") > 0, syncStopTried || (c.stoppedAfter && c.hasStopEntry));
}

// The two syncRefused rows differ only in bit 0x40000000: without it a refused synchronous stop is
// an error and the channel keeps running, with it the ordinary stop is used instead. Flag 4
// without a registered callback has nothing to wait for and ends like a plain stop.
INSTANTIATE_TEST_SUITE_P(
    Flags, StopFlagTest,
    ::testing::Values(StopFlagCase{"async", 0, false, true, 0, true},
                      StopFlagCase{"sync", 0x80000000u, false, true, 0, true},
                      StopFlagCase{"syncRefusedFails", 0x80000000u, true, true, ZU_ERR_NOT_IMPLEMENTED, false},
                      StopFlagCase{"syncRefusedFallsBack", 0xC0000000u, true, true, 0, true},
                      StopFlagCase{"noStopEntry", 0, false, false, ZU_ERR_NOT_IMPLEMENTED, false},
                      StopFlagCase{"waitWithoutCallback", 4, false, true, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimChannelTest, AStartAfterARunThatEndedAtItsCountStopsThatRunFirst)
{
    dma_mem* memory = makeMemory(4);
    ASSERT_EQ(control->startAcquisition(0, 2, QHAL_DMA_MODE_STANDARD | 0x10000, memory), 0);
    ASSERT_EQ(control->waitForPictureChecked(2, 0, WaitSeconds, memory), 2);
    ASSERT_EQ(control->isChannelRunning(0), 1);
    const int32_t stops = SimApplet::stops.load();
    // The old run has delivered its two pictures but still counts as running. The new start
    // therefore makes exactly one applet stop first, and it is not refused for busy memory, since
    // the memory is held by this same channel.
    ASSERT_EQ(control->startAcquisition(0, 0, QHAL_DMA_MODE_STANDARD, memory), 0);
    EXPECT_EQ(SimApplet::stops.load(), stops + 1);
    EXPECT_EQ(control->isChannelRunning(0), 1);
}

// The distance is the picture number minus the frame count. With a count of 10, picture 9 gives -1
// and does not stop; a distance of 0x3FFFFFFE still stops and 0x3FFFFFFF no longer does. The
// numbers are fed in by hand, so no real picture may interfere.
TEST_F(SimChannelTest, AutomaticStopLooksAtTheDistanceToTheFrameCount)
{
    dma_mem* memory = makeMemory(4);
    setFrames(64, 16, 1.0);  // slow: nothing arrives during the test
    ASSERT_EQ(control->startAcquisition(0, 10, QHAL_DMA_MODE_STANDARD, memory), 0);
    EXPECT_EQ(control->updatePictureNumber(0, 9), 0);
    EXPECT_EQ(control->isChannelRunning(0), 1);
    EXPECT_EQ(control->updatePictureNumber(0, 10 + 0x3FFFFFFF), 0) << "too far past: a wrapped counter";
    EXPECT_EQ(control->isChannelRunning(0), 1);
    ASSERT_EQ(control->stopAcquisition(0, memory, 0), 0);
    ASSERT_EQ(control->startAcquisition(0, 10, QHAL_DMA_MODE_STANDARD, memory), 0);
    EXPECT_EQ(control->updatePictureNumber(0, 10 + 0x3FFFFFFE), 0);
    EXPECT_EQ(control->isChannelRunning(0), 0);
    EXPECT_EQ(control->updatePictureNumber(8, 1), ZU_ERR_INVALID_PORT);
}

TEST_F(SimChannelTest, BadIndexAndTimeOutRanges)
{
    // The null memory is passed on purpose: the index is checked first, so the answer is the port
    // error and not one about the memory.
    EXPECT_EQ(control->startAcquisition(8, 0, 1, nullptr), ZU_ERR_INVALID_PORT);
    EXPECT_EQ(control->stopAcquisition(8, nullptr, 0), ZU_ERR_INVALID_PORT);
    EXPECT_EQ(control->isChannelRunning(8), ZU_ERR_INVALID_PORT);
    EXPECT_EQ(control->waitForPictureChecked(1, 8, 1, nullptr), ZU_ERR_INVALID_PORT);
    uint64_t value = 0;
    // The cast gives the largest 64-bit value. The two time-outs have different limits:
    // 2147483647, the largest int32_t, is accepted here, while the callback's time-out below goes
    // up to 4294967295, the largest uint32_t, and refuses one more.
    EXPECT_EQ(control->setStopTimeout(0, uint64_t(-1)), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(control->setStopTimeout(0, 2147483647u), 0);
    EXPECT_EQ(control->getStopTimeout(0, &value), 0);
    EXPECT_EQ(value, 2147483647u);
    EXPECT_EQ(control->setApcStopTimeout(0, 4294967295u), 0);
    EXPECT_EQ(control->setApcStopTimeout(0, 4294967296u), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(control->getApcStopTimeout(0, &value), 0);
    // The value read back is the one set before the refused call, so a refusal leaves the stored
    // time-out alone.
    EXPECT_EQ(value, 4294967295u);
    EXPECT_EQ(control->getApcStopTimeout(8, &value), ZU_ERR_INVALID_PORT);
}

TEST_F(SimChannelTest, BufferStatusSelectors)
{
    dma_mem* memory = makeMemory(4);
    // Three pictures fit into four buffers and nothing is unlocked, so the answers below do not
    // depend on a buffer being reused.
    ASSERT_EQ(control->startAcquisition(0, 3, QHAL_DMA_MODE_BLOCKING, memory), 0);
    ASSERT_EQ(control->waitForPictureChecked(3, 0, WaitSeconds, memory), 3);
    struct Case {
        int32_t selector;
        int32_t value;
        int32_t expected;
    };
    // Selector 90 reads the value argument: 0 is refused, and 1 is reported as locked because the
    // test never unlocked it. Selectors 100 and 11 both fail but with different codes, which
    // callers can tell apart.
    for (const Case& c : {Case{10, 0, 3}, Case{50, 0, 3}, Case{60, 0, 3}, Case{70, 0, 4}, Case{40, 0, 3},
                          Case{90, 0, ZU_ERR_INVALID_PARAMETER}, Case{90, 1, QHAL_BUFFER_LOCKED},
                          Case{100, 0, ZU_ERR_NOT_IMPLEMENTED}, Case{11, 0, ZU_ERR_INVALID_PARAMETER},
                          Case{20, 0, 0}})
        EXPECT_EQ(control->getBufferStatus(c.selector, c.value, 0, memory), c.expected) << "selector " << c.selector;
    EXPECT_EQ(control->getBufferStatus(60, 0, 0, nullptr), ZU_ERR_NO_BUFFER);
    EXPECT_EQ(control->getBufferStatus(60, 0, 8, memory), ZU_ERR_INVALID_PORT);
}

TEST_F(SimChannelTest, ImageQueriesInStandardMode)
{
    dma_mem* memory = makeMemory(4);
    // Six pictures in four buffers make the ring wrap, so a picture number and a buffer number
    // cannot be confused in the answers below.
    ASSERT_EQ(control->startAcquisition(0, 6, QHAL_DMA_MODE_STANDARD, memory), 0);
    // 230 with a time-out waits for the picture asked for.
    EXPECT_GE(control->queryImageNumber(230, 2, 0, WaitSeconds, memory), 2);
    // Pictures count from 1, so there is no picture 0 to wait for and the time-out does not help.
    EXPECT_EQ(control->queryImageNumber(230, 0, 0, WaitSeconds, memory), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(control->queryImageNumber(240, 0, 0, 0, memory), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(control->queryImageNumber(999, 0, 0, 0, memory), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(control->queryImageNumber(230, 0, 8, 0, memory), ZU_ERR_INVALID_PORT);
    EXPECT_EQ(control->queryImageNumber(230, 0, 0, 0, nullptr), ZU_ERR_NO_BUFFER);
    // Waits for the last picture first, so that the newest picture is fixed when it is queried.
    ASSERT_EQ(control->waitForPictureChecked(6, 0, WaitSeconds, memory), 6);
    EXPECT_EQ(control->queryImageNumber(210, 0, 0, 0, memory), 6);
    // 200 in standard mode without a time-out: the buffer of the newest picture.
    EXPECT_EQ(control->queryImageNumber(200, 0, 0, 0, memory), 6 % 4);
}

TEST_F(SimChannelTest, ImageQueriesInBlockingModeRefuseWaitsAndFindLockedBuffers)
{
    dma_mem* memory = makeMemory(4);
    ASSERT_EQ(control->startAcquisition(0, 2, QHAL_DMA_MODE_BLOCKING, memory), 0);
    // The same kind of query waits successfully in standard mode; here it is the blocking mode
    // that makes it invalid.
    EXPECT_EQ(control->queryImageNumber(230, 1, 0, WaitSeconds, memory), ZU_ERR_INVALID_PARAMETER);
    ASSERT_EQ(control->waitForPictureChecked(2, 0, WaitSeconds, memory), 2);
    // Both pictures are still locked because nothing was unlocked, so the answer is 1 although the
    // newest picture is 2.
    EXPECT_EQ(control->queryImageNumber(200, 1, 0, 0, memory), 1) << "oldest locked picture";
}

// A memory whose library reports no buffers must not be divided by.
TEST_F(SimChannelTest, AMemoryWithoutBuffersGivesAnErrorNotADivisionByZero)
{
    dma_mem* memory = makeMemory(4);
    ASSERT_EQ(control->startAcquisition(0, 2, QHAL_DMA_MODE_STANDARD, memory), 0);
    ASSERT_EQ(control->waitForPictureChecked(2, 0, WaitSeconds, memory), 2);
    // The negative count matters as much as the zero: 2 % -6 is 2 in C++, exactly the correct
    // answer, so a missing check would hide the error code.
    for (const int32_t reported : {0, -6}) {
        quonSimInjectFailure("QHalGetNrOfSubbuffer", reported, 1, 0);
        EXPECT_EQ(control->queryImageNumber(200, 0, 0, 0, memory), reported == 0 ? ZU_ERR_NO_BUFFER : reported);
    }
    // Each injected count served one query only, so the real count of four is used again and the
    // answer is 2.
    EXPECT_EQ(control->queryImageNumber(200, 0, 0, 0, memory), 2 % 4);
}

}  // namespace
