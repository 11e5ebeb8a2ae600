/*
 * Carries a board's events from its description to the application. initEvents builds a source and
 * a FIFO per event and shares groups between events; activateEvents takes the groups' queues and
 * writes the enables; waitForEvents polls the board, has the groups sort records into the FIFOs,
 * and readEventData decodes them. Event k is bit k of a mask and index k of the FIFOs and callback
 * slots. A registration has its own thread, which loops over waitForEvents until callbackMask_
 * holds none of its bits. initEvents must come first, and callback threads must be joined before
 * the tables go.
 */
#include "EventEngine.h"

#include "ThreadId.h"
#include "ThreadJoin.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <pthread.h>

namespace quon::runtime {
namespace {

constexpr int32_t errNoEvents = -2160;
constexpr int32_t errPayloadMix = -2161;
constexpr int32_t errBadMask = -2162;
constexpr int32_t errBadArgument = -2070;
constexpr int32_t errNotSupported = -2130;
constexpr int32_t errBusy = -28;  // a callback already registered
constexpr int32_t errTimeout = -2120;
// Stands for "whatever events there are": switching off and clearing accept it although it may
// name bits that no event has.
constexpr uint64_t allBits = ~0ull;

// The 64-bit one matters: shifting a plain int by 32 or more is undefined. k must stay below 64.
uint64_t bit(unsigned k) { return 1ull << k; }

}  // namespace

// The FIFOs get their full number here and are never resized, because the groups keep pointers to
// them.
EventEngine::EventEngine(EventBoard& board, std::function<void(int32_t)> recordError)
    : board_(board), recordError_(std::move(recordError)), fifos_(maxEvents)
{
}

// Callbacks and enables are taken down first, while the sources and groups they need still exist.
EventEngine::~EventEngine()
{
    releaseAll();
    freeTables();
}

void EventEngine::freeTables()
{
    {
        // The lock covers just the mask. It is let go before the joins, since a callback still
        // running may itself register or remove and need it.
        std::lock_guard<std::mutex> guard(eventLock_);
        callbackMask_ = 0;
    }
    // No callback thread may run once the tables go; the one this runs on,
    // if any, touches nothing of them when its callback returns.
    for (auto& slot : callbacks_)
        if (slot.registration)
            joinRegistration(*slot.registration);
    for (auto& r : selfRemoved_)
        joinRegistration(*r);
    selfRemoved_.clear();
    groups_.clear();  // each gives its queue back
    // The FIFOs outlive the sources, so their pointers are cleared before the sources are
    // destroyed. A null source means "no such event" to the loops over the FIFOs.
    for (auto& fifo : fifos_)
        fifo.setSource(nullptr);
    sources_.clear();
    callbacks_.clear();
    eventCount_ = 0;
}

void EventEngine::initEvents()
{
    EventBoard::Descriptor d{};
    int count = 0;
    // Counting stops at the first index the board does not describe, so the descriptors must
    // follow each other without gaps.
    while (count < maxEvents && board_.eventDescriptor(count, d))
        ++count;
    if (count == 0)
        return;
    try {
        // Built at full size and moved in, because the slots hold atomics and could not be
        // relocated by a growing vector.
        callbacks_ = std::vector<EventCallbackSlot>(maxEvents);
        groups_.resize(maxEvents);
        for (int k = 0; k < count; ++k) {
            if (!board_.eventDescriptor(k, d))
                break;
            auto source = std::make_unique<EventSource>(d.groupId, d.member, d.name, d.enableRegister, &board_,
                                                        bit(k), d.payloadWords);
            // An event that shares its group has one word ahead of the payload in each record, and
            // h counts it. With 2 payload words in a shared group, the FIFO is configured with 3
            // and (2 + 1 + 4) * 256 = 1792.
            const uint32_t h = d.member == soleMember ? 0 : 1;
            if (d.payloadWords == variablePayload)
                fifos_[k].configure(1, size_t(259 + h) * 256);
            else
                fifos_[k].configure(d.payloadWords + h, size_t(d.payloadWords + h + 4) * 256);
            fifos_[k].setSource(source.get());
            // Group ids beyond the table carry no records for this grabber.
            if (d.groupId < maxEvents) {
                if (!groups_[d.groupId])
                    groups_[d.groupId] = std::make_unique<EventGroup>(&board_, d.groupId);
                groups_[d.groupId]->addMember(d.member, &fifos_[k]);
            }
            sources_.push_back(std::move(source));
        }
        // Set last: as long as it is 0, the other methods treat the engine as having no events.
        eventCount_ = static_cast<uint32_t>(sources_.size());
    } catch (const std::bad_alloc&) {
        // Half-built tables are dropped and the count stays 0, so running out of memory looks like
        // a board without events.
        freeTables();
    }
}

int32_t EventEngine::validateEventMask(uint64_t mask) const
{
    if (mask == 0)
        return errBadMask;
    if (eventCount_ == 64)
        return 0;
    if (eventCount_ == 0)
        return errNoEvents;
    uint64_t known = 0;
    int selected = 0, withPayload = 0;
    for (const auto& s : sources_) {
        known |= s->eventMask;
        if (mask & s->eventMask) {
            ++selected;
            if (s->payloadWords != 0)
                ++withPayload;
        }
    }
    // An event with payload must be selected alone, as the info block has room for one payload,
    // while flags and timestamps are kept per event. Example: event 0 with payload and event 1
    // without, mask 0x3, gives selected 2 and withPayload 1 and is refused. This is checked before
    // unknown bits, so it wins when both apply.
    if (withPayload > 1 || (withPayload == 1 && selected > 1))
        return errPayloadMix;
    if (mask & ~known)
        return errBadMask;
    return 0;
}

// Null for an event whose group id lies beyond the table; callers have to check for it.
EventGroup* EventEngine::groupOf(const EventSource* source) const
{
    if (!source || source->groupId >= groups_.size())
        return nullptr;
    return groups_[source->groupId].get();
}

int32_t EventEngine::refused(const HalRefusal& refusal)
{
    // Without a translation hook a negative code passes unchanged and anything else becomes -1, so
    // a refusal can never be mistaken for success.
    const int32_t code = refusalCode ? refusalCode(refusal) : (refusal.code < 0 ? refusal.code : -1);
    recordError_(code);
    return code;
}

int32_t EventEngine::groupRefusal(EventGroup& group)
{
    // readData only tells whether there was something to read. A refusal it met is fetched here
    // afterwards, so this belongs after each round of reading.
    const std::optional<HalRefusal> refusal = group.takeRefusal();
    return refusal ? refused(*refusal) : 0;
}

int32_t EventEngine::acquireGroups(uint64_t mask)
{
    std::vector<EventGroup*> taken;
    for (const auto& s : sources_) {
        if (!(mask & s->eventMask))
            continue;
        EventGroup* g = groupOf(s.get());
        // Events of one group share a queue, which is taken once however many of them the mask
        // selects.
        if (!g || std::find(taken.begin(), taken.end(), g) != taken.end())
            continue;
        // All or nothing: when one group is refused, the queues taken earlier in this call are
        // given back.
        if (const HalStatus held = g->acquireQueue(); !held.ok()) {
            for (EventGroup* t : taken)
                t->releaseQueue();
            return refused(held.refusal());
        }
        taken.push_back(g);
    }
    return 0;
}

int32_t EventEngine::programEventEnables(uint64_t mask, bool on)
{
    // Every enable is written even after a refusal: a disable leaves none on.
    int32_t first = 0;
    // Once one refusal is stored, the short-circuit keeps later ones from being translated and
    // recorded, so the caller sees the first.
    for (auto& fifo : fifos_)
        if (EventSource* s = fifo.source(); s && (mask & s->eventMask))
            if (const HalStatus written = on ? s->enable() : s->disable(); !written.ok() && first == 0)
                first = refused(written.refusal());
    return first;
}

// Empties the FIFOs, then the board's queues behind them, then the FIFOs again, because reading a
// queue sorts its records into the FIFOs of the group's events.
int32_t EventEngine::resetEventFifos(uint64_t mask)
{
    for (auto& fifo : fifos_)
        if (EventSource* s = fifo.source(); s && (mask & s->eventMask))
            fifo.discard();
    int32_t first = 0;
    std::vector<EventGroup*> drained;
    for (auto& fifo : fifos_) {
        EventSource* s = fifo.source();
        if (!s || !(mask & s->eventMask))
            continue;
        EventGroup* g = groupOf(s);
        if (g && std::find(drained.begin(), drained.end(), g) == drained.end()) {
            drained.push_back(g);
            // Reads until the board has nothing more for the group. Discarding inside the loop
            // keeps this FIFO from filling up with records nobody wants.
            while (g->readData(mask))
                fifo.discard();
            if (const int32_t code = groupRefusal(*g); code != 0 && first == 0)
                first = code;
        }
        fifo.discard();
    }
    // A last pass over the selected FIFOs removes what was sorted into them while the groups were
    // being drained.
    for (auto& fifo : fifos_)
        if (EventSource* s = fifo.source(); s && (mask & s->eventMask))
            fifo.discard();
    return first;
}

int32_t EventEngine::activateEvents(uint64_t mask, bool enable)
{
    // Switching off with all bits set goes on even though the mask fails the check, so everything
    // can be turned off without knowing which events exist.
    if (int32_t rc = validateEventMask(mask); rc != 0 && !(!enable && mask == allBits)) {
        recordError_(rc);
        return rc;
    }
    if (eventCount_ == 0)
        return 0;
    if (enable) {
        // Old records are drained after the queue is taken and before the enables are written, so
        // what is read later dates from after the activation.
        if (const int32_t code = acquireGroups(mask); code != 0)
            return code;
        int32_t code = resetEventFifos(mask);
        if (code == 0)
            code = programEventEnables(mask, true);
        if (code == 0) {
            activeMask_ |= mask;
            return 0;
        }
        // Not switched on: what was done is undone, the first refusal answers.
        const uint64_t notActive = mask & ~activeMask_.load();
        (void)programEventEnables(notActive, false);
        // Events that were on before this call stay on, and a group's queue is given back only
        // when no active event still uses it.
        for (const auto& s : sources_)
            if (EventGroup* g = groupOf(s.get()); g && (notActive & s->eventMask) && !groupActive(g))
                g->releaseQueue();
        recordError_(code);
        return code;
    }
    // The enables go off first, so that the drain is not refilled. A refusal does not stop the
    // rest: the mask is cleared and the queues are released in any case, and the refusal from the
    // enables takes precedence over one from the drain.
    int32_t code = programEventEnables(mask, false);
    if (const int32_t drained = resetEventFifos(mask); code == 0)
        code = drained;
    activeMask_ &= ~mask;
    releaseGroups(mask);
    if (code != 0)
        recordError_(code);
    return code;
}

bool EventEngine::groupActive(const EventGroup* group) const
{
    for (const auto& s : sources_)
        if ((activeMask_.load() & s->eventMask) && groupOf(s.get()) == group)
            return true;
    return false;
}

void EventEngine::releaseGroups(uint64_t mask)
{
    for (const auto& s : sources_)
        if (mask & s->eventMask)
            if (EventGroup* g = groupOf(s.get()))
                g->releaseQueue();
}

int32_t EventEngine::clearEvents(uint64_t mask)
{
    if (int32_t rc = validateEventMask(mask); rc != 0 && mask != allBits) {
        recordError_(rc);
        return rc;
    }
    if (eventCount_ == 0)
        return 0;
    // The queues are taken first, because the reset reads records from them. A refusal here has
    // already been recorded.
    if (const int32_t code = acquireGroups(mask); code != 0)
        return code;
    if (const int32_t code = resetEventFifos(mask); code != 0) {
        recordError_(code);
        return code;
    }
    return 0;
}

// Takes at most one record from each selected FIFO and returns the bits of the events that had
// one. The flags in the info block are only added to, so a caller reusing a block has to clear it
// beforehand.
uint64_t EventEngine::readEventData(uint64_t mask, uint32_t flags, EventInfoBlock* info)
{
    uint64_t result = 0;
    uint32_t record[maxRecordWords];
    for (unsigned k = 0; k < maxEvents; ++k) {
        EventFifo& fifo = fifos_[k];
        EventSource* s = fifo.source();
        if (!s || !(mask & s->eventMask))
            continue;
        if (s->payloadWords == 0) {
            // One event word, followed by four timestamp words when the timestamp bit is set: a
            // full record is 5 words, and a shorter one is taken without its time.
            const size_t n = fifo.read(record, 5);
            if (n == 0)
                continue;
            if (info) {
                if (record[0] & eventword::lost)
                    info->eventFlags[k] |= EVENT_INFO_LOST;
                if ((record[0] & eventword::timestamp) && n == 5) {
                    info->timestamps[k] = decodeEventTimestamp(record + 1);
                    info->eventFlags[k] |= EVENT_INFO_TIMESTAMP;
                }
            }
        } else {
            const size_t n = fifo.read(record, maxRecordWords);
            if (n == 0)
                continue;
            if (info) {
                const bool withPayload = info->version >= 2;
                uint32_t count = 0;
                if (withPayload) {
                    info->eventFlags[k] |= EVENT_INFO_PAYLOAD;
                    std::memset(info->payload, 0, sizeof info->payload);
                }
                // Starts behind the leading word if the group is shared. A word with the timestamp
                // bit still counts as a value, but the four words after it are the time and are
                // skipped.
                for (size_t i = s->member == soleMember ? 0 : 1; i < n; ++i) {
                    // The block holds 254 values; a longer variable record is cut there.
                    if (withPayload && count < 254)
                        info->payload[count++] = static_cast<uint16_t>(record[i] & 0xFFFF);
                    if (record[i] & eventword::timestamp) {
                        // Stops when the time is cut off. With the bit in word 2 of a 7-word
                        // record, words 3 to 6 are decoded; with 6 words, 2 + 4 >= 6 ends the loop
                        // and the values so far are kept.
                        if (i + 4 >= n)
                            break;
                        info->timestamps[k] = decodeEventTimestamp(record + i + 1);
                        info->eventFlags[k] |= EVENT_INFO_TIMESTAMP;
                        i += 4;
                    }
                }
                if (withPayload)
                    info->payloadCount = count;
                if (record[0] & eventword::lost)
                    info->eventFlags[k] |= EVENT_INFO_LOST;
            }
        }
        result |= bit(k);
        // Bit 0 of the flags drops the records still waiting behind the one just read. This
        // happens without an info block too; the block merely decides whether it is reported.
        if ((flags & 1) && fifo.discard() && info)
            info->eventFlags[k] |= EVENT_INFO_DISCARDED;
    }
    return result;
}

// Returns 0 for a time-out and for a refusal alike; the overload with refusedCode tells them
// apart.
uint64_t EventEngine::waitForEvents(uint64_t mask, uint32_t timeoutMs, uint32_t flags, EventInfoBlock* info)
{
    int32_t refusedCode = 0;
    return waitForEvents(mask, timeoutMs, flags, info, &refusedCode);
}

uint64_t EventEngine::waitForEvents(uint64_t mask, uint32_t timeoutMs, uint32_t flags, EventInfoBlock* info,
                                    int32_t* refusedCode)
{
    *refusedCode = 0;
    // Measured on the monotonic clock: a change of the time of day must not
    // shorten or stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (int32_t rc = validateEventMask(mask); rc != 0) {
        recordError_(*refusedCode = rc);
        return 0;
    }
    if (validateEventFlags(flags) != 0 || (info && info->version == 0)) {
        recordError_(*refusedCode = errBadArgument);
        return 0;
    }
    for (;;) {
        // The FIFOs come before the board, so a record already sorted in is returned even with a
        // time-out of 0.
        if (uint64_t r = readEventData(mask, flags, info))
            return r;
        // The board is polled by group, not by event, so the event mask is turned into one bit per
        // group id.
        uint64_t queues = 0;
        for (const auto& s : sources_)
            if ((mask & s->eventMask) && s->groupId < 64)
                queues |= bit(s->groupId);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Each poll waits only for what is left, so the whole wait keeps to the time-out.
        const HalResult<bool> polled = board_.poll(&queues, static_cast<uint32_t>(std::max<int64_t>(left.count(), 0)));
        if (!polled.ok()) {
            *refusedCode = refused(polled.refusal());
            return 0;
        }
        // Nothing arrived within the time left: a time-out, with refusedCode still 0.
        if (!polled.value())
            return 0;
        for (unsigned g = 0; g < 64; ++g)
            if ((queues & bit(g)) && groups_[g]) {
                groups_[g]->readData(mask);
                // A record the board would not give is a failure, not a time-out.
                if (const int32_t code = groupRefusal(*groups_[g]); code != 0) {
                    *refusedCode = code;
                    return 0;
                }
            }
        // Data can keep arriving for events that were not asked for. The deadline ends such a wait
        // after one last look into the FIFOs.
        if (std::chrono::steady_clock::now() > deadline)
            return readEventData(mask, flags, info);
    }
}

