// The entry points the runtime binds by name and calls with its handle
// record: acquisition traffic is forwarded to the lower handle, the rest is
// served by the applet object.
#include "AppletExports.h"
#include "ZuOmWrapper.h"

#include <tavrik5_errors.h>
#include <tavrik5_params.h>

#include <cstring>

using namespace zarnex;

namespace {

// Calls the runtime's function on the lower handle and keeps the outcome as
// the applet's last error: -12 when it cannot be called, the failure's code
// (each of these answers with it), 0 after a success. Not the lower handle's
// last error read back: a call of another thread may have stored its own.
template <typename Entry, typename... Args>
int32_t forward(Zu_Struct_s* handle, Entry RuntimeEntryTable::*entry, Args... args)
{
    // A handle that wrapperOf finds no applet for is answered with the code alone, as there is no
    // object to keep a last error in.
    ZuOmWrapper* applet = wrapperOf(handle);
    if (!applet)
        return ZU_ERR_NOT_INITIALIZED;
    // entry is a pointer to member, so this one template serves each forwarded function: the
    // exported function names the slot and the table of this applet supplies the address.
    const Entry function = applet->getRuntimeTable().*entry;
    Zu_Struct_s* lower = applet->getRuntimeHandle();
    // Both are tested before the call, since calling through an empty slot would crash. Unlike the
    // missing applet above, this refusal is kept as the last error.
    if (!function || !lower)
        return applet->setLastError(ZU_ERR_NOT_AVAILABLE);
    const int32_t result = function(lower, args...);
    // Results of 0 and above can carry a value, so they are returned whole but stored as 0: a
    // result of 42 returns 42 and leaves 0, a result of -12 returns -12 and leaves -12.
    applet->setLastError(result < 0 ? result : 0);
    return result;
}

// A shading answer of the applet object, kept as its last error.
template <typename Operation>
int32_t shading(Zu_Struct_s* handle, Operation operation)
{
    ZuOmWrapper* applet = wrapperOf(handle);
    if (!applet)
        return ZU_ERR_NOT_INITIALIZED;
    // The answer is stored as it comes, without the mapping of non-negative results to 0 that
    // forward does.
    return applet->setLastError(operation(*applet));
}

}  // namespace

