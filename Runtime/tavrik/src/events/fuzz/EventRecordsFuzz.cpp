// Event records: arbitrary words of an event queue read by a group of up to
// four members. Every record that reaches a FIFO is whole (one end word, at
// its end), fits the record buffer and has a length its member can take; the
// reader always comes to a stop.
#include "EventFuzzInput.h"
#include "EventRecords.h"
#include "FuzzSupport.h"
#include "MemoryEventQueue.h"

#include <memory>

using namespace quon::runtime;

namespace {

struct Member {
    std::unique_ptr<EventSource> source;
    std::unique_ptr<EventFifo> fifo;
};

// Records without a header word once the group has a sole member.
bool groupSole = false;

void checkRecord(const Member& m, const uint32_t* record, size_t n)
{
    if (std::getenv("QUON_FUZZ_VERBOSE")) {
        std::fprintf(stderr, "member %u record:", m.source->member);
        for (size_t i = 0; i < n; ++i)
            std::fprintf(stderr, " %#x", record[i]);
        std::fprintf(stderr, "\n");
    }
    QUON_FUZZ_CHECK(n > 0 && n <= maxRecordWords, "record length out of range");
    QUON_FUZZ_CHECK(record[n - 1] & eventword::end, "record without its end word");
    for (size_t i = 0; i + 1 < n; ++i)
        QUON_FUZZ_CHECK(!(record[i] & eventword::end), "end word inside a record");
    const uint32_t payload = m.source->payloadWords;
    const size_t header = groupSole ? 0 : 1;
    if (payload == 0)
        QUON_FUZZ_CHECK(n == 1 || n == 5, "payload-free record of a bad length");
    else if (payload != variablePayload && payload != 0)
        QUON_FUZZ_CHECK(n == payload + header || n == payload + header + 4, "record of a bad length");
}

// Takes up to `most` records out of every FIFO.
void drain(std::vector<Member>& members, size_t most)
{
    uint32_t record[maxRecordWords + 8];
    for (Member& m : members)
        for (size_t k = 0; k < most; ++k) {
            const size_t n = m.fifo->read(record, maxRecordWords + 8);
            if (n == 0)
                break;
            checkRecord(m, record, n);
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t memberCount = (data[0] & 3) + 1;
    if (size < 2 + 4 * memberCount)
        return 0;
    quon::fuzz::MemoryEventQueue queue;
    EventGroup group(&queue, 2);
    std::vector<Member> members;
    uint64_t waitMask = 0;
    groupSole = false;
    const uint8_t* p = data + 1;
    for (size_t i = 0; i < memberCount; ++i, p += 4) {
        const uint8_t selector = p[0], payload = p[1], room = p[2], flags = p[3];
        uint32_t index = selector < 240 ? selector % 16u : selector < 255 ? soleMember : 16u + selector;
        Member m;
        m.source = std::make_unique<EventSource>(2, index, "fuzz", 0x100 + i, &queue, 1ull << i, payload);
        m.fifo = std::make_unique<EventFifo>();
        m.fifo->setSource(m.source.get());
        m.fifo->configure(payload == variablePayload ? 263 : payload + 5, (room + 1u) * 8u);
        const bool added = group.addMember(index, m.fifo.get());
        QUON_FUZZ_CHECK(added == (index < 16 || index == soleMember), "member slot rule broken");
        if (flags & 1)
            waitMask |= 1ull << i;
        groupSole = groupSole || index == soleMember;
        if (added)
            members.push_back(std::move(m));
    }
    const uint8_t behaviour = *p++;
    queue.oneWordReads = behaviour & 1;
    const size_t drainPerRound = (behaviour >> 1) & 7;
    for (; p + 4 <= data + size; p += 4)
        queue.words.push_back(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);

    // Read until the queue stops getting shorter; each round may empty the FIFOs a bit.
    for (size_t rounds = 0;; ++rounds) {
        const size_t before = queue.words.size();
        group.readData(waitMask);
        QUON_FUZZ_CHECK(group.maxWords() <= static_cast<int32_t>(maxRecordWords), "record limit above the buffer");
        drain(members, drainPerRound ? drainPerRound : 1000);
        if (queue.words.empty() || (queue.words.size() == before && rounds > 2))
            break;
        QUON_FUZZ_CHECK(rounds < 100000, "reader makes no progress");
    }
    drain(members, 100000);
    return 0;
}
