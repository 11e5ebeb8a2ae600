// Guarded calls into applet entries: faults and C++ exceptions inside an entry
// become -99 with a text that names the kind, the module and the entry; the
// process and the thread carry on; a fault outside any guard still ends the
// process.
#include "ChildProcess.h"
#include "TestApplet.h"
#include "core/AppletCall.h"
#include "core/ApiThreadState.h"
#include "core/ErrorTable.h"
#include "core/FaultGuard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quon::runtime;

namespace {

const char* const appletModule = "libtavrik_test_applet.so";

// The test applet, loaded the way the runtime loads applets.
struct TestApplet {
    TestApplet()
    {
        // Set by the test registration; by hand, the library lies beside the test.
        const char* path = std::getenv("TAVRIK_TEST_APPLET");
        std::string beside = std::filesystem::read_symlink("/proc/self/exe").parent_path() / appletModule;
        module = dlopen(path ? path : beside.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            return;
        setAction = symbol<TestApplet_SetActionFn>("TestApplet_setAction");
        setCallback = symbol<TestApplet_SetCallbackFn>("TestApplet_setCallback");
        perform = symbol<TestApplet_PerformFn>("TestApplet_perform");
        acquire = symbol<TestApplet_AcquireExFn>("Zu_AcquireEx");
        imagePtr = symbol<TestApplet_GetImagePtrExFn>("Zu_getImagePtrEx");
        eventMask = symbol<TestApplet_GetEventMaskFn>("Zu_getEventMask");
        stdEntry = symbol<TestApplet_StdEntryFn>("Std_entry");
        info = symbol<TestApplet_InfoFn>("Info");
    }
    template <typename F>
    F symbol(const char* name)
    {
        return reinterpret_cast<F>(dlsym(module, name));
    }

    void* module = nullptr;
    TestApplet_SetActionFn setAction = nullptr;
    TestApplet_SetCallbackFn setCallback = nullptr;
    TestApplet_PerformFn perform = nullptr;
    TestApplet_AcquireExFn acquire = nullptr;
    TestApplet_GetImagePtrExFn imagePtr = nullptr;
    TestApplet_GetEventMaskFn eventMask = nullptr;
    TestApplet_StdEntryFn stdEntry = nullptr;
    TestApplet_InfoFn info = nullptr;
};

TestApplet& applet()
{
    static TestApplet instance;
    return instance;
}

std::string faultText(const char* kind, const char* entry)
{
    return std::string(kind) + " exception in " + appletModule + ", function " + entry;
}

class AppletGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(applet().module, nullptr) << "test applet not found: " << dlerror();
        applet().setAction(TEST_APPLET_RETURN, 0);
    }
};

struct FaultCase {
    const char* name;
    int32_t action;
    const char* kind;
};

const FaultCase faultCases[] = {
    {"NullPointer", TEST_APPLET_NULL_POINTER, "Access Violation"},
    {"IntegerDivisionByZero", TEST_APPLET_DIVIDE_BY_ZERO, "Integer Division by Zero"},
    {"CxxException", TEST_APPLET_THROW, "Unknown"},
    {"Breakpoint", TEST_APPLET_BREAKPOINT, "Breakpoint"},
    // Caught on the thread's alternate signal stack.
    {"StackOverflow", TEST_APPLET_STACK_OVERFLOW, "Access Violation"},
};

class AppletGuardFaultTest : public AppletGuardTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(AppletGuardFaultTest, CodeEntryGivesMinus99AndTextThenWorksAgain)
{
    const FaultCase& c = GetParam();
    Zu_Struct_s record{};
    applet().setAction(c.action, 0);
    EXPECT_EQ(callAppletEntry_Zu_AcquireEx(applet().acquire, &record, 0u, 1, 0, nullptr), ZU_ERR_APPLET_EXCEPTION);
    EXPECT_EQ(std::string(describeError(ZU_ERR_APPLET_EXCEPTION)), faultText(c.kind, "DLL_Zu_AcquireEx"));

