/*
 * Fills a handle record's optional entry slots from a loaded module by walking one constant table
 * of names and slots. A name the module does not export still reaches its slot, so binding again
 * from another module leaves no pointer of the earlier one in these slots.
 */
#include "hap/EntryBinding.h"

#include "core/EntryTable.h"

namespace quon::runtime::hap {

namespace {

struct NamedSlot {
    const char* name;
    EntrySlot slot;
};

// In lookup order.
#define QUON_SLOT(name) {#name, EntrySlot::name}
// The macro makes the exported name and the slot from one token, so the text looked up cannot
// drift from the slot it fills. A wrong slot would have callers run a function through another
// function's signature.
constexpr NamedSlot optionalEntries[] = {
    QUON_SLOT(Zu_getAppletId),
    QUON_SLOT(Zu_setParameter),
    QUON_SLOT(Zu_setParameterWithType),
    QUON_SLOT(Zu_getNrOfParameter),
    QUON_SLOT(Zu_getParameterName),
    QUON_SLOT(Zu_getParameterId),
    QUON_SLOT(Zu_getParameterIdByName),
    QUON_SLOT(Zu_getParameter),
    QUON_SLOT(Zu_getParameterWithType),
    QUON_SLOT(Zu_getParameterInfoXML),
    QUON_SLOT(Zu_saveConfig),
    QUON_SLOT(Zu_loadConfig),
    QUON_SLOT(Zu_getLastPicNumberBlockingEx),
    QUON_SLOT(Zu_getLastPicNumberEx),
    QUON_SLOT(Zu_FreeMemEx),
    QUON_SLOT(Zu_getLastErrorNumber),
    QUON_SLOT(Zu_getImagePtrEx),
    QUON_SLOT(Zu_AllocMemHead),
    QUON_SLOT(Zu_AllocMemEx),
    QUON_SLOT(Zu_AddMem),
    QUON_SLOT(Zu_DelMem),
    QUON_SLOT(Zu_FreeMemHead),
    QUON_SLOT(Zu_getStatusEx),
    QUON_SLOT(Zu_AcquireEx),
    QUON_SLOT(Zu_stopAcquireEx),
    QUON_SLOT(Zu_sendImage),
    QUON_SLOT(Zu_sendImageEx),
    QUON_SLOT(Zu_getParameterInfo),
    QUON_SLOT(Zu_AllocShading),
    QUON_SLOT(Zu_FreeShading),
    QUON_SLOT(Shad_SetSubValueLine),
    QUON_SLOT(Shad_SetMultValueLine),
    QUON_SLOT(Shad_SetFixedPatternNoiseLine),
    QUON_SLOT(Shad_GetMaxLine),
    QUON_SLOT(Shad_GetAccess),
    QUON_SLOT(Shad_FreeAccess),
    QUON_SLOT(Shad_WriteActLine),
    QUON_SLOT(Zu_getEventMask),
    QUON_SLOT(Zu_getEventName),
    QUON_SLOT(Zu_freeParameterStringWithType),
};
#undef QUON_SLOT
// Adding or dropping a row stops the build until this count is changed too.
static_assert(sizeof(optionalEntries) / sizeof(optionalEntries[0]) == 40);

}  // namespace

void bindOptionalEntries(Zu_Struct_s& record, const templates::platform::SharedLibrary& module)
{
    for (const NamedSlot& entry : optionalEntries)
        setEntry(&record, entry.slot, module.symbol(entry.name));
}

}  // namespace quon::runtime::hap
