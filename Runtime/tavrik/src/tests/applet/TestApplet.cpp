// Entries that return, throw, divide by zero, write through a null pointer,
// stop at a breakpoint or call back into the test, as the test asks.
#include "TestApplet.h"

#include "../fakes/CallLog.h"

#include <map>
#include <stdexcept>
#include <string>

#define TEST_APPLET_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Initial-exec: the applet is opened with dlopen, and a dynamic TLS block is
// what LeakSanitizer's tracer misreads at exit (see ThreadId.h).
#define TEST_APPLET_THREAD_LOCAL __attribute__((tls_model("initial-exec"))) thread_local
TEST_APPLET_THREAD_LOCAL int32_t nextAction = TEST_APPLET_RETURN;
TEST_APPLET_THREAD_LOCAL int32_t nextCode = 0;
TEST_APPLET_THREAD_LOCAL TestAppletCallback callback = nullptr;
TEST_APPLET_THREAD_LOCAL void* callbackContext = nullptr;

// The faults must reach the processor, not a sanitizer's check.
__attribute__((noinline, no_sanitize("undefined", "address"))) int32_t divideByZero()
{
    volatile int32_t zero = 0;
    volatile int32_t one = 1;
    return one / zero;
}

__attribute__((noinline, no_sanitize("undefined", "address"))) int32_t writeNull()
{
    volatile int32_t* volatile pointer = nullptr;
    *pointer = 1;
    return 0;
}

// Deeper than any stack; volatile so that the compiler cannot see the end.
volatile int32_t recursionLimit = 0x7FFFFFFF;

__attribute__((noinline, no_sanitize("undefined", "address"))) int32_t recurseForever(int32_t depth)
{
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (depth >= recursionLimit)
        return 0;
    return recurseForever(depth + 1) + frame[0];
}

// Leaves nothing of its caller in the registers a call must keep, then
// faults: the guard has to give them back itself.
__attribute__((noinline, no_sanitize("undefined", "address"))) int32_t clobberAndFault()
{
    __asm__ volatile(
        "movabsq $0x5a5a5a5a5a5a5a5a, %%rax\n\t"
        "movq %%rax, %%rbx\n\t"
        "movq %%rax, %%rbp\n\t"
        "movq %%rax, %%r12\n\t"
        "movq %%rax, %%r13\n\t"
        "movq %%rax, %%r14\n\t"
        "movq %%rax, %%r15\n\t"
        "movl $1, 0\n\t" ::
            : "rax", "rbx", "r12", "r13", "r14", "r15", "memory");
    return 0;
}

__attribute__((noinline)) int32_t perform(int32_t action, Zu_Struct_s* handle)
{
    switch (action) {
    case TEST_APPLET_THROW:
        throw std::runtime_error("test applet failure");
    case TEST_APPLET_DIVIDE_BY_ZERO:
        return divideByZero();
    case TEST_APPLET_NULL_POINTER:
        return writeNull();
    case TEST_APPLET_BREAKPOINT:
        __asm__ volatile("int3");
        return 0;
    case TEST_APPLET_STACK_OVERFLOW:
        return recurseForever(0);
    case TEST_APPLET_CLOBBER_AND_FAULT:
        return clobberAndFault();
    case TEST_APPLET_CALLBACK:
        return callback ? callback(handle, callbackContext) : -1;
    default:
        return nextCode;
    }
}

int32_t act(Zu_Struct_s* handle) { return perform(nextAction, handle); }

struct InfoAnswer {
    int32_t result;
    bool hasText;
    std::string text;
};
std::map<int32_t, InfoAnswer> infoAnswers;
void* hapHandleAnswer = nullptr;
bool stdEntryFails = false;
int32_t stdEntryErrorWord = 0;
TestAppletSeen seen{};

}  // namespace

TEST_APPLET_EXPORT void TestApplet_setAction(int32_t action, int32_t code)
{
    nextAction = action;
    nextCode = code;
}

TEST_APPLET_EXPORT void TestApplet_setCallback(TestAppletCallback function, void* context)
{
    callback = function;
    callbackContext = context;
}

