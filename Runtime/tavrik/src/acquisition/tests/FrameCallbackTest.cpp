// Frame callbacks on the simulated board: every picture once and in order,
// the flag variants, registration rules, stops that wait for the callback
// thread, and callbacks that stop or remove themselves without hanging.
#include "SimChannel.h"

#include <tavrik5.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace quon::runtime;
using namespace quon::runtime::testing;
using namespace std::chrono_literals;

namespace {

// Drives registerApc, startAcquisition and stopAcquisition on channel 0 and compares what a
// callback received with what it should have. A Recorder is handed to the callback thread as its
// context pointer, runs an optional action for each picture and then stores the number under a
// mutex, and the test thread waits on that list or polls the channel's apcState. A recorded
// picture shows only that its action is over; the thread's own state changes later, so tests that
// need it idle or ended poll for that separately.
constexpr int32_t WaitSeconds = 2;

// What a callback saw, and a hook to act inside it.
struct Recorder {
    // Guards pictures alone. The action is read without it, so it has to be set before the
    // acquisition starts.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int32_t> pictures;
    std::function<int32_t(int32_t)> action;

    static int32_t callback(int32_t picture, void* self)
    {
        auto* r = static_cast<Recorder*>(self);
        int32_t answer = 0;
        // The action runs before the lock is taken, so a slow or blocked one does not hold up
        // seen() or waitFor(). It also runs before the picture is stored: once waitFor(2)
        // succeeds, the actions of the first two calls have returned.
        if (r->action)
            answer = r->action(picture);
        std::lock_guard lock(r->mutex);
        r->pictures.push_back(picture);
        r->changed.notify_all();
        return answer;
    }
    // Counts all pictures since the Recorder was made, not those of one acquisition; false means
    // the limit passed first.
    bool waitFor(size_t count, std::chrono::milliseconds limit = 10s)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return pictures.size() >= count; });
    }
    // Returns a copy, so the caller can compare it while the callback thread goes on adding.
    std::vector<int32_t> seen()
    {
        std::lock_guard lock(mutex);
        return pictures;
    }
};

// The result holds the recorder's address, so the recorder has to outlive the calls made through
// it.
ApcControl apcFor(Recorder& recorder, int32_t flags, int32_t timeout = WaitSeconds)
{
    return ApcControl{0, &Recorder::callback, &recorder, timeout, flags};
}

// Both ends are included: oneTo(3) gives 1, 2, 3, and an n below from gives an empty list.
std::vector<int32_t> oneTo(int32_t n, int32_t from = 1)
{
    std::vector<int32_t> v;
    for (int32_t i = from; i <= n; ++i)
        v.push_back(i);
    return v;
}

