// Events end to end: a grabber opened on the simulated board with a design
// that has a payload-free group of two members (FrameStart, FrameEnd), a
// variable-payload source (TriggerLog) and a fixed-payload one (Histogram).
// Records are injected into the board's event queues through the simulator's
// test interface and read back through the exports: waits, flags, time
// stamps, payloads, damaged and over-long records, a full queue, event
// callbacks and asynchronous notification.
#include "ChildProcess.h"
#include "OpenGrabber.h"
#include "RuntimeSweep.h"
#include "TempDir.h"
#include "ThreadsNamed.h"

#include <logging_dispatcher_test.h>
#include <outside/logging_dispatcher.h>
#include <outside/quon_hal.h>
#include <quon_event_info.h>
#include <quon_sim_control.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using quon::runtime::testing::threadsNamed;
using quon::testing::OpenGrabber;

constexpr uint32_t board = 0;
// Event bits of the design, in the order the design lists its events.
constexpr uint64_t frameStart = 1, frameEnd = 2, triggerLog = 4, histogram = 8;
// Event queues (group ids) of the design.
constexpr uint32_t frameQueue = 1, triggerQueue = 2;
// Bits of an event data word.
constexpr uint32_t endBit = 0x10000, lostBit = 0x20000, stampBit = 0x40000;

void injectWords(uint32_t queue, const std::vector<uint32_t>& words)
{
    ASSERT_EQ(quonSimInjectQueueWords(board, queue, words.data(), static_cast<uint32_t>(words.size())),
              static_cast<int>(words.size()));
}

void injectRecord(uint32_t queue, uint16_t members, const std::vector<uint16_t>& payload = {},
                  std::optional<uint64_t> stamp = std::nullopt)
{
    // The simulator answers with the words it took.
    ASSERT_GT(quonSimInjectEvent(board, queue, members, payload.data(), static_cast<uint32_t>(payload.size()),
                                 stamp.has_value(), stamp.value_or(0), false),
              0);
}

EventInfoBlock freshBlock(uint32_t version)
{
    EventInfoBlock block;
    std::memset(&block, 0, sizeof block);
    block.version = version;
    return block;
}

// Waits up to a limit for a condition polled every millisecond.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 3000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}


std::string threadName()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

class EventsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(grabber) << grabber.failure();
        handle = grabber.get();
        ASSERT_EQ(Zu_activateEvents(handle, frameStart | frameEnd, 1), 0);
        ASSERT_EQ(Zu_activateEvents(handle, triggerLog, 1), 0);
    }
    void TearDown() override
    {
        if (handle)
            Zu_registerEventCallback(handle, ~0ull, nullptr, nullptr, 0, nullptr);
    }

    uint64_t wait(uint64_t mask, EventInfoBlock* info, uint32_t flags = 0, uint32_t seconds = 2)
    {
        return Zu_eventWait(handle, mask, seconds, flags, info);
    }

    OpenGrabber grabber;
    Zu_Struct_s* handle = nullptr;
};

// ---- Names, masks and payload sizes --------------------------------------------

TEST_F(EventsEndToEnd, NamesMasksAndPayloadSizesComeFromTheDesign)
{
    // Four user events; the design's internal event has no name for the application.
    EXPECT_EQ(Zu_getEventCount(handle), 4);
    const struct {
        const char* name;
        uint64_t mask;
        int32_t payload;
    } events[] = {{"FrameStart", frameStart, 0},
                  {"FrameEnd", frameEnd, 0},
                  {"TriggerLog", triggerLog, 255},
                  {"Histogram", histogram, 4}};
    for (const auto& e : events) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(Zu_getEventMask(handle, e.name), e.mask);
        ASSERT_NE(Zu_getEventName(handle, e.mask), nullptr);
        EXPECT_STREQ(Zu_getEventName(handle, e.mask), e.name);
        EXPECT_EQ(Zu_getEventPayload(handle, e.mask), e.payload);
    }
    // An unknown name: no mask, and no failure left behind, although the
    // design's own lookup records one.
    EXPECT_EQ(Zu_getEventMask(handle, "NoSuchEvent"), 0u);
    EXPECT_EQ(Zu_getLastErrorNumber(handle), 0);
    EXPECT_EQ(Zu_getEventName(handle, 1ull << 40), nullptr);
    EXPECT_EQ(Zu_getLastErrorNumber(handle), 0);
    // Two payload-free events are no single event; a payload event with
    // another one cannot be combined.
    EXPECT_EQ(Zu_getEventPayload(handle, frameStart | frameEnd), -2160);
    EXPECT_EQ(Zu_getEventPayload(handle, triggerLog | frameStart), -2162);
    EXPECT_EQ(Zu_getLastErrorNumber(handle), -2162);
}

