/*
 * Feeds hand-built queue words through an event group and checks which records reach each member's
 * fifo. A fake queue serves words from memory, and a fixture ties it to a group whose members each
 * have a source and a fifo. A typical test adds members, pushes raw words, calls readData, and
 * then drains the fifos; some call readRecord directly to inspect one parsed record. Members must
 * be added before the group reads, because the expected record lengths come from their payload
 * sizes.
 */
#include "EventRecords.h"

#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <vector>

using namespace quon::runtime;
namespace w = eventword;

namespace {

// Hands out only what a test has pushed. A read may return fewer words than asked for, or none,
// which lets a test run the queue dry inside a record.
class FakeQueue : public EventQueueAccess {
public:
    std::deque<uint32_t> words;
    std::map<uint32_t, uint32_t> registers;
    HalStatus acquireQueue(uint32_t) override { return {}; }
    void releaseQueue(uint32_t) override {}
    HalResult<int> wordsWaiting(uint32_t) override { return static_cast<int>(words.size()); }
    HalResult<int> readWords(uint32_t, uint32_t* buffer, uint32_t bytes) override
    {
        size_t n = std::min<size_t>(bytes / 4, words.size());
        for (size_t i = 0; i < n; ++i) {
            buffer[i] = words.front();
            words.pop_front();
        }
        // The result is in bytes, while wordsWaiting() counts words.
        return static_cast<int>(n * 4);
    }
    HalStatus writeRegister(uint32_t address, uint32_t value) override
    {
        registers[address] = value;
        return {};
    }
    void push(std::initializer_list<uint32_t> ws) { words.insert(words.end(), ws); }
};

struct Member {
    std::unique_ptr<EventSource> source;
    std::unique_ptr<EventFifo> fifo;
};

// A group on the fake queue with members (member index, payload words, event bit).
struct GroupFixture {
    FakeQueue queue;
    EventGroup group{&queue, 3};
    // Sources and fifos sit behind unique_ptr, so the raw pointers given to the group and the
    // references returned by add() stay valid when this vector grows.
    std::vector<Member> members;

    EventFifo& add(uint32_t member, uint32_t payload, unsigned bit, size_t capacity = 1024)
    {
        Member m;
        m.source = std::make_unique<EventSource>(3, member, "ev", 0x100 + bit, &queue, 1ull << bit, payload);
        m.fifo = std::make_unique<EventFifo>();
        m.fifo->setSource(m.source.get());
        // A record is at most one header word, the payload and four timestamp words, so a payload
        // of 2 gives 7.
        m.fifo->configure(payload == variablePayload ? 263 : payload + 5, capacity);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and add() must return
        // a reference.
        EXPECT_TRUE(group.addMember(member, m.fifo.get()));
        members.push_back(std::move(m));
        return *members.back().fifo;
    }
    std::vector<uint32_t> take(EventFifo& fifo)
    {
        uint32_t buf[maxRecordWords];
        size_t n = fifo.read(buf, maxRecordWords);
        return {buf, buf + n};
    }
};

using Words = std::vector<uint32_t>;

}  // namespace

TEST(EventRecords, TimestampIsBigEndianOver16BitWords)
{
    // Only the low 16 bits of each word count: 0xAB0001 contributes 0001 and 0xFFFF0003
    // contributes 0003.
    const uint32_t ts[] = {0xAB0001, 0x0002, 0xFFFF0003, 0x0004};
    EXPECT_EQ(decodeEventTimestamp(ts), 0x0001000200030004ull);
}

TEST(EventFifo, RefusesWholeRecordsAndReadsOneRecordAtATime)
{
    EventFifo fifo;
    fifo.configure(2, 5);
    const uint32_t a[] = {1, 2 | w::end};
    const uint32_t b[] = {3, 4, 5 | w::end};
    EXPECT_TRUE(fifo.write(a, 2));
    EXPECT_TRUE(fifo.write(b, 3));
    // The records of two and three words fill all five places, so not even one more word is taken.
    EXPECT_FALSE(fifo.write(a, 1));
    EXPECT_TRUE(fifo.isFull());
    uint32_t out[8];
    // The read stops at the end flag, although the buffer has room for eight words and five are
    // stored.
    EXPECT_EQ(fifo.read(out, 8), 2u);
    EXPECT_EQ(out[1], 2 | w::end);
    EXPECT_TRUE(fifo.write(a, 2));  // wraps around the ring
    EXPECT_EQ(fifo.read(out, 8), 3u);
    EXPECT_EQ(fifo.read(out, 8), 2u);
    EXPECT_FALSE(fifo.discard());
}