TEST_APPLET_EXPORT int32_t TestApplet_perform(int32_t action) { return perform(action, nullptr); }

#ifndef TEST_APPLET_MINIMAL
TEST_APPLET_EXPORT int32_t Zu_AcquireEx(Zu_Struct_s* handle, uint32_t, int32_t, int32_t, void*) { return act(handle); }

TEST_APPLET_EXPORT void* Zu_getImagePtrEx(Zu_Struct_s* handle, int32_t, uint32_t, void*)
{
    static char image[16];
    return act(handle) == 0 ? image : nullptr;
}

TEST_APPLET_EXPORT uint64_t Zu_getEventMask(Zu_Struct_s* handle, const char*)
{
    return static_cast<uint64_t>(act(handle));
}
#endif

TEST_APPLET_EXPORT void TestApplet_setInfo(int32_t code, int32_t result, const char* text)
{
    infoAnswers[code] = {result, text != nullptr, text ? text : ""};
}

TEST_APPLET_EXPORT void TestApplet_setHapHandle(void* hapHandle) { hapHandleAnswer = hapHandle; }

TEST_APPLET_EXPORT void TestApplet_failStdEntry(int32_t errorWord)
{
    stdEntryFails = true;
    stdEntryErrorWord = errorWord;
}

TEST_APPLET_EXPORT void TestApplet_reset()
{
    infoAnswers.clear();
    hapHandleAnswer = nullptr;
    stdEntryFails = false;
    stdEntryErrorWord = 0;
    seen = {};
}

TEST_APPLET_EXPORT const TestAppletSeen* TestApplet_seen() { return &seen; }

#ifndef TEST_APPLET_WITHOUT_STD_ENTRY
TEST_APPLET_EXPORT void* Std_entry(void* device, int32_t* error, uint32_t flags)
{
    static int appletObject;
    ++seen.stdEntryCalls;
    seen.stdEntryDevice = device;
    seen.stdEntryFlags = flags;
    if (stdEntryFails) {
        if (error)
            *error = stdEntryErrorWord;
        return nullptr;
    }
    int32_t result = act(nullptr);
    if (result != 0 && error)
        *error = result;
    return result == 0 ? &appletObject : nullptr;
}

#endif

#ifndef TEST_APPLET_WITHOUT_INFO
TEST_APPLET_EXPORT int32_t Info(int32_t code, int32_t, int32_t, int32_t* value, const char** text)
{
    ++seen.infoCalls;
    if (code == 0x1040) {
        // value is really the record's design-handle field, text a pointer
        // to the applet object.
        if (text)
            seen.hapQueryObject = *static_cast<void**>(static_cast<void*>(text));
        if (value && hapHandleAnswer)
            *static_cast<void**>(static_cast<void*>(value)) = hapHandleAnswer;
    }
    const auto answer = infoAnswers.find(code);
#ifdef TEST_APPLET_BOARD_TYPE
    // The installed copy fits its board folder without being told.
    if (answer == infoAnswers.end() && code == 0x880)
        return TEST_APPLET_BOARD_TYPE;
#endif
    if (answer == infoAnswers.end())
        return act(nullptr);
    if (text && answer->second.hasText)
        *text = answer->second.text.c_str();
    else if (text && code != 0x1040)
        *text = nullptr;
    return answer->second.result;
}
#endif

// Tells the grabber-object tests when the library is unloaded.
__attribute__((destructor)) static void logUnload() { logFakeCall("applet unloaded"); }

#ifndef TEST_APPLET_WITHOUT_FREE_GRABBER
TEST_APPLET_EXPORT int32_t Zu_FreeGrabber(Zu_Struct_s* handle)
{
    logFakeCall("Zu_FreeGrabber");
    int32_t result = act(handle);
    if (handle)
        handle->appletObject = nullptr;
    return result;
}
#endif

#ifndef TEST_APPLET_MINIMAL
TEST_APPLET_EXPORT int32_t Zu_getLastErrorNumber(Zu_Struct_s*) { return nextCode; }

TEST_APPLET_EXPORT int32_t Zu_getAppletId(Zu_Struct_s* handle, int32_t) { return act(handle); }
#endif