extern "C" {

APPLET_EXPORT int32_t Zu_AcquireEx(Zu_Struct_s* handle, uint32_t dma, int32_t frames, int32_t flags, dma_mem* memory)
{
    // The arguments reach the runtime's function by position, right behind the lower handle.
    // forward looks at none of them, so a null memory is passed down as null.
    return forward(handle, &RuntimeEntryTable::acquireEx, dma, frames, flags, memory);
}

APPLET_EXPORT int32_t Zu_stopAcquireEx(Zu_Struct_s* handle, uint32_t dma, dma_mem* memory, int32_t flags)
{
    // Here memory stands before flags, while the acquire call takes it last; the order must follow
    // the table's function.
    return forward(handle, &RuntimeEntryTable::stopAcquireEx, dma, memory, flags);
}

APPLET_EXPORT int32_t Zu_getLastPicNumberBlockingEx(Zu_Struct_s* handle, int32_t picture, uint32_t dma,
                                                    int32_t timeout, dma_mem* memory)
{
    // picture comes before dma, and both are integers: swapping them would still compile and ask
    // for the wrong thing.
    return forward(handle, &RuntimeEntryTable::getLastPicNumberBlockingEx, picture, dma, timeout, memory);
}

APPLET_EXPORT int32_t Zu_getLastPicNumberEx(Zu_Struct_s* handle, uint32_t dma, dma_mem* memory)
{
    return forward(handle, &RuntimeEntryTable::getLastPicNumberEx, dma, memory);
}

APPLET_EXPORT int32_t Zu_getStatusEx(Zu_Struct_s* handle, int32_t parameter, int32_t frame, uint32_t dma,
                                     dma_mem* memory)
{
    return forward(handle, &RuntimeEntryTable::getStatusEx, parameter, frame, dma, memory);
}

APPLET_EXPORT int32_t Zu_saveConfig(Zu_Struct_s* handle, const char* fileName)
{
    ZuOmWrapper* applet = wrapperOf(handle);
    // saveConfig stores its own last error and leaves errno for the runtime to read, so nothing
    // that may change errno belongs after this call.
    return applet ? applet->saveConfig(fileName) : ZU_ERR_NOT_INITIALIZED;
}

APPLET_EXPORT int32_t Zu_loadConfig(Zu_Struct_s* handle, const char* fileName)
{
    ZuOmWrapper* applet = wrapperOf(handle);
    // The answer is not stored again here because it can differ from the last error: for a missing
    // file loadConfig returns -2076 and keeps -5000.
    return applet ? applet->loadConfig(fileName) : ZU_ERR_NOT_INITIALIZED;
}

APPLET_EXPORT int32_t Zu_getAppletId(Zu_Struct_s* handle, int32_t value)
{
    return forward(handle, &RuntimeEntryTable::getAppletId, value);
}

APPLET_EXPORT int32_t Zu_getLastErrorNumber(Zu_Struct_s* handle)
{
    ZuOmWrapper* applet = wrapperOf(handle);
    // This reads the applet's own record, which forward and shading fill, and does not ask the
    // lower handle. Reading stores nothing.
    return applet ? applet->getLastError() : ZU_ERR_NOT_INITIALIZED;
}

APPLET_EXPORT int32_t Zu_setParameterWithType(Zu_Struct_s* handle, int32_t id, const void* value, uint32_t dma,
                                              int32_t type)
{
    ZuOmWrapper* applet = wrapperOf(handle);
    return applet ? applet->setParameterWithType(id, value, dma, type) : ZU_ERR_NOT_INITIALIZED;
}

APPLET_EXPORT int32_t Zu_getParameterWithType(Zu_Struct_s* handle, int32_t id, void* value, uint32_t dma,
                                              int32_t type)
{
    ZuOmWrapper* applet = wrapperOf(handle);
    if (!applet)
        return ZU_ERR_NOT_INITIALIZED;
    // A failed 64-bit read leaves 0, not what the caller's word held before.
    if (value && (type == ZU_PARAM_TYPE_INT64_T || type == ZU_PARAM_TYPE_UINT64_T))
        std::memset(value, 0, sizeof(uint64_t));
    // The clearing above is bound to the two 64-bit types because it writes eight bytes: a
    // caller's 32-bit variable would have the four bytes behind it overwritten. A null value skips
    // the clearing but not the call.
    return applet->getParameterWithType(id, value, dma, type);
}

APPLET_EXPORT int32_t Zu_freeParameterStringWithType(Zu_Struct_s* handle, int32_t id, char* text, uint32_t dma,
                                                     int32_t type)
{
    ZuOmWrapper* applet = wrapperOf(handle);
    if (!applet)
        return ZU_ERR_NOT_INITIALIZED;
    // The type is checked before the applet sees the pointer, so a call with another type frees
    // nothing. This answer is returned without being stored as the last error.
    if (type != ZU_PARAM_TYPE_CHAR_PTR_PTR)
        return ZU_ERR_INVALID_TYPE;
    return applet->freeParameterStringWithType(id, text, dma, type);
}

APPLET_EXPORT int32_t Zu_getParameterIdByName(Zu_Struct_s* handle, const char* name)
{
    ZuOmWrapper* applet = wrapperOf(handle);
    return applet ? applet->getParameterIdByName(name) : ZU_ERR_NOT_INITIALIZED;
}

APPLET_EXPORT const char* Zu_getParameterName(Zu_Struct_s* handle, int32_t index)
{
    ZuOmWrapper* applet = wrapperOf(handle);
    return applet ? applet->getParameterName(index) : nullptr;
}

APPLET_EXPORT int32_t Zu_getParameterId(Zu_Struct_s* handle, int32_t index)
{
    ZuOmWrapper* applet = wrapperOf(handle);
    return applet ? applet->getParameterId(index) : ZU_ERR_NOT_INITIALIZED;
}

APPLET_EXPORT int32_t Zu_getNrOfParameter(Zu_Struct_s* handle)
{
    ZuOmWrapper* applet = wrapperOf(handle);
    return applet ? applet->getNrOfParameter() : ZU_ERR_NOT_INITIALIZED;
}

APPLET_EXPORT uint64_t Zu_getEventMask(Zu_Struct_s* handle, const char* name)
{
    ZuOmWrapper* applet = wrapperOf(handle);
    // The result is unsigned, so an error code cannot be returned in it: -1 would read as a mask
    // with all 64 bits set. A missing applet therefore gives the empty mask.
    return applet ? applet->getEventMask(name) : 0;
}

APPLET_EXPORT const char* Zu_getEventName(Zu_Struct_s* handle, uint64_t mask)
{
    ZuOmWrapper* applet = wrapperOf(handle);
    return applet ? applet->getEventName(mask) : nullptr;
}

APPLET_EXPORT const ParameterInfoNode* Zu_getParameterInfo(Zu_Struct_s* handle, uint32_t port)
{
    ZuOmWrapper* applet = wrapperOf(handle);
    if (!applet)
        return nullptr;
    // A null answer keeps its reason: the runtime takes it as this call's code.
    if (!applet->getRuntimeTable().getParameterInfo || !applet->getRuntimeHandle()) {
        // The runtime's getParameterInfo is only tested for presence and never called here; the
        // answer comes from the applet's own table.
        applet->setLastError(ZU_ERR_NOT_AVAILABLE);
        return nullptr;
    }
    const auto& table = applet->getParameterInfoTable();
    // The range is checked while port is still unsigned. Cast first, 0xFFFFFFFF would become -1
    // and pass a signed comparison with the count; here it is refused, and the cast below cannot
    // turn negative.
    if (port >= static_cast<uint32_t>(table.portCount())) {
        applet->setLastError(ZU_ERR_INVALID_PORT);
        return nullptr;
    }
    const ParameterInfoNode* info = table.getPortInfo(static_cast<int32_t>(port));
    // Success stores 0, so that an older error is not taken for this call's.
    applet->setLastError(info ? 0 : ZU_ERR_NOT_AVAILABLE);
    return info;
}

APPLET_EXPORT int32_t Zu_getParameterInfoXML(Zu_Struct_s* handle, int32_t port, char* buffer, uint32_t* length)
{
    ZuOmWrapper* applet = wrapperOf(handle);
    return applet ? applet->getParameterInfoXML(port, buffer, length) : ZU_ERR_NOT_INITIALIZED;
}

APPLET_EXPORT void* Zu_AllocShading(Zu_Struct_s* handle, int32_t setNumber, uint32_t dma)
{
    ZuOmWrapper* applet = wrapperOf(handle);
    if (!applet)
        return nullptr;
    void* result = applet->allocShading(setNumber, dma);
    // The pointer can only say that the allocation failed, so the failure is also kept as -1 for
    // Zu_getLastErrorNumber.
    applet->setLastError(result ? 0 : -1);
    return result;
}

APPLET_EXPORT int32_t Zu_FreeShading(Zu_Struct_s* handle, void* shading)
{
    // The leading :: is needed because the parameter named shading hides the helper template of
    // that name. Capturing by reference is enough, as the helper runs the lambda before it
    // returns.
    return ::shading(handle, [&](ZuOmWrapper& a) { return a.freeShading(shading); });
}

APPLET_EXPORT int32_t Shad_SetSubValueLine(Zu_Struct_s* handle, void* shading, int32_t x, int32_t channel, float sub)
{
    return ::shading(handle, [&](ZuOmWrapper& a) { return a.setSubValueLine(shading, x, channel, sub); });
}

APPLET_EXPORT int32_t Shad_SetMultValueLine(Zu_Struct_s* handle, void* shading, int32_t x, int32_t channel, float mult)
{
    return ::shading(handle, [&](ZuOmWrapper& a) { return a.setMultValueLine(shading, x, channel, mult); });
}

APPLET_EXPORT int32_t Shad_SetFixedPatternNoiseLine(Zu_Struct_s* handle, void* shading, int32_t x, int32_t channel,
                                                    int32_t value)
{
    return ::shading(handle, [&](ZuOmWrapper& a) { return a.setFixedPatternNoiseLine(shading, x, channel, value); });
}

APPLET_EXPORT int32_t Shad_GetMaxLine(Zu_Struct_s* handle, void* shading)
{
    return ::shading(handle, [&](ZuOmWrapper& a) { return a.getMaxLine(shading); });
}

APPLET_EXPORT int32_t Shad_GetAccess(Zu_Struct_s* handle, void* shading)
{
    // The shading pointer is handed on untested, so what a null or stale one leads to is decided
    // in the applet's method.
    return ::shading(handle, [&](ZuOmWrapper& a) { return a.getAccess(shading); });
}

APPLET_EXPORT int32_t Shad_FreeAccess(Zu_Struct_s* handle, void* shading)
{
    return ::shading(handle, [&](ZuOmWrapper& a) { return a.freeAccess(shading); });
}

APPLET_EXPORT int32_t Shad_WriteActLine(Zu_Struct_s* handle, void* shading, int32_t line)
{
    // line is not checked against any range here; the method's answer is what the caller gets to
    // see of a refusal.
    return ::shading(handle, [&](ZuOmWrapper& a) { return a.writeActLine(shading, line); });
}

}  // extern "C"