TEST(EventGroup, PayloadFreeRecordWithSeveralMembersReachesEach)
{
    GroupFixture f;
    EventFifo& m0 = f.add(0, 0, 4);
    EventFifo& m1 = f.add(1, 0, 5);
    // Header 0x3 has bits 0 and 1 set, naming members 0 and 1. Both get their own copy, though the
    // mask below holds only the event bit of member 1.
    f.queue.push({0x3 | w::end});
    EXPECT_TRUE(f.group.readData(1ull << 5));
    EXPECT_EQ(f.take(m0), Words{0x3 | w::end});
    EXPECT_EQ(f.take(m1), Words{0x3 | w::end});
}

TEST(EventGroup, PayloadRecordMustNameExactlyItsMember)
{
    GroupFixture f;
    EventFifo& m0 = f.add(0, 2, 4);
    EventFifo& m1 = f.add(1, 2, 5);
    // With a payload, a header may name one member only. The first record names two (0x3) and is
    // dropped; the second names member 1 alone (0x2).
    f.queue.push({0x3, 10, 11 | w::end, 0x2, 20, 21 | w::end});
    f.group.readData(~0ull);
    EXPECT_TRUE(f.take(m0).empty());
    EXPECT_EQ(f.take(m1), (Words{0x2 | w::lost, 20, 21 | w::end}));  // carries the loss of the bad record
}

TEST(EventGroup, LostBitOnTheFirstWordMarksEveryMember)
{
    GroupFixture f;
    f.add(0, 0, 4);
    f.add(1, 0, 5);
    uint32_t buf[maxRecordWords];
    f.queue.push({0x1 | w::lost | w::end});
    EXPECT_EQ(f.group.readRecord(buf, 0), 1u);
    // All sixteen member bits are set, although the header names only member 0 and the group has
    // two members.
    EXPECT_EQ(f.group.lostMembers(), 0xFFFF);
}

TEST(EventGroup, LostBitInTheMiddleStartsANewRecordWithoutALoss)
{
    GroupFixture f;
    f.add(1, variablePayload, 5);
    uint32_t buf[maxRecordWords];
    // The words 0x2 and 7 are abandoned when the lost flag appears, and the returned record starts
    // at that flagged word.
    f.queue.push({0x2, 7, 0x2 | w::lost, 8 | w::end});
    EXPECT_EQ(f.group.readRecord(buf, 0), 2u);
    EXPECT_EQ(buf[0], 0x2 | w::lost);
    EXPECT_EQ(buf[1], 8 | w::end);
}

TEST(EventGroup, PrematureEndDropsTheRecordAndCountsALoss)
{
    GroupFixture f;
    EventFifo& m = f.add(1, 3, 5);  // records of 4 words
    // The end flag comes on the second word of four, so the short record is dropped and the next
    // one is read from its own header.
    f.queue.push({0x2, 1 | w::end, 0x2, 5, 6, 7 | w::end});
    f.group.readData(~0ull);
    EXPECT_EQ(f.take(m), (Words{0x2 | w::lost, 5, 6, 7 | w::end}));
}

TEST(EventGroup, TwoTimestampMarksDropTheRecord)
{
    GroupFixture f;
    EventFifo& m = f.add(1, variablePayload, 5);
    // The second mark falls on the last of the four words behind the first. Everything up to the
    // end flag on 8 is dropped.
    f.queue.push({0x2 | w::timestamp, 1, 2, 3, 4 | w::timestamp, 5, 6, 7, 8 | w::end, 0x2, 9 | w::end});
    f.group.readData(~0ull);
    EXPECT_EQ(f.take(m), (Words{0x2 | w::lost, 9 | w::end}));
}

TEST(EventGroup, TimestampMarkWithoutItsFourWordsIsCutBehindTheMark)
{
    GroupFixture f;
    f.add(1, variablePayload, 5);
    uint32_t buf[maxRecordWords];
    // Two words follow the mark instead of four, so the record keeps its first two words and the
    // end flag moves onto the marked one.
    f.queue.push({0x2, 5 | w::timestamp, 1, 2 | w::end});
    EXPECT_EQ(f.group.readRecord(buf, 0), 2u);
    EXPECT_EQ(buf[1], 5 | w::timestamp | w::end);
}

TEST(EventGroup, RecordWithTimestampIsDeliveredWhole)
{
    GroupFixture f;
    EventFifo& m = f.add(0, 0, 4);
    f.add(1, 0, 5);
    f.queue.push({0x1 | w::timestamp, 0, 0, 1, 2 | w::end});
    f.group.readData(~0ull);
    auto r = f.take(m);
    ASSERT_EQ(r.size(), 5u);
    // The timestamp starts behind the header; the words 0, 0, 1, 2 give 0x10002.
    EXPECT_EQ(decodeEventTimestamp(&r[1]), 0x10002ull);
}