// Polls until the channel's callback thread reaches a state.
bool reachesState(DmaChannelState& channel, int32_t state, std::chrono::milliseconds limit = 5s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The state is sampled about once a millisecond, so a state that passes quickly can be missed.
    // Callers wait for states that last: idle, ended, or a call held open by its action.
    while (channel.apcState.load() != state) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

using FrameCallbackTest = SimChannelTest;

TEST_F(FrameCallbackTest, EveryPictureIsDeliveredOnceInOrder)
{
    Recorder recorder;
    const ApcControl apc = apcFor(recorder, ZU_APC_QUIET_TIMEOUTS | ZU_APC_SURVIVE_STOP);
    ASSERT_EQ(control->registerApc(0, &apc, 0), 0);
    EXPECT_EQ(channel(0).apcState.load(), ApcRegistered);
    dma_mem* memory = makeMemory(4);
    ASSERT_EQ(control->startAcquisition(0, 200, QHAL_DMA_MODE_STANDARD, memory), 0);
    ASSERT_TRUE(recorder.waitFor(200));
    EXPECT_EQ(recorder.seen(), oneTo(200));
    // Picture 200 is recorded while its callback is still running, so the channel is looked at
    // only after the thread has gone idle.
    EXPECT_TRUE(reachesState(channel(0), ApcIdle));
    EXPECT_EQ(control->isChannelRunning(0), 0) << "the callback thread saw the last picture and stopped the channel";
}

TEST_F(FrameCallbackTest, NewestOnlySkipsButNeverGoesBack)
{
    // At 2000 Hz a frame comes every 0.5 ms and 60 take about 30 ms. A callback of 2 ms spans
    // about four of them, so it cannot be called for each one.
    setFrames(64, 16, 2000.0);
    Recorder recorder;
    recorder.action = [](int32_t) {
        std::this_thread::sleep_for(2ms);  // slower than the frames
        return 0;
    };
    const ApcControl apc = apcFor(recorder, ZU_APC_NEWEST_ONLY | ZU_APC_QUIET_TIMEOUTS | ZU_APC_SURVIVE_STOP);
    ASSERT_EQ(control->registerApc(0, &apc, 0), 0);
    dma_mem* memory = makeMemory(4);
    ASSERT_EQ(control->startAcquisition(0, 60, QHAL_DMA_MODE_STANDARD, memory), 0);
    ASSERT_TRUE(reachesState(channel(0), ApcIdle, 10s));
    const auto seen = recorder.seen();
    ASSERT_FALSE(seen.empty());
    // Skipping must not lose the end: the last picture still has to be delivered.
    EXPECT_EQ(seen.back(), 60);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_LT(seen[i - 1], seen[i]);
    EXPECT_LT(seen.size(), 60u) << "some pictures were skipped";
}

TEST_F(FrameCallbackTest, ANonZeroAnswerEndsTheThreadUnlessIgnored)
{
    for (const int32_t flags : {0, ZU_APC_IGNORE_RESULT}) {
        SCOPED_TRACE(flags);
        Recorder recorder;
        // The answer 1 comes at picture 3, which is recorded all the same, so the pass without the
        // ignore flag expects 1, 2, 3 and the other all ten.
        recorder.action = [](int32_t picture) { return picture == 3 ? 1 : 0; };
        const ApcControl apc = apcFor(recorder, flags | ZU_APC_QUIET_TIMEOUTS);
        ASSERT_EQ(control->registerApc(0, &apc, 0), 0);
        dma_mem* memory = makeMemory(4);
        ASSERT_EQ(control->startAcquisition(0, 10, QHAL_DMA_MODE_STANDARD, memory), 0);
        // Neither pass sets ZU_APC_SURVIVE_STOP, so the thread ends both times: after the non-zero
        // answer, or after the tenth picture when answers are ignored.
        ASSERT_TRUE(reachesState(channel(0), ApcEnded));
        EXPECT_EQ(recorder.seen(), flags ? oneTo(10) : oneTo(3));
        // The registration stays until removed.
        EXPECT_EQ(control->registerApc(0, &apc, 0), ZU_ERR_APC_ALREADY_REGISTERED);
        // The recorder lives for one pass of the loop, and the next pass registers again, so the
        // registration has to go here.
        EXPECT_EQ(control->registerApc(0, nullptr, 0), 0);
        EXPECT_EQ(control->stopAcquisition(0, memory, 0), 0);
    }
}

TEST_F(FrameCallbackTest, SurvivingAStopServesTheNextAcquisitionFromPictureOne)
{
    Recorder recorder;
    const ApcControl apc = apcFor(recorder, ZU_APC_QUIET_TIMEOUTS | ZU_APC_SURVIVE_STOP);
    ASSERT_EQ(control->registerApc(0, &apc, 0), 0);
    dma_mem* memory = makeMemory(4);
    for (int run = 1; run <= 2; ++run) {
        ASSERT_EQ(control->startAcquisition(0, 5, QHAL_DMA_MODE_STANDARD, memory), 0);
        // The recorder is not emptied between runs, so the count adds up: 5 after the first run,
        // 10 after the second.
        ASSERT_TRUE(recorder.waitFor(5 * run));
        ASSERT_TRUE(reachesState(channel(0), ApcIdle));
    }
    auto expected = oneTo(5);
    expected.insert(expected.end(), expected.begin(), expected.end());
    EXPECT_EQ(recorder.seen(), expected);
}

TEST_F(FrameCallbackTest, FailedWaitsReachTheCallbackWithTheirCode)
{
    Recorder recorder;
    const ApcControl apc = apcFor(recorder, ZU_APC_REPORT_ERRORS | ZU_APC_QUIET_TIMEOUTS);
    ASSERT_EQ(control->registerApc(0, &apc, 0), 0);
    dma_mem* memory = makeMemory(4);
    ASSERT_EQ(control->startAcquisition(0, 3, QHAL_DMA_MODE_STANDARD, memory), 0);
    // After picture 3 the thread's next wait fails. With ZU_APC_REPORT_ERRORS the code of that
    // failure arrives in the picture argument, and then the thread ends, as it does not survive
    // the stop.
    ASSERT_TRUE(reachesState(channel(0), ApcEnded));
    auto expected = oneTo(3);
    expected.push_back(ZU_ERR_TRANSFER_NOT_ACTIVE);
    EXPECT_EQ(recorder.seen(), expected);
}

TEST_F(FrameCallbackTest, RegistrationRules)
{
    Recorder recorder;
    struct Case {
        ApcControl apc;
        int32_t reserved;
        int32_t expected;
    };
    // Each case spoils one thing in an otherwise accepted call: the first field, the callback, an
    // unknown flag bit, negative flags, a zero time-out, and last the reserved argument.
    const Case refused[] = {
        {ApcControl{1, &Recorder::callback, &recorder, 1, 0}, 0, ZU_ERR_INVALID_PARAMETER},
        {ApcControl{0, nullptr, &recorder, 1, 0}, 0, ZU_ERR_INVALID_PARAMETER},
        {ApcControl{0, &Recorder::callback, &recorder, 1, 0x40}, 0, ZU_ERR_INVALID_PARAMETER},
        {ApcControl{0, &Recorder::callback, &recorder, 1, -1}, 0, ZU_ERR_INVALID_PARAMETER},
        {ApcControl{0, &Recorder::callback, &recorder, 0, 0}, 0, ZU_ERR_INVALID_PARAMETER},
        {ApcControl{0, &Recorder::callback, &recorder, 1, 0}, 1, ZU_ERR_INVALID_PARAMETER},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(control->registerApc(0, &c.apc, c.reserved), c.expected);
        // A refused call must leave no trace, or the valid registration further down would be
        // turned away as a second one.
        EXPECT_EQ(channel(0).apcState.load(), ApcNone);
        EXPECT_EQ(channel(0).activeApc.load(), nullptr);
    }
    const ApcControl good = apcFor(recorder, 0);
    EXPECT_EQ(control->registerApc(8, &good, 0), ZU_ERR_INVALID_PORT);
    ASSERT_EQ(control->registerApc(0, &good, 0), 0);
    EXPECT_EQ(control->registerApc(0, &good, 0), ZU_ERR_APC_ALREADY_REGISTERED);
    // The reserved argument is checked for a removal too, and the refused removal keeps the
    // registration: the next line can still remove it.
    EXPECT_EQ(control->registerApc(0, nullptr, 1), ZU_ERR_INVALID_PARAMETER);
    EXPECT_EQ(control->registerApc(0, nullptr, 0), 0);
    EXPECT_EQ(control->registerApc(0, nullptr, 0), ZU_ERR_TRANSFER_NOT_ACTIVE);
    EXPECT_TRUE(recorder.seen().empty());
}

TEST_F(FrameCallbackTest, ARegistrationDuringARunWaitsForTheNextStart)
{
    setFrames(64, 16, 500.0);
    dma_mem* memory = makeMemory(4);
    // A frame count of 0 sets no last picture, so this run goes on until the stop below.
    ASSERT_EQ(control->startAcquisition(0, 0, QHAL_DMA_MODE_STANDARD, memory), 0);
    Recorder recorder;
    const ApcControl apc = apcFor(recorder, ZU_APC_QUIET_TIMEOUTS | ZU_APC_SURVIVE_STOP);
    ASSERT_EQ(control->registerApc(0, &apc, 0), 0);
    // At 500 Hz about 25 frames pass in this time, enough for a wrongly attached callback to show
    // itself.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(recorder.seen().empty());
    EXPECT_EQ(channel(0).apcState.load(), ApcRegistered);
    ASSERT_EQ(control->stopAcquisition(0, memory, 0), 0);
    ASSERT_EQ(control->startAcquisition(0, 3, QHAL_DMA_MODE_STANDARD, memory), 0);
    ASSERT_TRUE(recorder.waitFor(3));
    EXPECT_EQ(recorder.seen(), oneTo(3));
}

TEST_F(FrameCallbackTest, AStopThatWaitsForABusyCallbackGivesUpAfterItsTimeOut)
{
    setFrames(64, 16, 200.0);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Recorder recorder;
    // Picture 1 keeps the callback thread inside the action until the promise is fulfilled, so
    // ApcCalling is a lasting state that the poll below can catch.
    recorder.action = [&](int32_t picture) {
        if (picture == 1)
            released.wait();
        return 0;
    };
    const ApcControl apc = apcFor(recorder, ZU_APC_QUIET_TIMEOUTS | ZU_APC_SURVIVE_STOP);
    ASSERT_EQ(control->registerApc(0, &apc, 0), 0);
    // The limit is in milliseconds: the stop gives up after about 100 ms, and the 3 s checked
    // below leave room for a slow machine.
    ASSERT_EQ(control->setApcStopTimeout(0, 100), 0);
    dma_mem* memory = makeMemory(4);
    ASSERT_EQ(control->startAcquisition(0, 0, QHAL_DMA_MODE_STANDARD, memory), 0);
    ASSERT_TRUE(reachesState(channel(0), ApcCalling));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(control->stopAcquisition(0, memory, ZU_STOP_WAIT_CALLBACK), ZU_ERR_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(control->isChannelRunning(0), 0) << "stopped all the same";
    EXPECT_FALSE(control->isMemoryBusy(memory));
    release.set_value();
    // The stop that timed out did not end the thread: once its callback returns it goes idle,
    // ready for another start.
    EXPECT_TRUE(reachesState(channel(0), ApcIdle));
    // Once the thread is idle the same stop returns at once.
    EXPECT_EQ(control->stopAcquisition(0, memory, ZU_STOP_WAIT_CALLBACK), 0);
}

TEST_F(FrameCallbackTest, AStopThatWaitsReturnsOnceTheCallbackIsIdle)
{
    setFrames(64, 16, 200.0);
    Recorder recorder;
    recorder.action = [](int32_t) {
        std::this_thread::sleep_for(20ms);
        return 0;
    };
    const ApcControl apc = apcFor(recorder, ZU_APC_QUIET_TIMEOUTS | ZU_APC_SURVIVE_STOP);
    ASSERT_EQ(control->registerApc(0, &apc, 0), 0);
    ASSERT_EQ(control->setApcStopTimeout(0, 5000), 0);
    dma_mem* memory = makeMemory(4);
    ASSERT_EQ(control->startAcquisition(0, 0, QHAL_DMA_MODE_STANDARD, memory), 0);
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(control->stopAcquisition(0, memory, ZU_STOP_WAIT_CALLBACK), 0);
    // Read once, without polling: a waiting stop that returns 0 promises that the thread is idle
    // already.
    EXPECT_EQ(channel(0).apcState.load(), ApcIdle);
}

// Both would wait for the very thread they run on.
TEST_F(FrameCallbackTest, ACallbackThatStopsOrRemovesItsOwnChannelDoesNotHang)
{
    dma_mem* memory = makeMemory(4);
    for (const bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "remove" : "stop");
        Recorder recorder;
        // The value 1 stands for no answer yet; both calls are expected to return 0.
        std::atomic<int32_t> answer{1};
        recorder.action = [&](int32_t picture) {
            if (picture == 2)
                answer = remove ? control->registerApc(0, nullptr, 0)
                                : control->stopAcquisition(0, memory, ZU_STOP_WAIT_CALLBACK);
            return 0;
        };
        const ApcControl apc = apcFor(recorder, ZU_APC_QUIET_TIMEOUTS | ZU_APC_SURVIVE_STOP);
        ASSERT_EQ(control->setApcStopTimeout(0, 0), 0);  // no limit: a self-wait would hang for good
        ASSERT_EQ(control->registerApc(0, &apc, 0), 0);
        ASSERT_EQ(control->startAcquisition(0, 0, QHAL_DMA_MODE_STANDARD, memory), 0);
        ASSERT_TRUE(recorder.waitFor(2));
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (answer.load() == 1 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(answer.load(), 0);
        EXPECT_EQ(control->isChannelRunning(0), 0);
        if (remove) {
            // Gone: a new registration is accepted once the old thread has ended.
            Recorder next;
            const ApcControl again = apcFor(next, ZU_APC_QUIET_TIMEOUTS);
            EXPECT_EQ(control->registerApc(0, &again, 0), 0);
        }
        // Removes the original registration in the stop pass and the second one in the remove
        // pass, so 0 is expected in both.
        EXPECT_EQ(control->registerApc(0, nullptr, 0), 0);
    }
}

// Freeing the grabber inside its own callback: the release cannot join the
// thread it runs on; the thread ends by itself without touching the freed
// grabber (the sanitizer run shows it).
TEST_F(FrameCallbackTest, AGrabberFreedFromInsideItsCallbackLeavesTheThreadToEndAlone)
{
    dma_mem* memory = makeMemory(4);
    // Takes the grabber out of the fixture's unique_ptr, so that the delete in the action is the
    // only one.
    ZuControl* doomed = control.release();
    std::atomic<bool> freed{false};
    Recorder recorder;
    recorder.action = [&](int32_t picture) {
        if (picture == 2) {
            doomed->releaseForFree();
            delete doomed;
            // Set after the delete, so the test thread goes on only when the grabber is gone. From
            // here the test must not use doomed.
            freed = true;
        }
        return 0;
    };
    const ApcControl apc = apcFor(recorder, ZU_APC_QUIET_TIMEOUTS | ZU_APC_SURVIVE_STOP);
    ASSERT_EQ(doomed->registerApc(0, &apc, 0), 0);
    ASSERT_EQ(doomed->startAcquisition(0, 0, QHAL_DMA_MODE_STANDARD, memory), 0);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!freed.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(freed.load());
    ASSERT_TRUE(recorder.waitFor(2));
    // Leaves time for a third call to show up: the thread may finish the call it is in but must
    // not start another.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(recorder.seen(), oneTo(2));
    // A grabber again for the fixture's clean-up.
    control = std::make_unique<ZuControl>();
    // TearDown stops the channels and frees the memories through this device; with no control it
    // would return before doing either.
    control->handle.device = QHalInitDevice(0);
}

// A callback and a thread of the application wait on one channel at once.
TEST_F(FrameCallbackTest, ManySmallFramesReachACallbackAndAWaiterWithoutLoss)
{
    constexpr int32_t Frames = 100000;
    setFrames(16, 4, 0.0);
    Recorder recorder;
    // A plain integer will do: the callback thread alone changes it during the run, and the test
    // reads it only after that thread is seen idle.
    int32_t expectedNext = 1;
    std::atomic<bool> inOrder{true};
    recorder.action = [&](int32_t picture) {
        if (picture != expectedNext++)
            inOrder = false;
        return 0;
    };
    const ApcControl apc = apcFor(recorder, ZU_APC_QUIET_TIMEOUTS | ZU_APC_SURVIVE_STOP, 5);
    ASSERT_EQ(control->registerApc(0, &apc, 0), 0);
    // A frame of 16 x 4 pixels at 8 bits fills 64 bytes, the size of each of the 8 buffers.
    dma_mem* memory = makeMemory(8, 64);
    ASSERT_EQ(control->startAcquisition(0, Frames, QHAL_DMA_MODE_STANDARD, memory), 0);

    int32_t waiterLast = 0;
    bool waiterMonotonic = true;
    std::thread waiter([&] {
        while (waiterLast < Frames) {
            // Asks for the picture after the last one seen. The answer may be a later number, from
            // which the loop goes on, so the waiter checks for rising numbers and not for every
            // picture.
            const int32_t r = control->waitForPicture(waiterLast + 1, 0, 5, memory);
            if (r < 0)
                break;
            if (r <= waiterLast)
                waiterMonotonic = false;
            waiterLast = r;
        }
    });
    waiter.join();
    // Written by the waiter without a lock, so it is read only after the join.
    EXPECT_EQ(waiterLast, Frames);
    EXPECT_TRUE(waiterMonotonic);
    // The waiter can finish before the callback has worked through its pictures, so the callback's
    // counter is compared only after this.
    ASSERT_TRUE(reachesState(channel(0), ApcIdle, 20s));
    EXPECT_EQ(expectedNext, Frames + 1);
    EXPECT_TRUE(inOrder.load());
    EXPECT_EQ(control->isChannelRunning(0), 0);
}

}  // namespace