// ---- The payload-free group of two members ---------------------------------------

TEST_F(EventsEndToEnd, RecordOfBothMembersReachesBothWithItsTimeStamp)
{
    const uint64_t stamp = 0x0001000200030004ull;
    injectRecord(frameQueue, 0b11, {}, stamp);
    EventInfoBlock info = freshBlock(1);
    EXPECT_EQ(wait(frameStart | frameEnd, &info), frameStart | frameEnd);
    for (int bit : {0, 1}) {
        EXPECT_EQ(info.eventFlags[bit], EVENT_INFO_TIMESTAMP) << bit;
        EXPECT_EQ(info.timestamps[bit], stamp) << bit;
    }

    // Two records, two time stamps: each member keeps its own.
    injectRecord(frameQueue, 0b01, {}, 0x1111);
    injectRecord(frameQueue, 0b10, {}, 0x2222);
    info = freshBlock(1);
    EXPECT_EQ(wait(frameStart | frameEnd, &info), frameStart | frameEnd);
    EXPECT_EQ(info.timestamps[0], 0x1111u);
    EXPECT_EQ(info.timestamps[1], 0x2222u);

    // A record without time stamp sets no flag; nothing left afterwards.
    injectRecord(frameQueue, 0b10);
    info = freshBlock(1);
    EXPECT_EQ(wait(frameEnd, &info), frameEnd);
    EXPECT_EQ(info.eventFlags[1], 0u);
    EXPECT_EQ(wait(frameStart | frameEnd, &info, 0, 0), 0u);
    EXPECT_EQ(Zu_getLastErrorNumber(handle), 0) << "a time-out is no failure";
}

TEST_F(EventsEndToEnd, WaitChecksItsArguments)
{
    EventInfoBlock info = freshBlock(0);
    EXPECT_EQ(wait(frameStart, &info, 0, 0), 0u);
    EXPECT_EQ(Zu_getLastErrorNumber(handle), -2070) << "version 0";
    EXPECT_EQ(wait(frameStart, nullptr, 2, 0), 0u);
    EXPECT_EQ(Zu_getLastErrorNumber(handle), -2070) << "flags 2";
    EXPECT_EQ(wait(1ull << 40, nullptr, 0, 0), 0u);
    EXPECT_EQ(Zu_getLastErrorNumber(handle), -2162);
    EXPECT_EQ(wait(triggerLog | frameStart, nullptr, 0, 0), 0u);
    EXPECT_EQ(Zu_getLastErrorNumber(handle), -2161);
    EXPECT_EQ(wait(0, nullptr, 0, 0), 0u);
    EXPECT_EQ(Zu_getLastErrorNumber(handle), -2162);
    EXPECT_EQ(Zu_eventWait(nullptr, frameStart, 0, 0, nullptr), 0u);
    EXPECT_EQ(Zu_getLastErrorNumber(nullptr), -2001);
}

TEST_F(EventsEndToEnd, WaitWithoutRecordsLastsItsTimeOut)
{
    EventInfoBlock info = freshBlock(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait(frameStart | frameEnd, &info, 0, 1), 0u);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 950ms);
    EXPECT_LT(waited, 5000ms) << "five times the time-out: a loaded machine may be slow to wake the waiter";
    EXPECT_EQ(Zu_getLastErrorNumber(handle), 0);
}

TEST_F(EventsEndToEnd, ClearingAndReEnablingEmptyTheQueues)
{
    injectRecord(frameQueue, 0b01);
    EXPECT_EQ(Zu_clearEvents(handle, frameStart), 0);
    EventInfoBlock info = freshBlock(1);
    EXPECT_EQ(wait(frameStart, &info, 0, 0), 0u);

    // Records of a disabled member are kept with its group's reading, and
    // dropped when it is enabled again.
    ASSERT_EQ(Zu_activateEvents(handle, frameEnd, 0), 0);
    injectRecord(frameQueue, 0b11);
    EXPECT_EQ(wait(frameStart, &info), frameStart);
    ASSERT_EQ(Zu_activateEvents(handle, frameEnd, 1), 0);
    EXPECT_EQ(wait(frameEnd, &info, 0, 0), 0u);
    EXPECT_EQ(Zu_activateEvents(handle, frameEnd, 2), -2070);
    EXPECT_EQ(Zu_activateEvents(handle, 1ull << 40, 1), -2162);
    EXPECT_EQ(Zu_activateEvents(handle, ~0ull, 0), 0) << "disabling everything goes on regardless";
}

