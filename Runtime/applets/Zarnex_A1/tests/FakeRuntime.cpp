// Stand-ins for libtavrik5.so that lack what the applet binds, for the
// failures of Std_entry. Built in variants (see CMakeLists.txt):
//   FAKE_SLAVE_AWARE  exports Zu_InitHandleSlaveAware, which refuses
//   FAKE_INIT         exports Zu_InitHandle (refuses unless FAKE_ACCEPTS)
//   FAKE_LAST_ERROR   exports Zu_getLastErrorNumber (-2050 for the thread)
// Without any: a runtime with none of the opening functions.
#include <tavrik5_handle.h>

#include <cstdint>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT int32_t Zu_getAppletId(Zu_Struct_s*, int32_t) { return 0; }

#ifdef FAKE_SLAVE_AWARE
FAKE_EXPORT Zu_Struct_s* Zu_InitHandleSlaveAware(const char*, QHalDevice*, HapDesign*, uint32_t) { return nullptr; }
#endif

#ifdef FAKE_INIT
FAKE_EXPORT Zu_Struct_s* Zu_InitHandle(const char*, QHalDevice*, HapDesign*)
{
#ifdef FAKE_ACCEPTS
    static Zu_Struct_s lower{};
    return &lower;
#else
    return nullptr;
#endif
}
#endif

#ifdef FAKE_LAST_ERROR
FAKE_EXPORT int32_t Zu_getLastErrorNumber(Zu_Struct_s*) { return -2050; }
#endif