    // The caught signal is not left blocked on the thread.
    sigset_t blocked;
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    for (int signal : {SIGSEGV, SIGFPE, SIGTRAP, SIGBUS, SIGILL})
        EXPECT_FALSE(sigismember(&blocked, signal)) << signal;

    // The same thread goes on, and its next guarded call works normally.
    applet().setAction(TEST_APPLET_RETURN, 7);
    EXPECT_EQ(callAppletEntry_Zu_AcquireEx(applet().acquire, &record, 0u, 1, 0, nullptr), 7);
    // A second fault on the same thread is caught as well.
    applet().setAction(c.action, 0);
    EXPECT_EQ(callAppletEntry_Zu_AcquireEx(applet().acquire, &record, 0u, 1, 0, nullptr), ZU_ERR_APPLET_EXCEPTION);
}

TEST_P(AppletGuardFaultTest, PointerEntryGivesNullAndMinus99OnHandleSlot)
{
    // A record without a grabber keeps its last error in the thread's slot.
    const FaultCase& c = GetParam();
    Zu_Struct_s record{};
    apiThreadState().threadLastError = 0;
    applet().setAction(c.action, 0);
    EXPECT_EQ(callAppletEntry_Zu_getImagePtrEx(applet().imagePtr, &record, 1, 0u, nullptr), nullptr);
    EXPECT_EQ(readLastError(&record), ZU_ERR_APPLET_EXCEPTION);
    EXPECT_EQ(std::string(describeError(ZU_ERR_APPLET_EXCEPTION)), faultText(c.kind, "DLL_Zu_getImagePtrEx"));

    applet().setAction(c.action, 0);
    EXPECT_EQ(callAppletEntry_Zu_getEventMask(applet().eventMask, &record, "x"), 0u);
    EXPECT_EQ(std::string(describeError(ZU_ERR_APPLET_EXCEPTION)), faultText(c.kind, "DLL_Zu_getEventMask"));
}

TEST_P(AppletGuardFaultTest, ThreadEntryGivesNullAndMinus99OnThread)
{
    const FaultCase& c = GetParam();
    apiThreadState().threadLastError = 0;
    applet().setAction(c.action, 0);
    int32_t error = 0;
    EXPECT_EQ(callAppletEntry_Std_entry(applet().stdEntry, nullptr, &error, 0u), nullptr);
    EXPECT_EQ(apiThreadState().threadLastError, ZU_ERR_APPLET_EXCEPTION);
    EXPECT_EQ(std::string(describeError(ZU_ERR_APPLET_EXCEPTION)), faultText(c.kind, "DLL_Std_entry"));
}