TEST(EventGroup, OverlongRecordIsSkippedToItsEnd)
{
    GroupFixture f;
    EventFifo& m = f.add(1, 2, 5);  // at most 1 + 2 + 4 = 7 words
    // The first record has ten words. Its tail must be consumed too, or the words after the
    // seventh would be taken for a new header.
    f.queue.push({0x2, 1, 2, 3, 4, 5, 6, 7, 8, 9 | w::end, 0x2, 1, 2 | w::end});
    f.group.readData(~0ull);
    EXPECT_EQ(f.take(m), (Words{0x2 | w::lost, 1, 2 | w::end}));
    EXPECT_TRUE(f.take(m).empty());
}

TEST(EventGroup, EveryFifoFullMeansLookAgainWithoutReading)
{
    GroupFixture f;
    f.add(0, 0, 4, 2);  // a record needs 5 words of room: full from the start
    f.queue.push({0x1 | w::end});
    EXPECT_TRUE(f.group.readData(~0ull));
    EXPECT_EQ(f.queue.words.size(), 1u);
}

TEST(EventGroup, FullFifoDropsAndTheNextRecordCarriesTheLoss)
{
    GroupFixture f;
    EventFifo& m = f.add(0, 0, 4);
    // With a record size of one word the fifo does not count as full, so the queue is read, unlike
    // in the test above.
    m.configure(1, 2);  // room for two words: a 5-word record never fits
    f.queue.push({0x1 | w::end, 0x1 | w::timestamp, 0, 0, 0, 7 | w::end});
    f.group.readData(~0ull);
    EXPECT_EQ(f.group.lostMembers() & 1, 1) << "the time-stamped record did not fit";
    EXPECT_EQ(f.take(m), Words{0x1 | w::end});
    EXPECT_TRUE(f.take(m).empty());
    f.queue.push({0x1 | w::end});
    f.group.readData(~0ull);
    EXPECT_EQ(f.take(m), Words{0x1 | w::lost | w::end});
}

TEST(EventGroup, SoleMemberWithVariablePayloadAndNoHeader)
{
    GroupFixture f;
    EventFifo& m = f.add(soleMember, variablePayload, 9);
    EXPECT_EQ(f.group.minWords(), 0);
    // Without a header, 0xAAAA is passed on as data and not taken as a set of member bits.
    f.queue.push({0xAAAA, 0xBBBB | w::end});
    EXPECT_TRUE(f.group.readData(1ull << 9));
    EXPECT_EQ(f.take(m), (Words{0xAAAA, 0xBBBB | w::end}));
    EXPECT_FALSE(f.group.readData(1ull << 9)) << "empty queue";
}

TEST(EventGroup, QueueThatRunsDryMidRecordLosesIt)
{
    GroupFixture f;
    EventFifo& m = f.add(1, variablePayload, 5);
    f.queue.push({0x2, 1});
    EXPECT_FALSE(f.group.readData(~0ull));
    EXPECT_TRUE(f.take(m).empty());
    // No end flag ever came, so the loss is noted for member 1, whose bit is 0x2.
    EXPECT_EQ(f.group.lostMembers(), 0x2);
}

TEST(EventGroup, MemberIndexesWithoutASlotAreRefused)
{
    FakeQueue q;
    EventGroup g(&q, 1);
    EventFifo fifo;
    // Member bits run from 0 to 15, so 16 is the first index without one.
    for (uint32_t bad : {16u, 100u, 254u})
        EXPECT_FALSE(g.addMember(bad, &fifo));
}

TEST(EventGroup, EndlessGarbageNeverOverrunsTheBuffer)
{
    GroupFixture f;
    EventFifo& m = f.add(1, variablePayload, 5);
    // None of these 2000 words has an end flag, and each seventh has a timestamp mark. The reader
    // must discard them up to the first end word and still find the good record behind it.
    for (int i = 0; i < 2000; ++i)
        f.queue.words.push_back(0x2 | (i % 7 == 0 ? w::timestamp : 0));
    f.queue.push({w::end, 0x2, 3 | w::end});
    f.group.readData(~0ull);
    EXPECT_EQ(f.take(m), (Words{0x2 | w::lost, 3 | w::end}));
}

TEST(EventSource, EnableWritesTheRegister)
{
    FakeQueue q;
    EventSource s(1, 0, "x", 0x40, &q, 1, 0);
    EXPECT_TRUE(s.enable().ok());
    EXPECT_EQ(q.registers[0x40], 1u);
    EXPECT_TRUE(s.disable().ok());
    EXPECT_EQ(q.registers[0x40], 0u);
}
