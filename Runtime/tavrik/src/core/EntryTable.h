#pragma once
// Slots of the applet entry points in the handle record (Zu_Struct_s::entries)
// and typed access to them. The slot order is fixed: applet libraries and the
// design-tool runtime are bound into the same positions.
#include <tavrik5_handle.h>

#include <cstdint>

namespace quon::runtime {

enum class EntrySlot : int {
    Zu_getAppletId = 0,
    Zu_setParameter = 1,
    Zu_setParameterWithType = 2,
    Zu_getParameter = 3,
    Zu_getParameterWithType = 4,
    Zu_getParameterInfoXML = 5,
    Zu_saveConfig = 6,
    Zu_loadConfig = 7,
    Zu_sendSoftwareTrigger = 8,  // never bound
    Zu_getLastPicNumberEx = 9,
    Zu_getLastPicNumberBlockingEx = 10,
    Zu_FreeMemEx = 11,
    Unused13 = 12,
    Zu_FreeGrabber = 13,  // mandatory
    Zu_getLastErrorNumber = 14,
    Zu_getImagePtrEx = 15,
    Unused17 = 16,
    Zu_AllocMemEx = 17,
    Zu_AllocMemHead = 18,
    Zu_AddMem = 19,
    Zu_DelMem = 20,
    Zu_FreeMemHead = 21,
    Zu_getStatusEx = 22,
    Zu_AcquireEx = 23,
    Zu_stopAcquireEx = 24,
    Zu_setExsync = 25,  // never bound
    Zu_setFlash = 26,   // never bound
    Zu_getParameterInfo = 27,
    Zu_AllocShading = 28,
    Zu_FreeShading = 29,
    Shad_GetMaxLine = 30,
    Shad_SetSubValueLine = 31,
    Shad_SetMultValueLine = 32,
    Shad_SetFixedPatternNoiseLine = 33,
    Shad_GetAccess = 34,
    Shad_FreeAccess = 35,
    Shad_WriteActLine = 36,
    Zu_getNrOfParameter = 37,
    Zu_getParameterName = 38,
    Zu_getParameterId = 39,
    Zu_getParameterIdByName = 40,
    Zu_sendImage = 41,
    Zu_sendImageEx = 42,
    Zu_getAppletVersion = 43,  // never bound
    Zu_getEventMask = 44,
    Zu_getEventName = 45,
    Info = 46,  // mandatory
    Zu_freeParameterStringWithType = 47,
};

static_assert(static_cast<int>(EntrySlot::Zu_freeParameterStringWithType) + 1 == ZU_ENTRY_SLOT_COUNT);

// Entry signatures needed by the core itself; the other signatures live with
// the exports that call them.
using ZuGetLastErrorNumberEntry = int32_t (*)(Zu_Struct_s*);
using ZuFreeGrabberEntry = int32_t (*)(Zu_Struct_s*);

inline void* entryAddress(const Zu_Struct_s* handle, EntrySlot slot)
{
    return handle->entries[static_cast<int>(slot)];
}

// The bound entry of a slot as its function type, or null.
template <typename F>
F entryAs(const Zu_Struct_s* handle, EntrySlot slot)
{
    return reinterpret_cast<F>(entryAddress(handle, slot));
}

inline void setEntry(Zu_Struct_s* handle, EntrySlot slot, void* address)
{
    handle->entries[static_cast<int>(slot)] = address;
}

}  // namespace quon::runtime