INSTANTIATE_TEST_SUITE_P(Faults, AppletGuardFaultTest, ::testing::ValuesIn(faultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppletGuardTest, ResultsPassThroughUnchanged)
{
    Zu_Struct_s record{};
    apiThreadState().threadLastError = 0;
    for (int32_t code : {0, 1, -5, -2130, 123456}) {
        applet().setAction(TEST_APPLET_RETURN, code);
        EXPECT_EQ(callAppletEntry_Zu_AcquireEx(applet().acquire, &record, 3u, 10, 0x10001, nullptr), code);
        EXPECT_EQ(callAppletEntry_Info(applet().info, 0x880, 0, 0, nullptr, nullptr), code);
    }
    applet().setAction(TEST_APPLET_RETURN, 0);
    EXPECT_NE(callAppletEntry_Zu_getImagePtrEx(applet().imagePtr, &record, 1, 0u, nullptr), nullptr);
    // A guard that caught nothing records nothing.
    EXPECT_EQ(apiThreadState().threadLastError, 0);
}

TEST_F(AppletGuardTest, FaultTextBelongsToTheFaultingThread)
{
    Zu_Struct_s record{};
    applet().setAction(TEST_APPLET_NULL_POINTER, 0);
    ASSERT_EQ(callAppletEntry_Zu_AcquireEx(applet().acquire, &record, 0u, 1, 0, nullptr), ZU_ERR_APPLET_EXCEPTION);

    std::string otherText;
    std::thread other([&] { otherText = describeError(ZU_ERR_APPLET_EXCEPTION); });
    other.join();
    EXPECT_EQ(otherText, "A function in the applet caused an exception");
    EXPECT_EQ(std::string(describeError(ZU_ERR_APPLET_EXCEPTION)), faultText("Access Violation", "DLL_Zu_AcquireEx"));
}

TEST_F(AppletGuardTest, ConcurrentFaultsOnManyThreadsStayApart)
{
    const int32_t actions[] = {TEST_APPLET_NULL_POINTER, TEST_APPLET_DIVIDE_BY_ZERO, TEST_APPLET_THROW};
    const char* kinds[] = {"Access Violation", "Integer Division by Zero", "Unknown"};
    std::vector<std::thread> threads;
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            Zu_Struct_s record{};
            for (int round = 0; round < 50; ++round) {
                int kind = (t + round) % 3;
                applet().setAction(actions[kind], 0);
                if (callAppletEntry_Zu_AcquireEx(applet().acquire, &record, 0u, 1, 0, nullptr) !=
                        ZU_ERR_APPLET_EXCEPTION ||
                    describeError(ZU_ERR_APPLET_EXCEPTION) != faultText(kinds[kind], "DLL_Zu_AcquireEx"))
                    ++failures[t];
                applet().setAction(TEST_APPLET_RETURN, round);
                if (callAppletEntry_Zu_AcquireEx(applet().acquire, &record, 0u, 1, 0, nullptr) != round)
                    ++failures[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// Six values live across the guarded calls, in a function optimised so that
// they stay in the registers a call must keep (which the faulting entry
// overwrites); the guard is inlined into it, so nothing in between saves them.
__attribute__((noinline, optimize("O2"))) uint64_t sumAcrossFaultingCalls(uint64_t seed, int calls, int& caught)
{
    Zu_Struct_s record{};
    uint64_t a = seed * 3, b = seed * 5, c = seed * 7, d = seed * 11, e = seed * 13, f = seed * 17;
    for (int i = 0; i < calls; ++i) {
        int32_t result = 0;
        FaultInfo fault;
        if (!callEntryGuarded(applet().acquire, result, fault, &record, 0u, 1, 0, nullptr))
            caught += fault.code == 0xC0000005u ? 1 : 100;
        a += b ^ i;
        b += c ^ i;
        c += d ^ i;
        d += e ^ i;
        e += f ^ i;
        f += a ^ i;
    }
    return a ^ b ^ c ^ d ^ e ^ f;
}

TEST_F(AppletGuardTest, CallerRegistersSurviveAnEntryThatOverwritesThemAndFaults)
{
    int caught = 0;
    const uint64_t expected = sumAcrossFaultingCalls(0x1234, 3, caught);  // the entry returns 0
    ASSERT_EQ(caught, 0);
    applet().setAction(TEST_APPLET_CLOBBER_AND_FAULT, 0);
    EXPECT_EQ(sumAcrossFaultingCalls(0x1234, 3, caught), expected);
    EXPECT_EQ(caught, 3);
}

// Ending a thread inside an entry (pthread_exit, as a cancellation does)
// unwinds through the guard: the thread ends, its frames below the guard are
// unwound, and the guard does not turn it into a failed call.
struct ExitRun {
    bool unwound = false;
    int32_t result = 12345;
};

int32_t exitThread(Zu_Struct_s*, void*) { pthread_exit(reinterpret_cast<void*>(7)); }

void* callEntryThatExits(void* argument)
{
    auto* run = static_cast<ExitRun*>(argument);
    struct Unwound {
        bool& flag;
        ~Unwound() { flag = true; }
    } unwound{run->unwound};
    applet().setCallback(exitThread, nullptr);
    applet().setAction(TEST_APPLET_CALLBACK, 0);
    Zu_Struct_s record{};
    run->result = callAppletEntry_Zu_AcquireEx(applet().acquire, &record, 0u, 1, 0, nullptr);
    return nullptr;
}

TEST_F(AppletGuardTest, ThreadExitInsideAnEntryUnwindsThroughTheGuard)
{
    ExitRun run;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, callEntryThatExits, &run), 0);
    void* exitValue = nullptr;
    ASSERT_EQ(pthread_join(thread, &exitValue), 0);
    EXPECT_EQ(exitValue, reinterpret_cast<void*>(7));
    EXPECT_TRUE(run.unwound);
    EXPECT_EQ(run.result, 12345);
}

// An entry that calls back into the runtime, which guards its own call into
// another entry: the inner fault is caught by the inner guard, and the outer
// entry goes on.
int32_t nestedCallback(Zu_Struct_s* handle, void*)
{
    applet().setAction(TEST_APPLET_DIVIDE_BY_ZERO, 0);
    int32_t inner = callAppletEntry_Zu_AcquireEx(applet().acquire, handle, 1u, 1, 0, nullptr);
    return inner == ZU_ERR_APPLET_EXCEPTION ? 42 : -1;
}

TEST_F(AppletGuardTest, NestedGuardsCatchAtTheInnermostLevel)
{
    Zu_Struct_s record{};
    applet().setCallback(nestedCallback, nullptr);
    applet().setAction(TEST_APPLET_CALLBACK, 0);
    EXPECT_EQ(callAppletEntry_Zu_AcquireEx(applet().acquire, &record, 0u, 1, 0, nullptr), 42);
    EXPECT_EQ(std::string(describeError(ZU_ERR_APPLET_EXCEPTION)),
              faultText("Integer Division by Zero", "DLL_Zu_AcquireEx"));
    // After the nested guards unwound, a fault is caught by the outer level again.
    applet().setAction(TEST_APPLET_NULL_POINTER, 0);
    EXPECT_EQ(callAppletEntry_Zu_AcquireEx(applet().acquire, &record, 0u, 1, 0, nullptr), ZU_ERR_APPLET_EXCEPTION);
    applet().setCallback(nullptr, nullptr);
}

TEST(FaultGuardText, KindNamesAndCutToSize)
{
    struct {
        uint32_t code;
        const char* kind;
    } const kinds[] = {{0x80000003u, "Breakpoint"},         {0x80000004u, "Single Step"},
                       {0xC0000005u, "Access Violation"},   {0xC0000094u, "Integer Division by Zero"},
                       {0xC00000FDu, "Stack Overflow"},     {0xC000008Eu, "Floating-Point Division by Zero"},
                       {CxxExceptionCode, "Unknown"},       {0x12345678u, "Unknown"}};
    for (const auto& k : kinds)
        EXPECT_STREQ(exceptionKindName(k.code), k.kind) << std::hex << k.code;

    std::string longEntry(3000, 'e');
    formatStructuredExceptionText(longEntry.c_str(), "applet.so", 0xC0000005u);
    std::string text = describeError(ZU_ERR_APPLET_EXCEPTION);
    EXPECT_EQ(text.size(), ApiThreadState::ExceptionTextSize - 1);
    EXPECT_EQ(text.rfind("Access Violation exception in applet.so, function eee", 0), 0u);
}

TEST(FaultGuardText, SignalCodesMapToExceptionCodes)
{
    EXPECT_EQ(exceptionCodeFromSignal(SIGSEGV, SEGV_MAPERR), 0xC0000005u);
    EXPECT_EQ(exceptionCodeFromSignal(SIGFPE, FPE_INTDIV), 0xC0000094u);
    EXPECT_EQ(exceptionCodeFromSignal(SIGFPE, FPE_INTOVF), 0xC0000095u);
    EXPECT_EQ(exceptionCodeFromSignal(SIGFPE, FPE_FLTDIV), 0xC000008Eu);
    EXPECT_EQ(exceptionCodeFromSignal(SIGBUS, BUS_ADRALN), 0x80000002u);
    EXPECT_EQ(exceptionCodeFromSignal(SIGBUS, BUS_ADRERR), 0xC0000006u);
    EXPECT_EQ(exceptionCodeFromSignal(SIGILL, ILL_PRVOPC), 0xC0000096u);
    EXPECT_EQ(exceptionCodeFromSignal(SIGILL, ILL_ILLOPC), 0xC000001Du);
    EXPECT_EQ(exceptionCodeFromSignal(SIGTRAP, TRAP_TRACE), 0x80000004u);
    EXPECT_EQ(exceptionCodeFromSignal(SIGTRAP, TRAP_BRKPT), 0x80000003u);
}

// ---- Faults outside any guard end the process (in child processes) --------

// No core files from the children that are meant to die.
void noCoreFiles()
{
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

int faultOutsideGuard(int32_t action)
{
    noCoreFiles();
    TestApplet& a = applet();
    if (!a.module)
        return 3;
    // Guards are installed and used on this thread first.
    Zu_Struct_s record{};
    a.setAction(TEST_APPLET_NULL_POINTER, 0);
    if (callAppletEntry_Zu_AcquireEx(a.acquire, &record, 0u, 1, 0, nullptr) != ZU_ERR_APPLET_EXCEPTION)
        return 4;
    a.perform(action);  // not guarded: must end the process
    return 5;
}

QUON_TEST_CHILD(segvOutsideGuard) { return faultOutsideGuard(TEST_APPLET_NULL_POINTER); }
QUON_TEST_CHILD(fpeOutsideGuard) { return faultOutsideGuard(TEST_APPLET_DIVIDE_BY_ZERO); }

QUON_TEST_CHILD(segvOnOtherThreadWhileGuardActive)
{
    // A guard active on one thread does not catch another thread's fault.
    noCoreFiles();
    TestApplet& a = applet();
    if (!a.module)
        return 3;
    std::thread faulting([&] {
        usleep(50 * 1000);
        a.perform(TEST_APPLET_NULL_POINTER);
    });
    auto waitForOther = [](Zu_Struct_s*, void*) -> int32_t {
        sleep(5);
        return 0;
    };
    a.setCallback(waitForOther, nullptr);
    a.setAction(TEST_APPLET_CALLBACK, 0);
    Zu_Struct_s record{};
    callAppletEntry_Zu_AcquireEx(a.acquire, &record, 0u, 1, 0, nullptr);
    faulting.join();
    return 5;
}

void previousHandler(int) { _exit(42); }

QUON_TEST_CHILD(previousHandlerStillRuns)
{
    // An application's own handler, installed before the runtime's, still
    // gets the faults that happen outside a guard.
    signal(SIGSEGV, previousHandler);
    return faultOutsideGuard(TEST_APPLET_NULL_POINTER);
}

struct OutsideCase {
    const char* child;
    int expectedStatus;
};

class FaultOutsideGuardTest : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(FaultOutsideGuardTest, EndsTheProcessAsWithoutTheRuntime)
{
    pid_t child = quon::testing::spawnChild(GetParam().child);
    ASSERT_GT(child, 0);
    EXPECT_EQ(quon::testing::waitChild(child), GetParam().expectedStatus);
}

INSTANTIATE_TEST_SUITE_P(Children, FaultOutsideGuardTest,
                         ::testing::Values(OutsideCase{"segvOutsideGuard", 128 + SIGSEGV},
                                           OutsideCase{"fpeOutsideGuard", 128 + SIGFPE},
                                           OutsideCase{"segvOnOtherThreadWhileGuardActive", 128 + SIGSEGV},
                                           OutsideCase{"previousHandlerStillRuns", 42}),
                         [](const auto& info) { return std::string(info.param.child); });

}  // namespace
