/*
 * Drives the event engine over a board kept in memory: a test pushes raw queue words, and the
 * checks look at the masks, time stamps, payloads and error codes the engine makes of them.
 * Waiting calls and callback threads read the queues while the test is still pushing, so the board
 * guards the queues with one mutex and wakes pollers through a condition variable. The callback
 * tests share an atomic log with the engine's thread and poll it with a limit instead of expecting
 * a result at once.
 */
#include "EventEngine.h"
#include "ThreadsNamed.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace quon::runtime;
using quon::runtime::testing::threadsNamed;
using namespace std::chrono_literals;
namespace w = eventword;

namespace {

// A board whose event queues a test fills; poll wakes when words arrive.
class FakeBoard : public EventBoard {
public:
    std::vector<Descriptor> events;
    std::map<uint32_t, uint32_t> registers;
    std::map<uint32_t, int> taken;  // queue -> holders elsewhere (refuse when > 0)

    void push(uint32_t group, std::initializer_list<uint32_t> words)
    {
        // The whole list goes in under the lock, so a reader sees all words of one push or none of
        // them.
        std::lock_guard<std::mutex> g(mutex_);
        queues_[group].insert(queues_[group].end(), words);
        arrived_.notify_all();
    }
    bool eventDescriptor(int index, Descriptor& out) override
    {
        if (index < 0 || index >= static_cast<int>(events.size()))
            return false;
        out = events[index];
        return true;
    }
    HalResult<bool> poll(uint64_t* mask, uint32_t timeoutMs) override
    {
        std::unique_lock<std::mutex> g(mutex_);
        uint64_t ready = 0;
        // Collects the ready queues afresh at each wake-up. Queues from 64 up have no bit in the
        // mask, and shifting by their number would be undefined. With mask 0x6 and words only in
        // queue 2, the caller gets 0x4 back; on a timeout its mask stays unchanged.
        auto any = [&] {
            ready = 0;
            for (auto& [q, words] : queues_)
                if (q < 64 && (*mask & (1ull << q)) && !words.empty())
                    ready |= 1ull << q;
            return ready != 0;
        };
        if (!arrived_.wait_for(g, std::chrono::milliseconds(timeoutMs), any))
            return false;
        *mask = ready;
        return true;
    }
    HalStatus acquireQueue(uint32_t group) override
    {
        // Looking up a queue the test never set creates a count of 0, so such a queue is free.
        if (taken[group] > 0)
            return HalRefusal{"acquire", -28};
        return {};
    }
    void releaseQueue(uint32_t) override {}
    HalResult<int> wordsWaiting(uint32_t group) override
    {
        std::lock_guard<std::mutex> g(mutex_);
        return static_cast<int>(queues_[group].size());
    }
    HalResult<int> readWords(uint32_t group, uint32_t* buffer, uint32_t bytes) override
    {
        std::lock_guard<std::mutex> g(mutex_);
        auto& q = queues_[group];
        size_t n = std::min<size_t>(bytes / 4, q.size());
        for (size_t i = 0; i < n; ++i) {
            buffer[i] = q.front();
            q.pop_front();
        }
        // The answer is in bytes, as the interface asks, while wordsWaiting counts words: two
        // words read give 8.
        return static_cast<int>(n * 4);
    }
    HalStatus writeRegister(uint32_t address, uint32_t value) override
    {
        registers[address] = value;
        return {};
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<uint32_t, std::deque<uint32_t>> queues_;
};

// The design of the tests: a payload-free group (queue 1) of two members and a
// variable-payload sole source (queue 2).
struct Engine {
    FakeBoard board;
    std::vector<int32_t> errors;
    // Declared last and so destroyed first, while the board and the error list it refers to still
    // exist.
    std::unique_ptr<EventEngine> engine;
    // The position in the list gives the mask bit: FrameStart is 0x1, FrameEnd 0x2 and Data 0x4.
    Engine(std::vector<EventBoard::Descriptor> events = {{1, 0, 0, "FrameStart", 0x10},
                                                         {1, 1, 0, "FrameEnd", 0x11},
                                                         {2, soleMember, variablePayload, "Data", 0x12}})
    {
        board.events = std::move(events);
        engine = std::make_unique<EventEngine>(board, [this](int32_t e) { errors.push_back(e); });
        engine->initEvents();
    }
};

EventInfoBlock block(uint32_t version)
{
    // Everything but the version starts at zero, so a field the engine leaves alone reads 0.
    EventInfoBlock b{};
    b.version = version;
    return b;
}

}  // namespace

TEST(EventEngine, MaskValidationTable)
{
    Engine e;
    // 0x5 joins payload-free FrameStart with Data, which has a payload, and gives -2161. Different
    // queues alone are no reason to refuse: the test with 65 events accepts a mask over four
    // queues. 0x8 and 0x9 hold a bit beyond the three events and give -2162. ~0ull has both
    // faults, and the mix is expected to win.
    const std::pair<uint64_t, int32_t> table[] = {{0, -2162},   {0x1, 0},      {0x3, 0},     {0x4, 0},
                                                  {0x5, -2161}, {0x8, -2162},  {0x9, -2162}, {~0ull, -2161}};
    for (auto [mask, code] : table)
        EXPECT_EQ(e.engine->validateEventMask(mask), code) << std::hex << mask;
}

TEST(EventEngine, DesignWithoutEventsRefusesEverything)
{
    Engine e(std::vector<EventBoard::Descriptor>{});
    EventInfoBlock info = block(1);
    EXPECT_EQ(e.engine->activateEvents(1, true), -2160);
    EXPECT_EQ(e.engine->clearEvents(1), -2160);
    EXPECT_EQ(e.engine->waitForEvents(1, 10, 0, &info), 0u);
    EXPECT_EQ(e.engine->getEventName(1), nullptr);
    EXPECT_EQ(e.engine->getEventPayload(1), -2162);
    EXPECT_EQ(e.engine->getEventCount(), 0);
    EXPECT_EQ(e.engine->activateEvents(~0ull, false), 0) << "disabling everything changes nothing";
    // The handler's last code must be -2160, although getEventPayload has returned -2162 in the
    // meantime.
    EXPECT_EQ(e.errors.back(), -2160);
}

TEST(EventEngine, SixtyFiveEventsGiveSixtyFour)
{
    std::vector<EventBoard::Descriptor> many;
    // A 64-bit mask has no bit for the 65th event, so the engine must stop at 64 and still accept
    // a mask of all it kept.
    for (int i = 0; i < 65; ++i)
        many.push_back({static_cast<uint32_t>(i % 4), soleMember, 0, "e", 0x100u + i});
    Engine e(many);
    EXPECT_EQ(e.engine->eventCount(), 64u);
    EXPECT_EQ(e.engine->validateEventMask(~0ull), 0);
}

TEST(EventEngine, EnableWritesRegistersAndWaitDeliversTimestamps)
{
    Engine e;
    ASSERT_EQ(e.engine->activateEvents(0x3, true), 0);
    EXPECT_EQ(e.board.registers[0x10], 1u);
    EXPECT_EQ(e.board.registers[0x11], 1u);
    EXPECT_EQ(e.engine->activeMask(), 0x3u);
    // The header names member 1 and announces four time stamp words. Each gives its low 16 bits,
    // so the end mark on the last one does not disturb the value 42.
    e.board.push(1, {0x2 | w::timestamp, 0, 0, 0, 42 | w::end});
    EventInfoBlock info = block(1);
    EXPECT_EQ(e.engine->waitForEvents(0x3, 1000, 0, &info), 0x2u);
    EXPECT_EQ(info.eventFlags[1], EVENT_INFO_TIMESTAMP);
    EXPECT_EQ(info.timestamps[1], 42u);
    ASSERT_EQ(e.engine->activateEvents(0x3, false), 0);
    EXPECT_EQ(e.board.registers[0x10], 0u);
}

TEST(EventEngine, WaitTimesOutOnTheMonotonicClock)
{
    Engine e;
    auto start = std::chrono::steady_clock::now();
    // Nothing is pushed, so the wait must run its full time; it also has to do without an info
    // block.
    EXPECT_EQ(e.engine->waitForEvents(0x1, 120, 0, nullptr), 0u);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 110ms);
    EXPECT_LT(took, 600ms) << "each poll must wait only for what is left";
}

