#pragma once
// Event data words of the board's event queues and the three objects of the
// event data path: the per-event source record, the per-event software FIFO
// and the per-queue group reader that assembles records and distributes them.
#include "CriticalSection.h"
#include "HalResult.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quon::runtime {

namespace eventword {
constexpr uint32_t memberBits = 0xFFFF;
constexpr uint32_t end = 0x10000;
constexpr uint32_t lost = 0x20000;
constexpr uint32_t timestamp = 0x40000;
}  // namespace eventword

constexpr uint32_t soleMember = 255;
constexpr uint32_t variablePayload = 255;
constexpr size_t maxRecordWords = 259;

// 64-bit time stamp from the low 16 bits of four words, most significant first.
uint64_t decodeEventTimestamp(const uint32_t* words);

using templates::platform::HalRefusal;
using templates::platform::HalResult;
using templates::platform::HalStatus;

// The board side of an event group: its data queue and the enable registers.
// Every answer but the release's is a result: a refusal is never read as a
// count of words or as done.
class EventQueueAccess {
public:
    virtual ~EventQueueAccess() = default;
    virtual HalStatus acquireQueue(uint32_t group) = 0;  // done when held for this device now
    virtual void releaseQueue(uint32_t group) = 0;
    virtual HalResult<int> wordsWaiting(uint32_t group) = 0;
    // Reads up to byteCount bytes of whole words; the bytes read, 0 for none.
    virtual HalResult<int> readWords(uint32_t group, uint32_t* buffer, uint32_t byteCount) = 0;
    virtual HalStatus writeRegister(uint32_t address, uint32_t value) = 0;
};

// One event: never changes after construction. Thread-safe.
class EventSource {
public:
    EventSource(uint32_t groupId, uint32_t member, const char* name, uint32_t enableRegister,
                EventQueueAccess* board, uint64_t eventMask, uint32_t payloadWords);
    HalStatus enable() { return board->writeRegister(enableRegister, 1); }
    HalStatus disable() { return board->writeRegister(enableRegister, 0); }

    const uint32_t enableRegister;
    EventQueueAccess* const board;
    const char* const name;  // the design's text; valid while the design is loaded
    const uint64_t eventMask;
    const uint32_t groupId;
    const uint32_t member;
    const uint32_t payloadWords;
};

// Software queue of one event bit; never overwrites. Thread-safe.
class EventFifo {
public:
    virtual ~EventFifo() = default;
    void configure(uint32_t wordsPerEvent, size_t capacity);
    size_t read(uint32_t* buffer, size_t maximum);  // one record (up to its end word)
    bool write(const uint32_t* words, size_t count);  // all or nothing
    bool discard();
    bool isFull();
    void setSource(EventSource* s) { source_ = s; }
    EventSource* source() const { return source_; }

private:
    std::vector<uint32_t> ring_;
    size_t head_ = 0;
    size_t held_ = 0;
    uint32_t wordsPerEvent_ = 1;
    templates::platform::CriticalSection fifoLock_;
    EventSource* source_ = nullptr;
};

// Reader of one data queue shared by up to 16 member events. Thread-safe:
// readData holds the group lock for its whole run (group lock before FIFO lock).
class EventGroup {
public:
    EventGroup(EventQueueAccess* board, uint32_t groupId);
    ~EventGroup();
    EventGroup(const EventGroup&) = delete;
    EventGroup& operator=(const EventGroup&) = delete;

    // False for a member index that no slot can hold (16 to 254).
    bool addMember(uint32_t memberIndex, EventFifo* fifo);
    HalStatus acquireQueue() { return board_->acquireQueue(groupId_); }
    void releaseQueue() { board_->releaseQueue(groupId_); }
    void markLost(uint32_t word);
    size_t readRecord(uint32_t* buffer, size_t held);  // buffer of maxRecordWords
    bool readData(uint64_t mask);
    // The board's refusal that ended a read of this group since the last
    // look (the read then gave what it had): taken once.
    std::optional<HalRefusal> takeRefusal();

    uint32_t groupId() const { return groupId_; }
    uint16_t lostMembers() const { return lostMembers_; }
    int32_t minWords() const { return minWords_; }
    int32_t maxWords() const { return maxWords_; }

private:
    bool takes(uint32_t slot, uint32_t firstWord) const;
    bool lengthFits(uint32_t slot, const uint32_t* record, size_t length);
    // The words waiting, 0 (and the refusal kept) when the board refused.
    int wordsWaiting();
    int readWords(uint32_t* buffer, uint32_t byteCount);

    const uint32_t groupId_;
    EventQueueAccess* const board_;
    uint16_t lostMembers_ = 0;
    std::array<EventFifo*, 16> members_{};
    templates::platform::CriticalSection groupLock_;
    uint32_t minMember_ = 0xFFFFFFFFu;
    uint32_t maxMember_ = 0xFFFFFFFFu;
    int32_t minWords_ = 0x3FFFFFFF;
    int32_t maxWords_ = 0;
    bool sole_ = false;
    std::optional<HalRefusal> refusal_;  // guarded by groupLock_
};

}  // namespace quon::runtime
