/*
 * Cuts the word stream of a board event queue into records and stores a copy in the software queue
 * of each member event that the first word names. EventGroup::readData drives this under the group
 * lock: readRecord assembles one record, lengthFits checks it per member, and EventFifo::write
 * keeps it until EventFifo::read takes it out. Losses gather as bits in lostMembers_ and reach the
 * reader as the lost bit on that member's next stored record. A board refusal looks like an empty
 * queue here, and its cause waits in refusal_ for takeRefusal. Members must be added first,
 * because addMember sets the slot range and word limits that the reading relies on.
 */
#include "EventRecords.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quon::runtime {

using templates::patterns::CriticalSectionGuard;

uint64_t decodeEventTimestamp(const uint32_t* w)
{
    // Only the low 16 bits of each word count, most significant word first: 1, 2, 3, 4 give
    // 0x0001000200030004. The masks keep flag bits above bit 15 out of the result.
    return (uint64_t(w[0] & 0xFFFF) << 48) | (uint64_t(w[1] & 0xFFFF) << 32) | (uint64_t(w[2] & 0xFFFF) << 16) |
           uint64_t(w[3] & 0xFFFF);
}

EventSource::EventSource(uint32_t groupId, uint32_t member, const char* name, uint32_t enableRegister,
                         EventQueueAccess* board, uint64_t eventMask, uint32_t payloadWords)
    : enableRegister(enableRegister), board(board), name(name), eventMask(eventMask), groupId(groupId),
      member(member), payloadWords(payloadWords)
{
}

// Drops whatever was queued. wordsPerEvent is not enforced on writes; it is only the room that
// isFull asks for.
void EventFifo::configure(uint32_t wordsPerEvent, size_t capacity)
{
    CriticalSectionGuard guard(&fifoLock_);
    wordsPerEvent_ = wordsPerEvent;
    ring_.assign(capacity, 0);
    head_ = held_ = 0;
}

// Hands out at most one record per call, since it stops after an end word. If maximum is smaller
// than the record, the rest stays queued and the next call continues in its middle.
size_t EventFifo::read(uint32_t* buffer, size_t maximum)
{
    CriticalSectionGuard guard(&fifoLock_);
    size_t taken = 0;
    while (held_ > 0 && taken < maximum) {
        const uint32_t word = ring_[head_];
        head_ = (head_ + 1) % ring_.size();
        --held_;
        buffer[taken++] = word;
        if (word & eventword::end)
            break;
    }
    return taken;
}

// All or nothing, so a reader never finds half a record. The words may wrap: with a ring of 8,
// head 6 and 1 held, three new words land at 7, 0 and 1.
bool EventFifo::write(const uint32_t* words, size_t count)
{
    CriticalSectionGuard guard(&fifoLock_);
    if (count + held_ > ring_.size())
        return false;
    for (size_t i = 0; i < count; ++i)
        ring_[(head_ + held_ + i) % ring_.size()] = words[i];
    held_ += count;
    return true;
}

bool EventFifo::discard()
{
    CriticalSectionGuard guard(&fifoLock_);
    const bool had = held_ > 0;
    head_ = held_ = 0;
    return had;
}

bool EventFifo::isFull()
{
    CriticalSectionGuard guard(&fifoLock_);
    return held_ + wordsPerEvent_ > ring_.size();
}

EventGroup::EventGroup(EventQueueAccess* board, uint32_t groupId) : groupId_(groupId), board_(board) {}

EventGroup::~EventGroup() { releaseQueue(); }

// A sole member uses slot 0 and its records carry no header word; other members use their index as
// slot and count one header word. The limits widen to cover every member: a payload of 2 words in
// a shared group allows 3 words, or 7 with a time-stamp.
bool EventGroup::addMember(uint32_t memberIndex, EventFifo* fifo)
{
    uint32_t slot;
    int32_t headerWords;
    if (memberIndex == soleMember) {
        slot = 0;
        headerWords = 0;
        sole_ = true;
    } else if (memberIndex < members_.size()) {
        slot = memberIndex;
        headerWords = 1;
    } else {
        return false;  // no slot for it: the event gets no records
    }
    members_[slot] = fifo;
    // 0xFFFFFFFF stands for no member yet; readData tests the same value before it walks the
    // slots.
    if (minMember_ == 0xFFFFFFFFu || minMember_ > slot)
        minMember_ = slot;
    if (maxMember_ == 0xFFFFFFFFu || maxMember_ < slot)
        maxMember_ = slot;
    const uint32_t payload = fifo && fifo->source() ? fifo->source()->payloadWords : 0;
    if (payload == variablePayload) {
        minWords_ = headerWords;
        maxWords_ = headerWords + 258;
    } else {
        const int32_t p = static_cast<int32_t>(std::min<uint32_t>(payload, 254));
        minWords_ = std::min(minWords_, p + headerWords);
        maxWords_ = std::max(maxWords_, p + headerWords + 4);
    }
    maxWords_ = std::min<int32_t>(maxWords_, maxRecordWords);
    return true;
}