TEST(EventEngine, WaitWithDiscardFlagTakesTheOldestAndDropsTheRest)
{
    Engine e;
    e.board.push(1, {0x1 | w::end, 0x1 | w::lost | w::end, 0x1 | w::end});
    EventInfoBlock info = block(1);
    // Flag 1 hands out the oldest record and drops the other two. The lost mark sits on the
    // second, so the result may show the discard but no loss, and the next wait finds nothing.
    EXPECT_EQ(e.engine->waitForEvents(0x1, 1000, 1, &info), 0x1u);
    EXPECT_EQ(info.eventFlags[0] & (EVENT_INFO_DISCARDED | EVENT_INFO_LOST), EVENT_INFO_DISCARDED);
    EXPECT_EQ(e.engine->waitForEvents(0x1, 20, 0, &info), 0u);
    // An unknown flag value gives 0 just as a timeout does; the code -2070 at the error handler
    // tells them apart.
    EXPECT_EQ(e.engine->waitForEvents(0x1, 20, 2, &info), 0u);
    EXPECT_EQ(e.errors.back(), -2070);
    EventInfoBlock zero = block(0);
    EXPECT_EQ(e.engine->waitForEvents(0x1, 20, 0, &zero), 0u);
}

TEST(EventEngine, PayloadWithVersionTwoOnlyAndCutAt254Values)
{
    Engine e;
    // Data is a sole member, so its record starts with payload and has no header. The words 0, 0,
    // 1, 2 behind the mark are the time stamp, (1 << 16) + 2 = 0x10002, which leaves 5, 6 and 7 as
    // payload.
    e.board.push(2, {5, 6 | w::timestamp, 0, 0, 1, 2, 7 | w::end});
    EventInfoBlock v1 = block(1);
    EXPECT_EQ(e.engine->waitForEvents(0x4, 1000, 0, &v1), 0x4u);
    EXPECT_EQ(v1.eventFlags[2], EVENT_INFO_TIMESTAMP);
    EXPECT_EQ(v1.payloadCount, 0u);

    // Pushed again because the version 1 wait has used up the first record, even without
    // delivering its payload.
    e.board.push(2, {5, 6 | w::timestamp, 0, 0, 1, 2, 7 | w::end});
    EventInfoBlock v2 = block(2);
    EXPECT_EQ(e.engine->waitForEvents(0x4, 1000, 0, &v2), 0x4u);
    EXPECT_EQ(v2.eventFlags[2], EVENT_INFO_TIMESTAMP | EVENT_INFO_PAYLOAD);
    EXPECT_EQ(v2.timestamps[2], 0x10002ull);
    ASSERT_EQ(v2.payloadCount, 3u) << "the marked word counts, its four words do not";
    EXPECT_EQ(v2.payload[0], 5);
    // The last word was sent as 7 with the end mark; the mark must not show in the payload.
    EXPECT_EQ(v2.payload[2], 7);

    // 258 payload words fit a record of at most 259, but not the info block: the last four are cut
    // off.
    std::vector<uint32_t> longRecord(258, 9);
    longRecord.back() |= w::end;
    for (uint32_t word : longRecord)
        e.board.push(2, {word});
    EventInfoBlock big = block(2);
    EXPECT_EQ(e.engine->waitForEvents(0x4, 1000, 0, &big), 0x4u);
    EXPECT_EQ(big.payloadCount, 254u);
}

