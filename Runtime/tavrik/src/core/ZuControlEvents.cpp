// Where the event engine's tables meet the grabber object. The tables are
// built by the event engine when a design has events; a grabber without them
// keeps all four pointers null.
#include "core/ZuControl.h"

void ZuControl::createEventFifos() {}

void ZuControl::destroyEventTables()
{
    eventCallbacks = nullptr;
    eventSources = nullptr;
    eventGroups = nullptr;
    eventFifos = nullptr;
    eventCount = 0;
}
