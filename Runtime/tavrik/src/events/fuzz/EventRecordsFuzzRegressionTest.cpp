// Findings of the event-records fuzz target, with the behaviour they now have.
#include "EventRecords.h"
#include "MemoryEventQueue.h"

#include <gtest/gtest.h>
#include <vector>

using namespace quon::runtime;
namespace w = eventword;

namespace {

std::vector<uint32_t> take(EventFifo& fifo)
{
    uint32_t buf[maxRecordWords];
    const size_t n = fifo.read(buf, maxRecordWords);
    return {buf, buf + n};
}

}  // namespace

// A record that ended inside its time stamp once took the following words
// into itself: the FIFO then held a record with an end word in its middle,
// read back as two broken records, and the next record was gone.
TEST(EventRecordsFuzzRegression, RecordEndingInsideItsTimestampLeavesTheNextRecordWhole)
{
    quon::fuzz::MemoryEventQueue queue;
    EventGroup group(&queue, 1);
    EventSource source(1, 1, "ev", 0x100, &queue, 1, 0);
    EventFifo fifo;
    fifo.setSource(&source);
    fifo.configure(5, 64);
    ASSERT_TRUE(group.addMember(1, &fifo));

    queue.words = {0x2 | w::timestamp, 5 | w::end, 0x2 | w::end, 0x2 | w::timestamp, 0, 0, 1, 2 | w::end};
    group.readData(~0ull);
    EXPECT_EQ(take(fifo), std::vector<uint32_t>{0x2 | w::timestamp | w::end}) << "cut behind the mark";
    EXPECT_EQ(take(fifo), std::vector<uint32_t>{0x2 | w::end});
    EXPECT_EQ(take(fifo), (std::vector<uint32_t>{0x2 | w::timestamp, 0, 0, 1, 2 | w::end}));
    EXPECT_TRUE(take(fifo).empty());
    EXPECT_EQ(group.lostMembers(), 0);
}