TEST(EventEngine, NamesMasksAndPayloadSizes)
{
    Engine e;
    EXPECT_EQ(e.engine->getEventMask("FrameEnd"), 0x2u);
    EXPECT_EQ(e.engine->getEventMask("frameend"), 0u);
    EXPECT_STREQ(e.engine->getEventName(0x4), "Data");
    // A name or payload size belongs to a single event, so two bits are refused even though both
    // events here are payload-free.
    EXPECT_EQ(e.engine->getEventName(0x3), nullptr);
    EXPECT_EQ(e.engine->getEventPayload(0x4), 255);
    EXPECT_EQ(e.engine->getEventPayload(0x1), 0);
    EXPECT_EQ(e.engine->getEventPayload(0x3), -2160);
    EXPECT_EQ(e.engine->getEventCount(), 3);
}

TEST(EventEngine, QueueHeldElsewhereRefusesEnableAndClear)
{
    Engine e;
    // Only Data's queue is held. The board's own code -28 must come through unchanged, and the
    // refused enable must leave no bit active.
    e.board.taken[2] = 1;
    EXPECT_EQ(e.engine->activateEvents(0x4, true), -28);
    EXPECT_EQ(e.engine->clearEvents(0x4), -28);
    EXPECT_EQ(e.engine->activeMask(), 0u);
}

