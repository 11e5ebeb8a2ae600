// Where the event engine meets the grabber object.
#include "core/ZuControl.h"

#include "core/ApiThreadState.h"
#include "core/AppletCall.h"
#include "core/EntryTable.h"
#include "core/HalRefusals.h"
#include "events/GrabberEvents.h"
#include "events/HalEventBoard.h"

using namespace quon::runtime;

namespace {
using GetEventMaskEntry = uint64_t (*)(Zu_Struct_s*, const char*);
using GetEventNameEntry = const char* (*)(Zu_Struct_s*, uint64_t);
}  // namespace

void ZuControl::initEvents()
{
    if (events)
        return;
    eventBoard = std::make_unique<HalEventBoard>(handle.device, handle.hapHandle);
    Zu_Struct_s* record = &handle;
    events = std::make_unique<EventEngine>(*eventBoard, [record](int32_t code) { recordLastError(record, code); });
    events->refusalCode = [](const HalRefusal& refusal) { return halRefusalCode(refusal); };
    // An applet that names its events itself answers names and masks.
    if (auto entry = entryAs<GetEventMaskEntry>(record, EntrySlot::Zu_getEventMask))
        events->appletEventMask = [record, entry](const char* name) {
            // The guard tells a fault, not the grabber's last error (another thread's call may have stored its own).
            const AppletFaultWatch watch;
            const uint64_t mask = callAppletEntry_Zu_getEventMask(entry, record, name);
            if (mask == 0 && !watch.faulted())
                takeAppletLastError(record);
            return mask;
        };
    if (auto entry = entryAs<GetEventNameEntry>(record, EntrySlot::Zu_getEventName))
        events->appletEventName = [record, entry](uint64_t mask) {
            const AppletFaultWatch watch;
            const char* name = callAppletEntry_Zu_getEventName(entry, record, mask);
            if (!name && !watch.faulted())
                takeAppletLastError(record);
            return name;
        };
    events->initEvents();
}

void ZuControl::destroyEventTables()
{
    // Ends every callback thread before the tables go.
    events.reset();
    eventBoard.reset();
}

namespace quon::runtime {

EventEngine* eventEngineOf(const Zu_Struct_s* handle)
{
    ZuControl* control = ZuControl::fromHandle(handle);
    return control ? control->events.get() : nullptr;
}

}  // namespace quon::runtime
