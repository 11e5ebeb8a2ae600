// Binding of the optional applet entries by name into their fixed slots.
#include "applet/AppletLibrary.h"
#include "core/EntryTable.h"
#include "core/ZuControl.h"

#include "SharedLibrary.h"

namespace quon::runtime {

// One token gives both the text looked up and the EntrySlot enumerator, so name and slot cannot
// drift apart, and a name without a slot does not compile.
#define QUON_OPTIONAL_ENTRY(name) {#name, static_cast<int>(EntrySlot::name)}
// The position is the look-up order, not the slot. The size is fixed at 40: a surplus row fails to
// compile, but a missing one would compile and leave a null name with slot 0 at the end.
const OptionalEntry optionalAppletEntries[40] = {
    QUON_OPTIONAL_ENTRY(Zu_getAppletId),
    QUON_OPTIONAL_ENTRY(Zu_setParameter),
    QUON_OPTIONAL_ENTRY(Zu_setParameterWithType),
    QUON_OPTIONAL_ENTRY(Zu_getNrOfParameter),
    QUON_OPTIONAL_ENTRY(Zu_getParameterName),
    QUON_OPTIONAL_ENTRY(Zu_getParameterId),
    QUON_OPTIONAL_ENTRY(Zu_getParameterIdByName),
    QUON_OPTIONAL_ENTRY(Zu_getParameter),
    QUON_OPTIONAL_ENTRY(Zu_getParameterWithType),
    QUON_OPTIONAL_ENTRY(Zu_getParameterInfoXML),
    QUON_OPTIONAL_ENTRY(Zu_saveConfig),
    QUON_OPTIONAL_ENTRY(Zu_loadConfig),
    QUON_OPTIONAL_ENTRY(Zu_getLastPicNumberBlockingEx),
    QUON_OPTIONAL_ENTRY(Zu_getLastPicNumberEx),
    QUON_OPTIONAL_ENTRY(Zu_FreeMemEx),
    QUON_OPTIONAL_ENTRY(Zu_getLastErrorNumber),
    QUON_OPTIONAL_ENTRY(Zu_getImagePtrEx),
    QUON_OPTIONAL_ENTRY(Zu_AllocMemHead),
    QUON_OPTIONAL_ENTRY(Zu_AllocMemEx),
    QUON_OPTIONAL_ENTRY(Zu_AddMem),
    QUON_OPTIONAL_ENTRY(Zu_DelMem),
    QUON_OPTIONAL_ENTRY(Zu_FreeMemHead),
    QUON_OPTIONAL_ENTRY(Zu_getStatusEx),
    QUON_OPTIONAL_ENTRY(Zu_AcquireEx),
    QUON_OPTIONAL_ENTRY(Zu_stopAcquireEx),
    QUON_OPTIONAL_ENTRY(Zu_sendImage),
    QUON_OPTIONAL_ENTRY(Zu_sendImageEx),
    QUON_OPTIONAL_ENTRY(Zu_getParameterInfo),
    QUON_OPTIONAL_ENTRY(Zu_AllocShading),
    QUON_OPTIONAL_ENTRY(Zu_FreeShading),
    QUON_OPTIONAL_ENTRY(Shad_SetSubValueLine),
    QUON_OPTIONAL_ENTRY(Shad_SetMultValueLine),
    QUON_OPTIONAL_ENTRY(Shad_SetFixedPatternNoiseLine),
    QUON_OPTIONAL_ENTRY(Shad_GetMaxLine),
    QUON_OPTIONAL_ENTRY(Shad_GetAccess),
    QUON_OPTIONAL_ENTRY(Shad_FreeAccess),
    QUON_OPTIONAL_ENTRY(Shad_WriteActLine),
    QUON_OPTIONAL_ENTRY(Zu_getEventMask),
    QUON_OPTIONAL_ENTRY(Zu_getEventName),
    QUON_OPTIONAL_ENTRY(Zu_freeParameterStringWithType),
};
#undef QUON_OPTIONAL_ENTRY

}  // namespace quon::runtime

// Writes each optional slot on each call, with null for an entry the module lacks, so nothing from
// an earlier binding stays behind. Slots outside the table, among them Info and Zu_FreeGrabber,
// are not touched.
void ZuControl::bindAppletEntries()
{
    using namespace quon::runtime;
    // With no library open the module is null and the optional slots all end up null.
    void* module = appletLibrary ? appletLibrary->module() : nullptr;
    for (const OptionalEntry& entry : optionalAppletEntries)
        setEntry(&handle, static_cast<EntrySlot>(entry.slot),
                 quon::templates::platform::lookupExport<void*>(module, entry.name));
}
