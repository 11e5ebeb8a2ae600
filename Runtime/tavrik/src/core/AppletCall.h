#pragma once
// Guarded calls into applet and design-tool entry points. The runtime never
// calls such an entry directly: a fault or an escaping C++ exception inside it
// becomes -99 ("A function in the applet caused an exception"), and the
// calling thread's exception text names the kind, the module and the entry.
//
// One guard per entry, named callAppletEntry_<entry>(entry, args...): it calls
// the entry with its arguments unchanged and returns its result; on an
// exception it returns what the entry's row below says:
//   Code          -99, recorded by the export that called the guard;
//   NullOnHandle  0 / null, -99 recorded as the handle's last error (first argument);
//   NullOnThread  null, -99 recorded as the calling thread's last error.
// Thread guarantees: reentrant; the text goes to the calling thread's record.
#include "core/ApiThreadState.h"
#include "core/FaultGuard.h"

#include <tavrik5_errors.h>

#include <type_traits>
#include <utility>

namespace quon::runtime {

enum class OnException { Code, NullOnHandle, NullOnThread };

// X(entry, entry text, result on an exception)
#define QUON_APPLET_ENTRIES(X)                                                     \
    X(Zu_AcquireEx, "DLL_Zu_AcquireEx", Code)                                      \
    X(Zu_stopAcquireEx, "DLL_Zu_stopAcquireEx", Code)                              \
    X(Zu_FreeGrabber, "DLL_Zu_FreeGrabber", Code)                                  \
    X(Zu_getLastPicNumberEx, "DLL_Zu_getLastPicNumberEx", Code)                    \
    X(Zu_getLastPicNumberBlockingEx, "DLL_Zu_getLastPicNumberBlockingEx", Code)    \
    X(Zu_getStatusEx, "DLL_Zu_getStatusEx", Code)                                  \
    X(Zu_AddMem, "DLL_Zu_AddMem", Code)                                            \
    X(Zu_DelMem, "DLL_Zu_DelMem", Code)                                            \
    X(Zu_FreeMemHead, "DLL_Zu_FreeMemHead", Code)                                  \
    X(Zu_FreeShading, "DLL_Zu_FreeShading", Code)                                  \
    X(Zu_getAppletId, "DLL_Zu_getAppletId", Code)                                  \
    X(Zu_getNrOfParameter, "DLL_Zu_getNrOfParameter", Code)                        \
    X(Zu_getParameter, "DLL_Zu_getParameter", Code)                                \
    X(Zu_getParameterId, "DLL_Zu_getParameterId", Code)                            \
    X(Zu_getParameterIdByName, "DLL_Zu_getParameterIdByName", Code)                \
    X(Zu_getParameterInfoXML, "DLL_Zu_getParameterInfoXML", Code)                  \
    X(Zu_getParameterWithType, "DLL_Zu_getParameterWithType", Code)                \
    X(Zu_freeParameterStringWithType, "DLL_Zu_freeParameterStringWithType", Code)  \
    X(Zu_setParameter, "DLL_Zu_setParameter", Code)                                \
    X(Zu_setParameterWithType, "DLL_Zu_setParameterWithType", Code)                \
    X(Zu_loadConfig, "DLL_Zu_loadConfig", Code)                                    \
    X(Zu_saveConfig, "DLL_Zu_saveConfig", Code)                                    \
    X(Zu_sendImageEx, "DLL_Zu_sendImageEx", Code)                                  \
    X(Zu_sendSoftwareTrigger, "DLL_Zu_sendSoftwareTrigger", Code)                  \
    X(Zu_setExsync, "DLL_Zu_setExsync", Code)                                      \
    X(Zu_setFlash, "DLL_Zu_setFlash", Code)                                        \
    X(Shad_FreeAccess, "DLL_Shad_FreeAccess", Code)                                \
    X(Shad_GetAccess, "DLL_Shad_GetAccess", Code)                                  \
    X(Shad_GetMaxLine, "DLL_Shad_GetMaxLine", Code)                                \
    X(Shad_SetFixedPatternNoiseLine, "DLL_Shad_SetFixedPatternNoiseLine", Code)    \
    X(Shad_SetMultValueLine, "DLL_Shad_SetMultValueLine", Code)                    \
    X(Shad_SetSubValueLine, "DLL_Shad_SetSubValueLine", Code)                      \
    X(Shad_WriteActLine, "DLL_Shad_WriteActLine", Code)                            \
    X(Info, "DLL_info", Code)                                                      \
    X(Zu_AllocMemHead, "DLL_Zu_AllocMemHead", NullOnHandle)                        \
    X(Zu_AllocShading, "DLL_Zu_AllocShading", NullOnHandle)                        \
    X(Zu_getAppletVersion, "DLL_Zu_getAppletVersion", NullOnHandle)                \
    X(Zu_getImagePtrEx, "DLL_Zu_getImagePtrEx", NullOnHandle)                      \
    X(Zu_getParameterInfo, "DLL_Zu_getParameterInfo", NullOnHandle)                \
    X(Zu_getParameterName, "DLL_Zu_getParameterName", NullOnHandle)                \
    X(Zu_getEventMask, "DLL_Zu_getEventMask", NullOnHandle)                        \
    X(Zu_getEventName, "DLL_Zu_getEventName", NullOnHandle)                        \
    X(Std_entry, "DLL_Std_entry", NullOnThread)                                    \
    X(OM_entry, "DLL_OM_Entry", NullOnThread)                                      \
    X(OM_entrySlave, "DLL_OM_EntrySlave", NullOnThread)                            \
    X(OM_entryIf, "DLL_OM_EntryIf", NullOnThread)

namespace detail {

template <typename First, typename... Rest>
const Zu_Struct_s* handleArgument(First first, Rest...)
{
    static_assert(std::is_convertible_v<First, const Zu_Struct_s*>, "first argument must be the handle record");
    return first;
}

// Not null-checked by the sanitizer: see callEntryGuarded. The GNU spelling,
// which gcc and clang both honour (clang ignores [[gnu::no_sanitize]]).
template <OnException Policy, typename R, typename... Params, typename... Args>
__attribute__((no_sanitize("null"))) R callGuarded(const char* entryText, R (*entry)(Params...), Args&&... args)
{
    static_assert(Policy != OnException::Code || std::is_same_v<R, int32_t>, "code guards return int32_t");
    static_assert(Policy == OnException::Code || std::is_pointer_v<R> || std::is_integral_v<R>,
                  "null guards return a pointer or a value");
    R result{};
    FaultInfo fault;
    if (callEntryGuarded(entry, result, fault, std::forward<Args>(args)...))
        return result;
    if (fault.code == CxxExceptionCode)
        fault.address = reinterpret_cast<const void*>(entry);  // the thrower is the entry's module
    describeStructuredException(fault, entryText);
    ++apiThreadState().caughtFaults;
    if constexpr (Policy == OnException::Code) {
        return ZU_ERR_APPLET_EXCEPTION;
    } else if constexpr (Policy == OnException::NullOnHandle) {
        recordLastError(handleArgument(args...), ZU_ERR_APPLET_EXCEPTION);
        return R{};
    } else {
        apiThreadState().threadLastError = ZU_ERR_APPLET_EXCEPTION;
        return R{};
    }
}

}  // namespace detail

#define QUON_DEFINE_APPLET_GUARD(name, text, policy)                                              \
    template <typename R, typename... Params, typename... Args>                                   \
    R callAppletEntry_##name(R (*entry)(Params...), Args&&... args)                               \
    {                                                                                             \
        return detail::callGuarded<OnException::policy>(text, entry, std::forward<Args>(args)...); \
    }
QUON_APPLET_ENTRIES(QUON_DEFINE_APPLET_GUARD)
#undef QUON_DEFINE_APPLET_GUARD

}  // namespace quon::runtime