// The word should be a record's first one, whose member bits tell who missed it. A sole member has
// no such header, so its single bit is set directly.
void EventGroup::markLost(uint32_t word)
{
    if (sole_ && members_[0])
        lostMembers_ = 1;
    else
        lostMembers_ |= static_cast<uint16_t>(word & eventword::memberBits);
}

// Returns the length of one complete record in buffer, or 0 when the board has no more words. held
// counts words already at the front of buffer; each restart leaves the start of the next record
// there, so those words are not read twice.
size_t EventGroup::readRecord(uint32_t* buffer, size_t held)
{
    const size_t minWords = static_cast<size_t>(std::max(minWords_, 0));
    const size_t maxWords = std::min<size_t>(std::max(maxWords_, 1), maxRecordWords);
    for (;;) {
        // 1: at least the fewest words a record can have (and one word in any case).
        held = std::min(held, maxRecordWords);
        // Asking for no more than the shortest record keeps the read from running past its end.
        // With a minimum of 3 and 1 word held, 2 are read.
        size_t need = minWords > held ? minWords - held : 0;
        if (need == 0 && held == 0)
            need = 1;
        size_t count = held;
        if (need > 0) {
            need = std::min(need, maxRecordWords - held);
            int got = readWords(buffer + held, static_cast<uint32_t>(need * 4));
            if (got <= 0 || got / 4 == 0) {
                if (held)
                    markLost(buffer[0]);
                return 0;
            }
            count = held + std::min<size_t>(static_cast<size_t>(got) / 4, need);
        }
        // 2: a premature end drops the broken record; a lost bit starts a new one.
        bool restart = false;
        for (size_t i = 0; i < count && !restart; ++i) {
            // The words behind an early end belong to the next record. If the first of three words
            // ends its record, the other two move to the front and held becomes 2.
            if ((buffer[i] & eventword::end) && i != count - 1) {
                markLost(buffer[0]);
                std::memmove(buffer, buffer + i + 1, (count - i - 1) * 4);
                held = count - i - 1;
                restart = true;
            } else if ((buffer[i] & eventword::lost) && i != 0) {
                std::memmove(buffer, buffer + i, (count - i) * 4);
                held = count - i;
                restart = true;
            }
        }
        if (restart)
            continue;
        // 3: read up to the end word; skip an over-long record to its end.
        // One word at a time, time-stamp words too: a record may end inside
        // its time stamp, and a longer read would take the next record's words.
        uint32_t last = buffer[count - 1];
        bool skipping = false;
        while (!(last & eventword::end)) {
            uint32_t more[1];
            const size_t want = 1;
            int got = readWords(more, static_cast<uint32_t>(want * 4));
            const size_t words = got > 0 ? std::min<size_t>(static_cast<size_t>(got) / 4, want) : 0;
            if (words == 0) {
                markLost(buffer[0]);
                return 0;
            }
            if (more[0] & eventword::lost) {
                buffer[0] = more[0];
                held = 1;
                restart = true;
                break;
            }
            last = more[words - 1];
            // Nothing more is copied once the record is too long, so buffer[0] still names the
            // members to mark when the end word finally arrives.
            if (skipping || count + words > maxWords) {
                bool ended = false;
                for (size_t i = 0; i < words; ++i)
                    ended = ended || (more[i] & eventword::end);
                if (ended) {
                    markLost(buffer[0]);
                    held = 0;
                    restart = true;
                    break;
                }
                skipping = true;
                continue;
            }
            std::memcpy(buffer + count, more, words * 4);
            count += words;
        }
        if (restart)
            continue;
        // 4: too short for any member.
        if (count < minWords) {
            markLost(buffer[0]);
            held = 0;
            continue;
        }
        // 5: the board lost records of the whole group.
        if (buffer[0] & eventword::lost)
            markLost(0xFFFF);
        // 6: at most one time-stamp mark, followed by its four words.
        size_t marks = 0, markAt = 0;
        for (size_t i = 0; i < count; ++i)
            if (buffer[i] & eventword::timestamp) {
                ++marks;
                markAt = i;
            }
        if (marks >= 2) {
            markLost(buffer[0]);
            held = 0;
            continue;
        }
        // Fewer than four words follow the mark, so the time-stamp is cut off and the mark becomes
        // the end word. With 5 words and the mark at index 2, 3 words are returned; with the mark
        // at index 0 all 5 stay.
        if (marks == 1 && markAt + 4 >= count) {
            buffer[markAt] |= eventword::end;
            return markAt + 1;
        }
        return count;
    }
}

