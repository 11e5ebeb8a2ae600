#pragma once
// The event engine of one grabber: the design's events, their hardware
// enables, the software queues fed from the board's event queues, the
// blocking wait and one callback thread per registration.
//
// Thread guarantees: thread-safe. Registration and removal hold eventLock;
// waits, enables and clears take only the FIFO and group locks, so several
// threads may wait on the same events (each record goes to the thread that
// takes it first). The destructor ends every callback thread before it frees
// the tables; on a callback's own thread (the grabber freed from inside the
// callback) that thread is let go and ends when the callback returns.
#include "Event.h"
#include "LibraryThread.h"
#include "EventRecords.h"
#include "quon_event_info.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quon::runtime {

// The board and design side the engine needs besides the event queues.
class EventBoard : public EventQueueAccess {
public:
    struct Descriptor {
        uint32_t groupId;
        uint32_t member;
        uint32_t payloadWords;
        const char* name;
        uint32_t enableRegister;
    };
    // Descriptor of event index i, false past the last.
    virtual bool eventDescriptor(int index, Descriptor& out) = 0;
    // Waits until one queue of *queueMask holds data: true and *queueMask
    // rewritten; false after the time-out.
    virtual HalResult<bool> poll(uint64_t* queueMask, uint32_t timeoutMs) = 0;
};

class EventEngine;

// One registration: its bits, its thread and how the thread ended. The
// thread holds it too, so that it outlives an engine freed from inside its
// own callback.
struct EventRegistration {
    uint64_t mask = 0;
    quon::templates::platform::LibraryThread thread;
    templates::platform::Event finished{true};  // set when the thread ends
    std::atomic<bool> ended{false};
    // The engine went while its callback ran on this thread: the thread
    // ends without touching the engine again.
    std::atomic<bool> orphaned{false};
};

// Slot k of the 64 callback slots; every slot of a registration shares it.
struct EventCallbackSlot {
    std::atomic<Zu_EventCallback> callback{nullptr};
    std::atomic<void*> userData{nullptr};
    std::atomic<EventInfoBlock*> info{nullptr};
    std::atomic<int32_t> firstBit{-1};
    std::shared_ptr<EventRegistration> registration;  // guarded by eventLock
};

class EventEngine {
public:
    static constexpr int maxEvents = 64;

    // recordError stores a code as the grabber's last error.
    EventEngine(EventBoard& board, std::function<void(int32_t)> recordError);
    ~EventEngine();
    EventEngine(const EventEngine&) = delete;
    EventEngine& operator=(const EventEngine&) = delete;

    // Builds the tables from the design's events (at most 64); a failure
    // leaves the grabber without events.
    void initEvents();

    int32_t validateEventMask(uint64_t mask) const;
    static int32_t validateEventFlags(uint32_t flags) { return flags <= 1 ? 0 : -2070; }
    int32_t activateEvents(uint64_t mask, bool enable);
    int32_t clearEvents(uint64_t mask);
    uint64_t waitForEvents(uint64_t mask, uint32_t timeoutMs, uint32_t flags, EventInfoBlock* info);
    // The wait; *refusedCode the code (also recorded) of a refused argument
    // or board that ended it, 0 for none.
    uint64_t waitForEvents(uint64_t mask, uint32_t timeoutMs, uint32_t flags, EventInfoBlock* info,
                           int32_t* refusedCode);
    int32_t registerEventCallback(uint64_t mask, Zu_EventCallback callback, void* userData, uint32_t flags,
                                  EventInfoBlock* info);
    int32_t unregisterEventCallback(uint64_t mask, uint32_t flags);
    int32_t getEventCount();
    uint64_t getEventMask(const char* name) const;
    const char* getEventName(uint64_t mask);
    int32_t getEventPayload(uint64_t mask);

    // Removes every callback and disables every enabled event (grabber release).
    void releaseAll();

    uint32_t eventCount() const { return eventCount_; }
    uint64_t callbackMask() const { return callbackMask_.load(); }
    uint64_t activeMask() const { return activeMask_.load(); }

    // Turns a refusal of the board into the code of the grabber's answer
    // (and keeps its cause for the answer's record); unset: its own code.
    std::function<int32_t(const HalRefusal&)> refusalCode;

    // The applet's own name and mask entries, when it has them.
    std::function<uint64_t(const char*)> appletEventMask;
    std::function<const char*(uint64_t)> appletEventName;

private:
    // Each returns the first refusal's code (recorded), 0 when all was done.
    int32_t programEventEnables(uint64_t mask, bool on);
    int32_t resetEventFifos(uint64_t mask);
    int32_t refused(const HalRefusal& refusal);
    int32_t groupRefusal(EventGroup& group);
    uint64_t readEventData(uint64_t mask, uint32_t flags, EventInfoBlock* info);
    int32_t runEventCallbackLoop(EventRegistration& registration);
    static void joinRegistration(EventRegistration& registration);
    EventGroup* groupOf(const EventSource* source) const;
    int32_t acquireGroups(uint64_t mask);
    void releaseGroups(uint64_t mask);
    bool groupActive(const EventGroup* group) const;
    void freeTables();

    EventBoard& board_;
    std::function<void(int32_t)> recordError_;
    std::vector<EventCallbackSlot> callbacks_;            // 64 when the design has events
    std::vector<std::unique_ptr<EventSource>> sources_;  // eventCount entries
    std::vector<std::unique_ptr<EventGroup>> groups_;    // 64, by group id
    std::vector<EventFifo> fifos_;                       // 64, one per event bit
    uint32_t eventCount_ = 0;
    std::atomic<uint64_t> callbackMask_{0};
    std::atomic<uint64_t> activeMask_{0};
    std::mutex eventLock_;
    // Registrations whose thread removed its own registration: joined later.
    std::vector<std::shared_ptr<EventRegistration>> selfRemoved_;
};

}  // namespace quon::runtime