int32_t EventEngine::runEventCallbackLoop(EventRegistration& registration)
{
    const uint64_t registered = registration.mask;
    int32_t result = 0;
    for (;;) {
        // The mask is the stop signal: when the last bit of this registration is cleared, the loop
        // ends at its next turn.
        const uint64_t live = callbackMask_.load() & registered;
        if (!live)
            break;
        // The callback, user data and block of the registration, from any of
        // its slots still in place (a partial removal keeps the others going).
        EventCallbackSlot& slot = callbacks_[__builtin_ctzll(live)];
        EventInfoBlock* info = slot.info.load();
        if (info) {
            // One call clears both arrays, which relies on timestamps following eventFlags in the
            // block without a gap.
            std::memset(info->eventFlags, 0, sizeof info->eventFlags + sizeof info->timestamps);
            if (info->version >= 2) {
                info->payloadCount = 0;
                std::memset(info->payload, 0, sizeof info->payload);
            }
        }
        int32_t refusedCode = 0;
        // Waiting 1 ms at a time lets the loop notice a removal soon, even when no event ever
        // comes.
        const uint64_t r = waitForEvents(live, 1, 0, info, &refusedCode);
        // A board that refuses is asked again after a pause, not in a busy loop.
        if (refusedCode != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The slot is chosen again after the wait: bits may have been removed meanwhile.
        const uint64_t delivered = r & callbackMask_.load() & registered;
        if (!delivered)
            continue;
        EventCallbackSlot& target = callbacks_[__builtin_ctzll(delivered)];
        Zu_EventCallback callback = target.callback.load();
        if (callback) {
            // The 64-bit mask is passed as two halves: event 33 arrives as 0 in the first and 2 in
            // the second. A non-zero result ends the thread. After an orphaned registration
            // returns, the engine may be gone, so the loop leaves without reading any member.
            result = callback(static_cast<uint32_t>(r), static_cast<uint32_t>(r >> 32), target.userData.load(), info);
            if (result != 0 || registration.orphaned.load())
                break;
        }
    }
    // The registration is still alive here even if its slots were reset, because the thread holds
    // its own reference.
    registration.ended = true;
    registration.finished.set();
    return result;
}

void EventEngine::joinRegistration(EventRegistration& registration)
{
    // Let go on its own thread: the callback running there returns to a
    // loop that then ends without touching the engine.
    if (!quon::templates::platform::joinUnlessSelf(registration.thread))
        registration.orphaned = true;
}

int32_t EventEngine::registerEventCallback(uint64_t mask, Zu_EventCallback callback, void* userData, uint32_t flags,
                                           EventInfoBlock* info)
{
    // A null callback means removal, and user data makes no sense with it.
    if (!callback) {
        if (userData) {
            recordError_(errBadArgument);
            return errBadArgument;
        }
        return unregisterEventCallback(mask, flags);
    }
    int32_t rc = validateEventMask(mask);
    if (rc == 0)
        rc = validateEventFlags(flags);
    // Invalid flags were refused just before; valid ones other than 0 get a different code, as
    // callbacks support none.
    if (rc == 0 && flags != 0)
        rc = errNotSupported;
    if (rc == 0 && info && info->version == 0)
        rc = errBadArgument;
    if (rc != 0) {
        recordError_(rc);
        return rc;
    }
    std::lock_guard<std::mutex> guard(eventLock_);
    // All slots are looked at before any is written, so a busy event leaves the table as it was.
    for (unsigned j = 0; j < maxEvents; ++j)
        if ((mask & bit(j)) && callbacks_[j].callback.load())
            return errBusy;
    auto registration = std::make_shared<EventRegistration>();
    registration->mask = mask;
    // Well defined, because the check above has refused a mask of 0.
    const int32_t first = __builtin_ctzll(mask);
    for (unsigned j = 0; j < maxEvents; ++j) {
        if (!(mask & bit(j)))
            continue;
        EventCallbackSlot& slot = callbacks_[j];
        slot.callback = callback;
        slot.userData = userData;
        slot.info = info;
        slot.firstBit = first;
        slot.registration = registration;
        // The bits must be set before the thread starts, or its loop would find none of them live
        // and end at once.
        callbackMask_ |= bit(j);
    }
    try {
        registration->thread = quon::templates::platform::LibraryThread(
            "quon-event-cb", [this, r = registration] { runEventCallbackLoop(*r); });
    } catch (const std::system_error& e) {
        registration->ended = true;
        registration->finished.set();
        return e.code().value() == EAGAIN || e.code().value() == ENOMEM ? -500 : -2031;
    }
    return 0;
}

int32_t EventEngine::unregisterEventCallback(uint64_t mask, uint32_t)
{
    if (callbacks_.empty())
        return 0;
    std::lock_guard<std::mutex> guard(eventLock_);
    // Cleared before any waiting, since this is what makes the callback loops end.
    callbackMask_ &= ~mask;
    for (int n = maxEvents - 1; n >= 0; --n) {
        if (!(mask & bit(n)))
            continue;
        EventCallbackSlot& slot = callbacks_[n];
        std::shared_ptr<EventRegistration> registration = slot.registration;
        // The thread ends with its last event. For a registration of mask 0x3, removing bit 0
        // leaves 0x2 live and the thread runs on; removing both joins it at bit 1, and at bit 0 it
        // is no longer joinable.
        if (registration && !(callbackMask_.load() & registration->mask) && registration->thread.joinable()) {
            // The last bit of the registration goes: its thread ends.
            if (registration->thread.get_id() == std::this_thread::get_id()) {
                // A callback removing its own registration ends its thread
                // when it returns; it is joined later, never waited for here.
                selfRemoved_.push_back(registration);
            } else {
                bool ended = false;
                for (int attempt = 0; attempt < 10 && !ended; ++attempt)
                    ended = registration->ended.load() || registration->finished.wait(1000);
                // The slot stays filled, because the thread that did not end may still be using
                // it.
                if (!ended)
                    return errTimeout;
                joinRegistration(*registration);
            }
        }
        // Another slot takes over as the registration's first bit.
        const int32_t oldFirst = slot.firstBit.load();
        int32_t newFirst = -1;
        // Empty slots hold a null registration and would equal another null, hence the extra
        // check. If bits 1, 4 and 6 share a registration and bit 1 goes, 4 becomes the first bit
        // of both that remain.
        for (int i = 0; i < maxEvents; ++i)
            if (i != n && callbacks_[i].registration == registration && registration)
                if (newFirst < 0)
                    newFirst = i;
        if (oldFirst == n && newFirst >= 0)
            for (int i = 0; i < maxEvents; ++i)
                if (i != n && callbacks_[i].registration == registration)
                    callbacks_[i].firstBit = newFirst;
        slot.callback = nullptr;
        slot.userData = nullptr;
        slot.info = nullptr;
        slot.firstBit = -1;
        slot.registration.reset();
    }
    return 0;
}

int32_t EventEngine::getEventCount()
{
    // An event without a name is not counted.
    int32_t count = 0;
    for (auto& fifo : fifos_)
        if (EventSource* s = fifo.source(); s && getEventName(s->eventMask))
            ++count;
    return count;
}

uint64_t EventEngine::getEventMask(const char* name) const
{
    // When set, the hook answers alone, and the engine's own names are not searched.
    if (appletEventMask)
        return appletEventMask(name);
    if (!name)
        return 0;
    for (const auto& s : sources_)
        if (s->name && std::strcmp(s->name, name) == 0)
            return s->eventMask;
    return 0;
}

const char* EventEngine::getEventName(uint64_t mask)
{
    if (appletEventName)
        return appletEventName(mask);
    if (int32_t rc = validateEventMask(mask); rc != 0) {
        recordError_(rc);
        return nullptr;
    }
    // The mask must match exactly, so a valid mask of several events gives null without an error
    // being recorded.
    for (const auto& s : sources_)
        if (s->eventMask == mask)
            return s->name;
    return nullptr;
}

int32_t EventEngine::getEventPayload(uint64_t mask)
{
    // The exact reason is recorded, but the caller gets errBadMask whatever the check found.
    if (int32_t rc = validateEventMask(mask); rc != 0) {
        recordError_(rc);
        return errBadMask;
    }
    for (const auto& s : sources_)
        if (s->eventMask == mask)
            return static_cast<int32_t>(s->payloadWords);
    return errNoEvents;
}

void EventEngine::releaseAll()
{
    if (eventCount_ == 0)
        return;
    // Callbacks go before the events, so no callback thread waits on events being switched off.
    // Going bit by bit keeps each mask within the rule that an event with payload stands alone.
    for (unsigned k = 0; k < maxEvents; ++k)
        if (callbackMask_.load() & bit(k))
            unregisterEventCallback(bit(k), 0);
    for (unsigned k = 0; k < maxEvents; ++k)
        if (activeMask_.load() & bit(k))
            activateEvents(bit(k), false);
    // Cleared outright, so bits do not stay behind when a removal or a switch-off returned an
    // error.
    callbackMask_ = 0;
    activeMask_ = 0;
}

}  // namespace quon::runtime