TEST_F(EventsEndToEnd, FixedPayloadRecordsMustHaveTheirLength)
{
    constexpr uint32_t histogramQueue = 3;
    ASSERT_EQ(Zu_activateEvents(handle, histogram, 1), 0);
    injectRecord(histogramQueue, 0, {1, 2, 3});  // one word short: dropped
    injectRecord(histogramQueue, 0, {4, 5, 6, 7}, 0x99);
    EventInfoBlock info = freshBlock(2);
    EXPECT_EQ(wait(histogram, &info), histogram);
    EXPECT_EQ(info.eventFlags[3], EVENT_INFO_LOST | EVENT_INFO_TIMESTAMP | EVENT_INFO_PAYLOAD);
    EXPECT_EQ(info.timestamps[3], 0x99u);
    ASSERT_EQ(info.payloadCount, 4u);
    EXPECT_EQ(info.payload[3], 7u);
}

// ---- Damaged records of the group -----------------------------------------------

struct DamageCase {
    const char* name;
    std::vector<uint32_t> words;  // into the group's queue, before a good record of member 0
    bool goodAfterFirstWait;      // the good record arrives only after the first wait
    // What successive waits for FrameStart deliver: the record's flags, or
    // none (-1: the wait returns 0).
    std::vector<int64_t> deliveries;
};

class DamagedRecords : public EventsEndToEnd, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedRecords, AreDroppedAndCountedNeverRead)
{
    const DamageCase& c = GetParam();
    injectWords(frameQueue, c.words);
    if (!c.goodAfterFirstWait)
        injectRecord(frameQueue, 0b01);
    for (size_t i = 0; i < c.deliveries.size(); ++i) {
        SCOPED_TRACE("wait " + std::to_string(i));
        EventInfoBlock info = freshBlock(1);
        const bool expected = c.deliveries[i] >= 0;
        EXPECT_EQ(wait(frameStart, &info, 0, expected ? 2 : 0), expected ? frameStart : 0);
        if (expected) {
            EXPECT_EQ(info.eventFlags[0], static_cast<uint32_t>(c.deliveries[i]));
        }
        if (i == 0 && c.goodAfterFirstWait)
            injectRecord(frameQueue, 0b01);
    }
    // Nothing more is delivered afterwards.
    EventInfoBlock info = freshBlock(1);
    EXPECT_EQ(wait(frameStart, &info, 0, 0), 0u);
}

constexpr int64_t none = -1, clean = 0, lost = EVENT_INFO_LOST;

const DamageCase damageCases[] = {
    {"WrongLengthForItsMember", {0x1, 0x5, 0x6 | endBit}, false, {lost}},
    {"TwoTimeStampMarks", {0x1 | stampBit, 0x1 | stampBit, 2, 3, 4 | endBit}, false, {lost}},
    {"LongerThanAnyRecord", {0x1, 1, 2, 3, 4, 5, 6, 7 | endBit}, false, {lost}},
    {"LostBitFromTheBoard", {0x1 | lostBit | endBit}, false, {lost, clean}},
    {"LostBitInTheMiddleStartsANewRecord", {0x1, 0x2 | lostBit | endBit}, false, {lost}},
    {"CutOffAtTheEndOfTheQueue", {0x1}, true, {none, lost}},
    {"HeaderOfNoMember", {0x4 | endBit}, false, {clean}},
    {"TimeStampMarkWithoutItsWords", {0x1 | stampBit, 7 | endBit}, true, {clean, clean}},
    {"TimeStampMarkWithoutItsWordsBeforeARecord", {0x1 | stampBit, 7 | endBit}, false, {clean, clean}},
};

INSTANTIATE_TEST_SUITE_P(Group, DamagedRecords, ::testing::ValuesIn(damageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The variable-payload source -----------------------------------------------

TEST_F(EventsEndToEnd, VariablePayloadWithTimeStamp)
{
    std::vector<uint16_t> payload;
    for (uint16_t i = 0; i < 10; ++i)
        payload.push_back(static_cast<uint16_t>(0xA000 + i));
    injectRecord(triggerQueue, 0, payload, 0x00AA00BB00CC00DDull);
    EventInfoBlock info = freshBlock(2);
    EXPECT_EQ(wait(triggerLog, &info), triggerLog);
    EXPECT_EQ(info.eventFlags[2], EVENT_INFO_TIMESTAMP | EVENT_INFO_PAYLOAD);
    EXPECT_EQ(info.timestamps[2], 0x00AA00BB00CC00DDull);
    ASSERT_EQ(info.payloadCount, 10u);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), info.payload));

    // Version 1 gets flags and time stamp, never the payload.
    injectRecord(triggerQueue, 0, {1, 2, 3}, 0x42);
    info = freshBlock(1);
    info.payloadCount = 0xDEAD;
    EXPECT_EQ(wait(triggerLog, &info), triggerLog);
    EXPECT_EQ(info.eventFlags[2], EVENT_INFO_TIMESTAMP);
    EXPECT_EQ(info.timestamps[2], 0x42u);
    EXPECT_EQ(info.payloadCount, 0xDEADu);
}

