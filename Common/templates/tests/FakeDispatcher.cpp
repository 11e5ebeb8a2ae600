// A scripted logging dispatcher for the registry's edge cases: every name
// gets handle 5 and threshold 3, and the test fires the callbacks itself.
// FAKE_EMPTY_SLOTS: register fills neither function slot.
// FAKE_NO_DESCRIPTOR: the library lacks the descriptor export.
#include "outside/logging_dispatcher.h"

#include <atomic>
#include <string>

namespace {
// Both callbacks are null until registerClient stores them, and a later registration replaces
// them.
LoggingDetachCallback detachCallback = nullptr;
LoggingSetLevelCallback setLevelCallback = nullptr;
// The counters are never reset, so they run over the life of the loaded library; being atomic,
// they may be raised from several threads.
std::atomic<int32_t> logCalls{0};
std::atomic<int32_t> registers{0};
std::atomic<int32_t> unregisters{0};

// With FAKE_EMPTY_SLOTS nothing refers to this function or logRecord, hence the maybe_unused.
[[maybe_unused]] void getLogger(const char*, uint32_t* handle, int32_t* threshold)
{
    *handle = 5;
    *threshold = 3;
}

[[maybe_unused]] void logRecord(uint32_t, int32_t, const char*, uint32_t, uint32_t) { logCalls.fetch_add(1); }

[[maybe_unused]] int32_t registerClient(void*, LoggingDetachCallback onDetach, LoggingSetLevelCallback onSetLevel,
                                        [[maybe_unused]] LoggingGetLoggerFn* g, [[maybe_unused]] LoggingLogFn* l)
{
    registers.fetch_add(1);
    detachCallback = onDetach;
    setLevelCallback = onSetLevel;
#ifndef FAKE_EMPTY_SLOTS
    *g = &getLogger;
    *l = &logRecord;
#endif
    // Success is answered even when the slots were left unfilled, so a client cannot learn of that
    // from the return value and must look at the slots.
    return 0;
}

[[maybe_unused]] void unregisterClient(void*) { unregisters.fetch_add(1); }
}  // namespace

extern "C" {
#ifndef FAKE_NO_DESCRIPTOR
// A const object at namespace scope has internal linkage by default; this extern declaration is
// what lets the definition below be exported.
__attribute__((visibility("default"))) extern const LoggingDispatcherDescriptor logging_dispatcher_descriptor;
const LoggingDispatcherDescriptor logging_dispatcher_descriptor = {&registerClient, &unregisterClient};
#endif
// Calls straight through the stored pointer, so a client must have registered first; the same
// holds for FakeDispatcher_Detach.
__attribute__((visibility("default"))) void FakeDispatcher_SetLevel(uint32_t handle, int32_t threshold)
{
    setLevelCallback(handle, threshold);
}
__attribute__((visibility("default"))) void FakeDispatcher_Detach() { detachCallback(); }
__attribute__((visibility("default"))) int32_t FakeDispatcher_LogCalls() { return logCalls.load(); }
__attribute__((visibility("default"))) int32_t FakeDispatcher_Registers() { return registers.load(); }
__attribute__((visibility("default"))) int32_t FakeDispatcher_Unregisters() { return unregisters.load(); }
}