namespace {
// Shared between the engine's callback thread, which writes the counts, and the test, which reads
// them; hence the atomics.
struct CallbackLog {
    std::atomic<int> calls{0};
    std::atomic<uint64_t> lastMask{0};
    std::atomic<int32_t> result{0};
    EventEngine* engine = nullptr;
    // Starts at 1 so that a 0 can only come from a removal that succeeded.
    std::atomic<int32_t> removeResult{1};
};

int32_t countingCallback(uint32_t low, uint32_t high, void* user, EventInfoBlock*)
{
    auto* log = static_cast<CallbackLog*>(user);
    // Stored before the count goes up: a test that has seen calls reach 1 then reads the mask of
    // that call.
    log->lastMask = (uint64_t(high) << 32) | low;
    ++log->calls;
    return log->result.load();
}

int32_t removesItself(uint32_t, uint32_t, void* user, EventInfoBlock*)
{
    auto* log = static_cast<CallbackLog*>(user);
    ++log->calls;
    // Runs on the very thread that a removal otherwise waits for, so waiting here would never end.
    log->removeResult = log->engine->unregisterEventCallback(0x1, 0);
    return 0;
}

bool waitFor(const std::function<bool()>& done)
{
    // Gives up after 3000 sleeps of at least 1 ms, then asks once more; the condition may run many
    // times and must not change anything.
    for (int i = 0; i < 3000 && !done(); ++i)
        std::this_thread::sleep_for(1ms);
    return done();
}
}  // namespace

TEST(EventEngine, CallbackRegistrationDeliversAndRemovalWaitsForTheThread)
{
    Engine e;
    CallbackLog log;
    EventInfoBlock info = block(1);
    ASSERT_EQ(e.engine->registerEventCallback(0x3, &countingCallback, &log, 0, &info), 0);
    EXPECT_EQ(e.engine->callbackMask(), 0x3u);
    // Bit 0x2 already belongs to the first registration, hence -28. The three calls after it use
    // the free bit 0x4, so their refusals come from the flags or the null function, not from a
    // taken slot.
    EXPECT_EQ(e.engine->registerEventCallback(0x2, &countingCallback, &log, 0, &info), -28);
    EXPECT_EQ(e.engine->registerEventCallback(0x4, &countingCallback, &log, 1, &info), -2130);
    EXPECT_EQ(e.engine->registerEventCallback(0x4, &countingCallback, &log, 2, &info), -2070);
    EXPECT_EQ(e.engine->registerEventCallback(0x4, nullptr, &log, 0, &info), -2070);
    // No event was enabled; the fake board serves pushed words whatever its registers hold.
    e.board.push(1, {0x2 | w::end});
    ASSERT_TRUE(waitFor([&] { return log.calls.load() == 1; }));
    EXPECT_EQ(log.lastMask.load(), 0x2u);
    EXPECT_EQ(e.engine->unregisterEventCallback(0x3, 0), 0);
    EXPECT_EQ(e.engine->callbackMask(), 0u);
    EXPECT_EQ(e.engine->unregisterEventCallback(0x4, 0), 0) << "bits without a callback";
    EXPECT_EQ(e.engine->registerEventCallback(0x3, &countingCallback, &log, 0, &info), 0) << "slots free again";
}