TEST_F(EventsEndToEnd, OverLongPayloadsStayInsideTheBlock)
{
    // The longest record the board may send: 258 payload words, more than the
    // block's 254 values. Nothing is written behind the block.
    struct Guarded {
        EventInfoBlock info;
        uint32_t canary[64];
    } guarded;
    std::memset(&guarded, 0x5A, sizeof guarded);
    std::memset(&guarded.info, 0, sizeof guarded.info);
    guarded.info.version = 2;
    std::vector<uint16_t> payload(258);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint16_t>(i + 1);
    injectRecord(triggerQueue, 0, payload);
    EXPECT_EQ(wait(triggerLog, &guarded.info), triggerLog);
    EXPECT_EQ(guarded.info.payloadCount, 254u);
    EXPECT_TRUE(std::equal(payload.begin(), payload.begin() + 254, guarded.info.payload));
    for (uint32_t word : guarded.canary)
        ASSERT_EQ(word, 0x5A5A5A5Au);

    // Longer than any record: skipped up to its end and counted as lost.
    std::vector<uint32_t> tooLong(300, 0x7);
    tooLong.back() |= endBit;
    injectWords(triggerQueue, tooLong);
    injectRecord(triggerQueue, 0, {9, 8, 7});
    EventInfoBlock info = freshBlock(2);
    EXPECT_EQ(wait(triggerLog, &info), triggerLog);
    EXPECT_EQ(info.eventFlags[2], EVENT_INFO_LOST | EVENT_INFO_PAYLOAD);
    ASSERT_EQ(info.payloadCount, 3u);
    EXPECT_EQ(info.payload[0], 9u);
    EXPECT_EQ(wait(triggerLog, &info, 0, 0), 0u);
}

// ---- Switching on, raced by a record put in at once -------------------------------

// The board shows the events switched on; a record put in from that moment on
// must reach the wait, at whatever point of the switching on the board is
// looked at (the tool polls it without pause, after a random delay).
TEST_F(EventsEndToEnd, RecordPutInOnceSwitchedOnAlwaysArrives)
{
    struct Case {
        const char* title;
        uint64_t event;
        uint32_t queue;
        uint16_t members;
        std::vector<uint16_t> payload;
    };
    const Case cases[] = {
        {"a member of a group of two", frameEnd, frameQueue, 0x2, {}},
        {"a sole member with a payload", histogram, 3, 0, {1, 2, 3, 4}},
    };
    ASSERT_EQ(Zu_activateEvents(handle, frameStart | frameEnd, 0), 0);
    std::mt19937 random(std::random_device{}());
    constexpr int rounds = 150;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        int arrived = 0;
        for (int round = 0; round < rounds; ++round) {
            std::atomic<int> put{0};
            std::thread tool([&] {
                const auto end = std::chrono::steady_clock::now() + 5s;
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
                while (quonSimEventsSwitchedOn(board, c.queue, c.members) <= 0)
                    if (std::chrono::steady_clock::now() > end)
                        return;
                put = quonSimInjectEvent(board, c.queue, c.members, c.payload.data(),
                                         static_cast<uint32_t>(c.payload.size()), false, 0, false);
            });
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
            const int32_t on = Zu_activateEvents(handle, c.event, 1);
            tool.join();
            ASSERT_EQ(on, 0);
            ASSERT_GT(put.load(), 0) << "the tool never saw the events switched on";
            EventInfoBlock info = freshBlock(1);
            if (wait(c.event, &info, 0, 2) == c.event)
                ++arrived;
            ASSERT_EQ(Zu_activateEvents(handle, c.event, 0), 0);
        }
        EXPECT_EQ(arrived, rounds);
    }
}

// ---- A full queue ---------------------------------------------------------------

TEST_F(EventsEndToEnd, FullQueueDropsRecordsAndTheNextOneCarriesTheLoss)
{
    // FrameStart's queue holds 1280 one-word records. A wait for FrameEnd reads
    // the whole group: 1300 FrameStart records, then one FrameEnd record.
    std::vector<uint32_t> words(1300, 0x1 | endBit);
    words.push_back(0x2 | endBit);
    injectWords(frameQueue, words);
    EventInfoBlock info = freshBlock(1);
    EXPECT_EQ(wait(frameEnd, &info), frameEnd);

    // The oldest record is there; the rest are dropped with the wait's flag 1.
    info = freshBlock(1);
    EXPECT_EQ(wait(frameStart, &info, 1), frameStart);
    EXPECT_EQ(info.eventFlags[0], EVENT_INFO_DISCARDED);
    EXPECT_EQ(wait(frameStart, &info, 0, 0), 0u);

    // The records that did not fit are reported with the next one.
    injectRecord(frameQueue, 0b01);
    info = freshBlock(1);
    EXPECT_EQ(wait(frameStart, &info), frameStart);
    EXPECT_EQ(info.eventFlags[0], EVENT_INFO_LOST);
}

