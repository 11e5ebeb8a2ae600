// Stand-ins for libtavrik5.so that lack what the applet binds, for the
// failures of Std_entry. Built in variants (see CMakeLists.txt):
//   FAKE_SLAVE_AWARE  exports Zu_InitHandleSlaveAware, which refuses
//   FAKE_INIT         exports Zu_InitHandle (refuses unless FAKE_ACCEPTS)
//   FAKE_LAST_ERROR   exports Zu_getLastErrorNumber (-2050 for the thread)
//   FAKE_DESIGN       answers the design texts the applet reads at start-up
//                     (no debug entries, one gray converter input) and takes
//                     every design write
// Without any: a runtime with none of the opening functions.
#include <tavrik5_handle.h>

#include <cstdint>
#include <cstring>
#include <string>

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

#ifdef FAKE_DESIGN
namespace {
const char* const texts[] = {
    "Device1_Process0_Debug_Entries", "0",
    "Device1_Process0_OutputFormat_ZU_FORMAT_NoOfInputs", "1",
    "Device1_Process0_OutputFormat_ZU_FORMAT_MaxBits", "16",
    "Device1_Process0_OutputFormat_ZU_FORMAT_Input0", "ZU_GRAY",
    "Device1_Process0_OutputFormat_ZU_FORMAT_InputFlag0", "10",
};
constexpr int32_t textCount = sizeof texts / sizeof texts[0] / 2;
constexpr int32_t otherId = 1000;  // any other path
}  // namespace

FAKE_EXPORT int32_t Zu_getParameterIdByName(Zu_Struct_s*, const char* name)
{
    for (int32_t i = 0; i < textCount; ++i)
        if (std::strcmp(texts[2 * i], name) == 0)
            return i + 1;
    return otherId;
}

FAKE_EXPORT int32_t Zu_getParameterWithType(Zu_Struct_s*, int32_t id, void* value, uint32_t, int32_t type)
{
    if (id < 1 || id > textCount || type != 22 /* ZU_PARAM_TYPE_CHAR_PTR_PTR */)
        return -2070;
    const char* text = texts[2 * (id - 1) + 1];
    char* copy = new char[std::strlen(text) + 1];
    std::strcpy(copy, text);
    std::memcpy(value, &copy, sizeof copy);
    return 0;
}

FAKE_EXPORT int32_t Zu_freeParameterStringWithType(Zu_Struct_s*, int32_t, char* text, uint32_t, int32_t)
{
    delete[] text;
    return 0;
}

FAKE_EXPORT int32_t Zu_setParameterWithType(Zu_Struct_s*, int32_t, const void*, uint32_t, int32_t) { return 0; }
#endif