TEST(EventEngine, PartialRemovalKeepsTheOtherBitsGoing)
{
    Engine e;
    CallbackLog log;
    ASSERT_EQ(e.engine->registerEventCallback(0x3, &countingCallback, &log, 0, nullptr), 0);
    // Takes one bit out of a registration of two; the callback must go on for FrameEnd, which
    // shares the queue.
    EXPECT_EQ(e.engine->unregisterEventCallback(0x1, 0), 0);
    e.board.push(1, {0x2 | w::end});
    ASSERT_TRUE(waitFor([&] { return log.calls.load() == 1; }));
    EXPECT_EQ(log.lastMask.load(), 0x2u);
}

TEST(EventEngine, CallbackReturningNonZeroEndsItsThreadButKeepsTheSlots)
{
    Engine e;
    CallbackLog log;
    log.result = 7;
    ASSERT_EQ(e.engine->registerEventCallback(0x1, &countingCallback, &log, 0, nullptr), 0);
    // The second record is there to tempt the thread: had it survived the result 7, the 30 ms
    // below would let it count a second call.
    e.board.push(1, {0x1 | w::end, 0x1 | w::end});
    ASSERT_TRUE(waitFor([&] { return log.calls.load() == 1; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(log.calls.load(), 1);
    // Still -28, because an ended thread does not free its bit; only the removal does.
    EXPECT_EQ(e.engine->registerEventCallback(0x1, &countingCallback, &log, 0, nullptr), -28);
    EXPECT_EQ(e.engine->unregisterEventCallback(0x1, 0), 0);
}

TEST(EventEngine, CallbackThatRemovesItselfDoesNotHang)
{
    Engine e;
    CallbackLog log;
    log.engine = e.engine.get();
    ASSERT_EQ(e.engine->registerEventCallback(0x1, &removesItself, &log, 0, nullptr), 0);
    e.board.push(1, {0x1 | w::end});
    ASSERT_TRUE(waitFor([&] { return log.removeResult.load() == 0; }));
    EXPECT_EQ(e.engine->callbackMask(), 0u);
    EXPECT_EQ(log.calls.load(), 1);
}

TEST(EventEngine, DestroyingTheEngineEndsRunningCallbackThreads)
{
    // Lives outside the inner scope, so it outlasts the engine and the thread that holds its
    // address.
    CallbackLog log;
    const int before = threadsNamed("quon-event-cb");
    {
        Engine e;
        ASSERT_EQ(e.engine->registerEventCallback(0x1, &countingCallback, &log, 0, nullptr), 0);
        ASSERT_EQ(e.engine->activateEvents(0x1, true), 0);
        // Waits until the thread shows up under its name, measured against the earlier count;
        // otherwise the check after the scope could pass without a thread ever having run.
        ASSERT_TRUE(waitFor([&] { return threadsNamed("quon-event-cb") == before + 1; }));
    }
    // Ended and joined, not left running over the freed tables.
    EXPECT_EQ(threadsNamed("quon-event-cb"), before);
    EXPECT_EQ(log.calls.load(), 0);
}

TEST(EventEngine, ManyThreadsWaitingOnOneEventEachRecordGoesOnce)
{
    Engine e;
    std::atomic<int> received{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> waiters;
    for (int t = 0; t < 4; ++t)
        waiters.emplace_back([&] {
            // The short 5 ms wait lets each thread notice stop soon after the queue has run dry.
            while (!stop)
                if (e.engine->waitForEvents(0x1, 5, 0, nullptr))
                    ++received;
        });
    for (int i = 0; i < 200; ++i)
        e.board.push(1, {0x1 | w::end});
    ASSERT_TRUE(waitFor([&] { return received.load() == 200; }));
    stop = true;
    for (auto& t : waiters)
        t.join();
    // Read again after the joins, when no waiter can add to it: a record handed out twice would
    // push the count above 200.
    EXPECT_EQ(received.load(), 200);
}
