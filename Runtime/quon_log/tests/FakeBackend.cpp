// Scripted logging back-ends for the front library's table of cases. Each
// records how it was called; FAKE_NO_* leave one entry out.
#include "outside/logging_backend.h"

#include <atomic>

namespace {
std::atomic<int32_t> initCalls{0};
std::atomic<int32_t> deinitCalls{0};
std::atomic<int32_t> lastMode{0};
// Holds the pointer itself, not a copy of the text, so a test can check that the same pointer
// arrived; the caller's string must outlive any reading of it.
std::atomic<const char*> lastPath{nullptr};
std::atomic<int32_t*> lastModeOut{nullptr};
std::atomic<QuonLogMsgCallback> lastCallback{nullptr};
std::atomic<void*> lastContext{nullptr};
}  // namespace

// C linkage keeps the names unmangled, so they can be looked up as plain strings.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

#if !defined(FAKE_NO_INIT) && !defined(FAKE_BARE)
FAKE_EXPORT int32_t QuonLogInit(void)
{
    initCalls.fetch_add(1);
    return 0;
}
#endif
#if !defined(FAKE_NO_DEINIT) && !defined(FAKE_BARE)
FAKE_EXPORT int32_t QuonLogDeinit(void)
{
    deinitCalls.fetch_add(1);
    return 0;
}
#endif
#if !defined(FAKE_BARE)
FAKE_EXPORT int32_t QuonLog_SetMode(int32_t mode, const char* path)
{
    lastMode = mode;
    lastPath = path;
    return 7001;  // a result no front-library code has
}
#endif
#if !defined(FAKE_NO_GETMODE) && !defined(FAKE_BARE)
FAKE_EXPORT int32_t QuonLog_GetMode(int32_t* mode)
{
    // Only the address is noted; the caller's integer is not written.
    lastModeOut = mode;
    // Each forwarded entry has its own result, so a test can tell which one answered.
    return 7002;
}
#endif
#if !defined(FAKE_BARE)
FAKE_EXPORT int32_t QuonLog_RegisterLogMsgCallback(QuonLogMsgCallback callback, void* context)
{
    lastCallback = callback;
    lastContext = context;
    return 7003;
}
#endif

// These readers stand outside the conditions above, so even a FAKE_BARE build exports them.
FAKE_EXPORT int32_t FakeBackend_InitCalls() { return initCalls.load(); }
FAKE_EXPORT int32_t FakeBackend_DeinitCalls() { return deinitCalls.load(); }
FAKE_EXPORT int32_t FakeBackend_LastMode() { return lastMode.load(); }
FAKE_EXPORT const char* FakeBackend_LastPath() { return lastPath.load(); }
FAKE_EXPORT int32_t* FakeBackend_LastModeOut() { return lastModeOut.load(); }
FAKE_EXPORT QuonLogMsgCallback FakeBackend_LastCallback() { return lastCallback.load(); }
FAKE_EXPORT void* FakeBackend_LastContext() { return lastContext.load(); }
