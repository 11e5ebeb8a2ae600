// Test variants of the design-tool runtime: which entry functions a variant
// exports is chosen at build time (OMS_WITH_* definitions); what the entry
// does is chosen per call by $TEST_OMS_MODE:
//   ok           returns an applet object
//   fail-code    returns null with error -5 (through setError for OM_entryIf)
//   fail-nocode  returns null and reports nothing
//   throw        throws std::runtime_error out of the entry
//   fault        dereferences a null pointer
// Every call is appended to the log that testOmsLog() returns.
#include <outside/oms.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#define OMS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex logMutex;
std::string callLog;
int appletObject;

void note(const std::string& text)
{
    std::lock_guard lock(logMutex);
    callLog += text + ";";
}

// The fault must reach the processor, not a sanitizer's check.
__attribute__((noinline, no_sanitize("undefined", "address"))) int readNowhere()
{
    volatile int* nowhere = nullptr;
    return *nowhere;
}

std::string mode()
{
    const char* m = std::getenv("TEST_OMS_MODE");
    return m ? m : "ok";
}

[[maybe_unused]] void* behave(int32_t* error, OmsRtInterface* runtime)
{
    const std::string m = mode();
    if (m == "fail-code") {
        if (runtime)
            runtime->setError(-5, "test failure");
        else if (error)
            *error = -5;
        return nullptr;
    }
    if (m == "fail-nocode")
        return nullptr;
    if (m == "throw")
        throw std::runtime_error("test entry throws");
    if (m == "fault")
        return reinterpret_cast<void*>(static_cast<intptr_t>(readNowhere()));
    return &appletObject;
}

[[maybe_unused]] std::string pointerText(const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

OMS_EXPORT const char* testOmsLog()
{
    std::lock_guard lock(logMutex);
    return callLog.c_str();
}

#ifdef OMS_WITH_FREE
OMS_EXPORT int32_t Zu_FreeGrabber(Zu_Struct_s* handle)
{
    note("Zu_FreeGrabber");
    handle->appletObject = nullptr;
    return 0;
}
#endif

#ifdef OMS_WITH_ENTRY_IF
OMS_EXPORT void* OM_entryIf(OmsRtInterface* runtime)
{
    char file[512];
    uint32_t size = sizeof file;
    runtime->getProperty("HAPFile", file, &size);
    char slave[4];
    size = sizeof slave;
    runtime->getProperty("SlaveInit", slave, &size);
    note(std::string("OM_entryIf(") + file + "," + slave + "," + pointerText(runtime->getDeviceHandle()) + "," +
         pointerText(runtime->getHapHandle()) + ")");
    return behave(nullptr, runtime);
}
#endif

#ifdef OMS_WITH_ENTRY_SLAVE
OMS_EXPORT void* OM_entrySlave(QHalDevice* device, int32_t* error, const char* hapFile, HapDesign* design,
                               int32_t slave)
{
    note("OM_entrySlave(" + std::string(hapFile) + "," + std::to_string(slave) + "," + pointerText(device) + "," +
         pointerText(design) + "," + std::to_string(*error) + ")");
    return behave(error, nullptr);
}
#endif

#ifdef OMS_WITH_ENTRY
OMS_EXPORT void* OM_entry(QHalDevice* device, int32_t* error, const char* hapFile, HapDesign* design)
{
    note("OM_entry(" + std::string(hapFile) + "," + pointerText(device) + "," + pointerText(design) + "," +
         std::to_string(*error) + ")");
    return behave(error, nullptr);
}
#endif

#ifdef OMS_WITH_INITIALISE_CAMERA
OMS_EXPORT int32_t Zu_InitialiseCamera(Zu_Struct_s*)
{
    note("Zu_InitialiseCamera");
    return 0;
}
#endif

#ifdef OMS_WITH_ACQUIRE
OMS_EXPORT int32_t Zu_AcquireEx(Zu_Struct_s*, uint32_t, int32_t, int32_t, dma_mem*) { return 0; }
#endif