int EventGroup::wordsWaiting()
{
    const HalResult<int> n = board_->wordsWaiting(groupId_);
    if (n.ok())
        return n.value();
    // Keeps the first refusal until takeRefusal clears it, so later failures do not hide the
    // original cause.
    if (!refusal_)
        refusal_ = n.refusal();
    return 0;
}

int EventGroup::readWords(uint32_t* buffer, uint32_t byteCount)
{
    const HalResult<int> got = board_->readWords(groupId_, buffer, byteCount);
    if (got.ok())
        return got.value();
    if (!refusal_)
        refusal_ = got.refusal();
    return 0;
}

std::optional<HalRefusal> EventGroup::takeRefusal()
{
    CriticalSectionGuard guard(&groupLock_);
    return std::exchange(refusal_, std::nullopt);
}

bool EventGroup::takes(uint32_t slot, uint32_t firstWord) const
{
    if (slot == 0)
        return (firstWord & 1) || sole_;
    return (firstWord & (1u << slot)) != 0;
}

// Called only for slots that hold a queue. A member without payload accepts 1 word, or 5 with a
// time-stamp; a fixed payload of 2 in a shared group accepts 3 or 7. A fixed-payload record must
// also name this member alone, while one without payload may serve several members at once.
bool EventGroup::lengthFits(uint32_t slot, const uint32_t* record, size_t length)
{
    EventSource* source = members_[slot]->source();
    if (!source)
        return true;
    const uint32_t payload = source->payloadWords;
    if (payload == 0) {
        if (length == 1 || length == 5)
            return true;
        lostMembers_ |= static_cast<uint16_t>(1u << slot);
        return false;
    }
    if (payload == variablePayload)
        return true;
    const size_t headerWords = sole_ ? 0 : 1;
    bool fits = length == payload + headerWords || length == payload + headerWords + 4;
    if (!sole_ && (record[0] & eventword::memberBits) != (1u << slot))
        fits = false;
    if (!fits)
        markLost(record[0]);
    return fits;
}

bool EventGroup::readData(uint64_t mask)
{
    CriticalSectionGuard guard(&groupLock_);
    if (minMember_ == 0xFFFFFFFFu)
        return false;
    bool allFull = true;
    for (uint32_t j = minMember_; j <= maxMember_; ++j)
        if (members_[j] && !members_[j]->isFull())
            allFull = false;
    // With no room in any member queue, the board is left unread and its records stay there.
    if (allFull)
        return true;
    if (wordsWaiting() < minWords_)
        return false;

    bool deliveredInMask = false, deliveredAny = false;
    uint32_t record[maxRecordWords];
    uint32_t copy[maxRecordWords];
    for (;;) {
        const size_t n = readRecord(record, 0);
        if (n == 0)
            return deliveredInMask;
        bool fullSeen = false;
        for (uint32_t j = minMember_; j <= maxMember_; ++j) {
            EventFifo* fifo = members_[j];
            if (!fifo)
                continue;
            const bool wasFull = fifo->isFull();
            if (!takes(j, record[0]))
                continue;
            if (lengthFits(j, record, n)) {
                // Each member gets its own copy because the lost bit differs per member; setting
                // it in record would pass it on to the members that follow.
                std::memcpy(copy, record, n * 4);
                if (lostMembers_ & (1u << j))
                    copy[0] |= eventword::lost;
                if (fifo->write(copy, n)) {
                    deliveredAny = true;
                    if (fifo->source() && (fifo->source()->eventMask & mask))
                        deliveredInMask = true;
                    // The loss is forgotten only once a record carrying the bit is stored. A
                    // failed write sets the bit again, so the next stored record reports it.
                    lostMembers_ &= static_cast<uint16_t>(~(1u << j));
                } else {
                    lostMembers_ |= static_cast<uint16_t>(1u << j);
                }
            }
            if (wasFull || fifo->isFull())
                fullSeen = true;
            if (sole_)
                break;
        }
        // Stops early once a wanted event has arrived and a queue is full, since reading on could
        // drop records that the board can still hold.
        if (fullSeen && deliveredInMask)
            return true;
        // Less than the shortest record is waiting, so another read could only break one. The test
        // against 0 covers groups whose minimum is 0 words.
        if (const int waiting = wordsWaiting(); waiting < minWords_ || waiting <= 0)
            return deliveredAny;
    }
}

}  // namespace quon::runtime