// ---- Event callbacks ------------------------------------------------------------

struct CallbackProbe {
    std::atomic<int> calls{0};
    std::atomic<uint64_t> mask{0};
    std::atomic<uint32_t> flags{0};
    std::atomic<bool> onCallbackThread{false};
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    std::chrono::milliseconds hold{0};
    int32_t result = 0;
    Zu_Struct_s* removeOwnRegistration = nullptr;  // the handle, when the callback removes itself
    std::atomic<int32_t> removalResult{1};
};

int32_t probeCallback(uint32_t low, uint32_t high, void* userData, EventInfoBlock* info)
{
    auto& probe = *static_cast<CallbackProbe*>(userData);
    probe.inside = true;
    probe.mask = (uint64_t(high) << 32) | low;
    probe.flags = info ? info->eventFlags[0] : 0;
    probe.onCallbackThread = threadName() == "quon-event-cb";
    std::this_thread::sleep_for(probe.hold);
    if (probe.removeOwnRegistration)
        probe.removalResult = Zu_registerEventCallback(probe.removeOwnRegistration, probe.mask, nullptr, nullptr, 0,
                                                       nullptr);
    ++probe.calls;
    probe.finished = true;
    return probe.result;
}

TEST_F(EventsEndToEnd, CallbackRunsOnItsOwnThreadUntilRemoved)
{
    const int before = threadsNamed("quon-event-cb");
    CallbackProbe probe;
    EventInfoBlock info = freshBlock(1);
    ASSERT_EQ(Zu_registerEventCallback(handle, frameStart | frameEnd, probeCallback, &probe, 0, &info), 0);
    EXPECT_TRUE(eventually([&] { return threadsNamed("quon-event-cb") == before + 1; }))
        << "one thread per registration";

    injectRecord(frameQueue, 0b01, {}, 0x77);
    ASSERT_TRUE(eventually([&] { return probe.calls.load() == 1; }));
    EXPECT_EQ(probe.mask.load(), frameStart);
    EXPECT_EQ(probe.flags.load(), EVENT_INFO_TIMESTAMP);
    EXPECT_TRUE(probe.onCallbackThread.load());

    ASSERT_EQ(Zu_registerEventCallback(handle, frameStart | frameEnd, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(threadsNamed("quon-event-cb"), before) << "removal ends the thread";
    // The next record reaches a waiter (the runtime took it) and not the callback.
    injectRecord(frameQueue, 0b01, {}, 0x78);
    EventInfoBlock waited = freshBlock(1);
    EXPECT_EQ(wait(frameStart, &waited), frameStart);
    EXPECT_EQ(waited.timestamps[0], 0x78u);
    EXPECT_EQ(probe.calls.load(), 1);
}

TEST_F(EventsEndToEnd, RemovalWaitsForARunningCallback)
{
    CallbackProbe probe;
    probe.hold = 300ms;
    ASSERT_EQ(Zu_registerEventCallback(handle, frameEnd, probeCallback, &probe, 0, nullptr), 0);
    injectRecord(frameQueue, 0b10);
    ASSERT_TRUE(eventually([&] { return probe.inside.load(); }));
    EXPECT_EQ(Zu_registerEventCallback(handle, frameEnd, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_TRUE(probe.finished.load()) << "removal returned while the callback still ran";
}

TEST_F(EventsEndToEnd, CallbackThatRemovesItselfDoesNotHang)
{
    const int before = threadsNamed("quon-event-cb");
    CallbackProbe probe;
    probe.removeOwnRegistration = handle;
    ASSERT_EQ(Zu_registerEventCallback(handle, frameStart, probeCallback, &probe, 0, nullptr), 0);
    const auto start = std::chrono::steady_clock::now();
    injectRecord(frameQueue, 0b01);
    ASSERT_TRUE(eventually([&] { return probe.finished.load(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(probe.removalResult.load(), 0);
    EXPECT_TRUE(eventually([&] { return threadsNamed("quon-event-cb") == before; }));
    // The bit is free again.
    CallbackProbe next;
    ASSERT_EQ(Zu_registerEventCallback(handle, frameStart, probeCallback, &next, 0, nullptr), 0);
    injectRecord(frameQueue, 0b01);
    EXPECT_TRUE(eventually([&] { return next.calls.load() == 1; }));
    EXPECT_EQ(probe.calls.load(), 1);
}

TEST_F(EventsEndToEnd, CallbackThatReturnsNonZeroEndsItsThreadButKeepsItsBits)
{
    const int before = threadsNamed("quon-event-cb");
    CallbackProbe probe;
    probe.result = 1;
    ASSERT_EQ(Zu_registerEventCallback(handle, frameStart, probeCallback, &probe, 0, nullptr), 0);
    injectRecord(frameQueue, 0b01);
    ASSERT_TRUE(eventually([&] { return probe.calls.load() == 1; }));
    EXPECT_TRUE(eventually([&] { return threadsNamed("quon-event-cb") == before; }));
    CallbackProbe other;
    EXPECT_EQ(Zu_registerEventCallback(handle, frameStart, probeCallback, &other, 0, nullptr), -28);
    EXPECT_EQ(Zu_registerEventCallback(handle, frameStart, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(Zu_registerEventCallback(handle, frameStart, probeCallback, &other, 0, nullptr), 0);
}

TEST_F(EventsEndToEnd, FreeingTheGrabberEndsARunningCallbackFirst)
{
    CallbackProbe probe;
    probe.hold = 200ms;
    EventInfoBlock info = freshBlock(2);
    ASSERT_EQ(Zu_registerEventCallback(handle, frameStart, probeCallback, &probe, 0, &info), 0);
    injectRecord(frameQueue, 0b01);
    ASSERT_TRUE(eventually([&] { return probe.inside.load(); }));
    EXPECT_EQ(grabber.release(), 0);
    handle = nullptr;
    EXPECT_TRUE(probe.finished.load()) << "the grabber went while its callback still ran";
    EXPECT_EQ(threadsNamed("quon-event-cb"), 0);
}

TEST_F(EventsEndToEnd, RegistrationErrorCodes)
{
    CallbackProbe probe;
    ASSERT_EQ(Zu_registerEventCallback(handle, frameStart, probeCallback, &probe, 0, nullptr), 0);
    EventInfoBlock versionZero = freshBlock(0);
    const struct {
        const char* what;
        uint64_t mask;
        Zu_EventCallback callback;
        void* userData;
        uint32_t flags;
        EventInfoBlock* info;
        int32_t expected;
        bool recorded;
    } cases[] = {
        {"second registration of a bit", frameStart, probeCallback, &probe, 0, nullptr, -28, true},
        {"overlapping registration", frameStart | frameEnd, probeCallback, &probe, 0, nullptr, -28, true},
        {"unknown event", 1ull << 40, probeCallback, &probe, 0, nullptr, -2162, true},
        {"payload event with another", triggerLog | frameEnd, probeCallback, &probe, 0, nullptr, -2161, true},
        {"zero mask", 0, probeCallback, &probe, 0, nullptr, -2162, true},
        {"flags 1", frameEnd, probeCallback, &probe, 1, nullptr, -2130, true},
        {"flags 2", frameEnd, probeCallback, &probe, 2, nullptr, -2070, true},
        {"user data without callback", frameEnd, nullptr, &probe, 0, nullptr, -2070, true},
        {"info of version 0", frameEnd, probeCallback, &probe, 0, &versionZero, -2070, true},
        {"removing bits without callback", frameEnd | histogram, nullptr, nullptr, 0, nullptr, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Zu_registerEventCallback(handle, c.mask, c.callback, c.userData, c.flags, c.info), c.expected);
        EXPECT_EQ(Zu_getLastErrorNumber(handle), c.expected);
    }
    EXPECT_EQ(Zu_registerEventCallback(nullptr, frameStart, probeCallback, &probe, 0, nullptr), -2001);
    EXPECT_EQ(Zu_getLastErrorNumber(nullptr), -2001);
    // The first registration still works.
    injectRecord(frameQueue, 0b01);
    EXPECT_TRUE(eventually([&] { return probe.calls.load() == 1; }));
}

// ---- Asynchronous notification ----------------------------------------------------

struct NotificationProbe {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> notification{0}, param1{0}, param2{0};
    std::atomic<bool> onBoardThread{false};
    std::atomic<void*> context{nullptr};
};

int notificationCallback(uint32_t notification, uint32_t param1, uint32_t param2, void* context)
{
    auto& probe = *static_cast<NotificationProbe*>(context);
    probe.notification = notification;
    probe.param1 = param1;
    probe.param2 = param2;
    probe.context = context;
    probe.onBoardThread = threadName() == "quon-sim-notify";
    ++probe.calls;
    return 0;
}

// QHalGetAsyncNotify of the hardware-abstraction library the runtime loaded.
int pendingNotification(QHalDevice* device)
{
    void* hal = dlopen((quon::testing::sdkDir() / "lib" / "libquon_hal.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!hal)
        return -1;
    auto get = reinterpret_cast<decltype(&QHalGetAsyncNotify)>(dlsym(hal, "QHalGetAsyncNotify"));
    uint32_t notification = 0, p1 = 0, p2 = 0;
    const int rc = get ? get(device, &notification, &p1, &p2) : -1;
    dlclose(hal);
    return rc == 0 ? static_cast<int>(notification) : -1;
}

TEST_F(EventsEndToEnd, AsyncNotificationReachesTheCallbackOnTheBoardsThread)
{
    // What the board still holds from before (another process may have left
    // a notification set): the reset below brings it back.
    const int before = pendingNotification(handle->device);
    NotificationProbe probe;
    ASSERT_EQ(Zu_registerAsyncNotifyCallback(handle, notificationCallback, &probe), 0);

    EXPECT_EQ(Zu_setAsyncNotify(handle, 3, 10, 20), 0);
    ASSERT_TRUE(eventually([&] { return probe.calls.load() == 1; }));
    EXPECT_EQ(probe.notification.load(), 3u);
    EXPECT_EQ(probe.param1.load(), 10u);
    EXPECT_EQ(probe.param2.load(), 20u);
    EXPECT_EQ(probe.context.load(), &probe);
    EXPECT_TRUE(probe.onBoardThread.load());
    EXPECT_EQ(pendingNotification(handle->device), 3);
    EXPECT_EQ(Zu_resetAsyncNotify(handle, 3, 0, 0), 0);
    EXPECT_EQ(pendingNotification(handle->device), before);

    // What the board raises by itself arrives the same way.
    ASSERT_EQ(quonSimInjectNotification(board, 7, 1, 2), 0);
    ASSERT_TRUE(eventually([&] { return probe.calls.load() == 2; }));
    EXPECT_EQ(probe.notification.load(), 7u);

    // A removed callback gets nothing more: once a callback still registered
    // has the notification after 4, 4 was handed out to every callback.
    ASSERT_EQ(Zu_unregisterAsyncNotifyCallback(handle, notificationCallback, &probe), 0);
    NotificationProbe witness;
    ASSERT_EQ(Zu_registerAsyncNotifyCallback(handle, notificationCallback, &witness), 0);
    EXPECT_EQ(Zu_setAsyncNotify(handle, 4, 0, 0), 0);
    EXPECT_EQ(Zu_setAsyncNotify(handle, 5, 0, 0), 0);
    ASSERT_TRUE(eventually([&] { return witness.notification.load() == 5u; }));
    EXPECT_EQ(probe.calls.load(), 2);
    ASSERT_EQ(Zu_unregisterAsyncNotifyCallback(handle, notificationCallback, &witness), 0);
    for (const uint32_t raised : {4u, 5u, 7u})
        EXPECT_EQ(Zu_resetAsyncNotify(handle, raised, 0, 0), 0) << "nothing left set for later tests";
    // A second removal is the library's failure, passed on.
    EXPECT_NE(Zu_unregisterAsyncNotifyCallback(handle, notificationCallback, &probe), 0);

    EXPECT_EQ(Zu_registerAsyncNotifyCallback(handle, nullptr, &probe), -2070);
    EXPECT_EQ(Zu_unregisterAsyncNotifyCallback(handle, nullptr, &probe), -2070);
    EXPECT_EQ(Zu_setAsyncNotify(nullptr, 1, 0, 0), -2001);
    EXPECT_EQ(Zu_resetAsyncNotify(nullptr, 1, 0, 0), -2001);
}

// A registration without a handle keeps the runtime in use (its logging stays
// attached to the dispatcher) until it is removed; one with a handle does not.
QUON_TEST_CHILD(handleLessNotification)
{
    const int32_t base = LoggingDispatcher_ClientCount();
    NotificationProbe probe;
    if (Zu_registerAsyncNotifyCallback(nullptr, notificationCallback, &probe) != 0)
        return 1;
    const int32_t inUse = LoggingDispatcher_ClientCount();
    if (inUse <= base)
        return 2;
    // A whole use of the library begins and ends meanwhile.
    if (Zu_InitLibraries(nullptr) < 0)
        return 3;
    Zu_FreeLibraries();
    if (LoggingDispatcher_ClientCount() != inUse)
        return 4;
    if (quonSimInjectNotification(board, 9, 0, 0) != 0 || !eventually([&] { return probe.calls.load() >= 1; }))
        return 5;
    if (Zu_unregisterAsyncNotifyCallback(nullptr, notificationCallback, &probe) != 0)
        return 6;
    if (LoggingDispatcher_ClientCount() != base)
        return 7;
    return 0;
}

QUON_TEST_CHILD(handleNotificationUse)
{
    const int32_t base = LoggingDispatcher_ClientCount();
    {
        OpenGrabber grabber;
        if (!grabber)
            return 1;
        NotificationProbe probe;
        if (Zu_registerAsyncNotifyCallback(grabber.get(), notificationCallback, &probe) != 0)
            return 2;
        if (Zu_unregisterAsyncNotifyCallback(grabber.get(), notificationCallback, &probe) != 0)
            return 3;
    }
    return LoggingDispatcher_ClientCount() == base ? 0 : 4;
}

TEST(EventsEndToEndProcess, HandleLessNotificationKeepsTheLibraryInUseUntilRemoved)
{
    EXPECT_EQ(quon::testing::waitChild(quon::testing::spawnChild("handleLessNotification")), 0);
}

TEST(EventsEndToEndProcess, NotificationWithHandleLeavesTheUseCountAlone)
{
    EXPECT_EQ(quon::testing::waitChild(quon::testing::spawnChild("handleNotificationUse")), 0);
}

// ---- A grabber freed from inside its own event callback ---------------------------

// How the callback lets its grabber go.
enum class FreedBy {
    TheCallback,          // Zu_FreeGrabber, and the process goes on
    AnExitHandler,        // exit() in the callback; an atexit handler frees it
};

struct SelfFree {
    Zu_Struct_s* handle = nullptr;
    FreedBy by = FreedBy::TheCallback;
    std::atomic<int32_t> result{1};
    std::atomic<bool> freed{false};
};

Zu_Struct_s* grabberFreedAtExit = nullptr;

void freeGrabberAtExit()
{
    if (grabberFreedAtExit)
        Zu_FreeGrabber(grabberFreedAtExit);
}

int32_t freeingCallback(uint32_t, uint32_t, void* userData, EventInfoBlock*)
{
    auto& self = *static_cast<SelfFree*>(userData);
    if (self.by == FreedBy::AnExitHandler) {
        grabberFreedAtExit = self.handle;
        std::atexit(freeGrabberAtExit);
        std::exit(0);
    }
    self.result = Zu_FreeGrabber(self.handle);
    self.freed = true;
    return 0;
}

// args: runtime folder, how the grabber goes. 0, or the step that failed.
QUON_TEST_CHILD(freeFromOwnEventCallback)
{
    ::setenv("QUON_RUNTIME_DIR", args[0].c_str(), 1);
    SelfFree self;
    self.by = static_cast<FreedBy>(std::stoi(args[1]));
    self.handle = Zu_InitEx(quon::testing::testDesignArgument(quon::testing::TestDesign::QuadDmaEvents).c_str(),
                            board, 0);
    if (!self.handle)
        return 1;
    if (Zu_activateEvents(self.handle, frameStart, 1) != 0 ||
        Zu_registerEventCallback(self.handle, frameStart, freeingCallback, &self, 0, nullptr) != 0)
        return 2;
    const uint16_t none = 0;
    if (quonSimInjectEvent(board, frameQueue, 0b01, &none, 0, false, 0, false) <= 0)
        return 3;
    if (!eventually([&] { return self.freed.load(); }, 10s))
        return 4;
    if (self.result.load() != 0)
        return 5;
    // The callback's thread ends once it returns, and the board is free again.
    if (!eventually([] { return threadsNamed("quon-event-cb") == 0; }))
        return 6;
    OpenGrabber again;
    return again ? 0 : 7;
}

TEST(EventsEndToEndProcess, AGrabberFreedInsideItsOwnCallbackLeavesTheProcessGoingAndNothingBehind)
{
    struct Row {
        const char* title;
        FreedBy by;
    };
    const Row rows[] = {
        {"Zu_FreeGrabber in the callback", FreedBy::TheCallback},
        {"exit() in the callback, an atexit handler frees the grabber", FreedBy::AnExitHandler},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        quon::testing::TempDir dir;
        const std::filesystem::path runtime = dir.path() / "runtime";
        ASSERT_TRUE(std::filesystem::create_directories(runtime));
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        const pid_t child = quon::testing::spawnChild(
            "freeFromOwnEventCallback", {runtime.string(), std::to_string(static_cast<int>(row.by))});
        EXPECT_EQ(quon::testing::waitChild(child, 60s), 0);
        EXPECT_EQ(quon::testing::blocksNamedAfter(runtime), 0) << "shared-memory blocks left behind";
    }
}

}  // namespace
