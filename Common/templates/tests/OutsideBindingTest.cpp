// The load-on-first-use bindings of quon_hal, modrun and quon_hw against small
// test libraries laid out like an installation (<dir>/lib/lib<name>.so).
// The installation directory is found once per process, so every layout runs
// in a child process of its own.
#include "ChildProcess.h"
#include "ModrunBinding.h"
#include "QuonHalBinding.h"
#include "QuonHwBinding.h"
#include "TempDir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quon::templates::platform;

// What the quon_hal and quon_hw forwarders with a status result return when the library, or just
// the entry, is not there. The modrun ones use the constant below.
constexpr int kNotImplemented = -2130;
constexpr int kNotAvailable = -114;

// Puts a built test library where the bindings look for it, under the name they expect: for
// "quon_hal" the file becomes <root>/lib/libquon_hal.so, whatever the built file is called. It can
// be called several times on one root, since an existing lib directory is kept and an existing
// file is replaced.
void installLibrary(const fs::path& root, const char* builtFile, const char* name)
{
    fs::create_directories(root / "lib");
    fs::copy_file(builtFile, root / "lib" / (std::string("lib") + name + ".so"),
                  fs::copy_options::overwrite_existing);
}

// Runs in a child: the installation directory comes from the environment.
void useInstallation(const std::string& root)
{
    ::unsetenv("QUONDIR5_32");
    ::setenv("QUONDIR5", root.c_str(), 1);
}

// Checks of a child process; every failure is printed, the count is the
// child's exit code.
struct Checks {
    int failures = 0;
    // A failed check does not end the child, so one run reports all its mismatches. The child body
    // hands the count back at its end, and the parent expects 0.
    void expect(bool ok, const std::string& what)
    {
        if (!ok) {
            std::fprintf(stderr, "check failed: %s\n", what.c_str());
            ++failures;
        }
    }
    // Both sides are widened to 64 bits, so status codes, byte values, resolve counts and the 0 or
    // 1 of isSet all go through the same check and print as numbers.
    void expectEq(int64_t got, int64_t want, const std::string& what)
    {
        expect(got == want, what + ": got " + std::to_string(got) + ", want " + std::to_string(want));
    }
};

// One forwarder call with its result as a number (pointers: 0 or not).
struct Case {
    // Used as the label in the failure message only; the lambda decides what is called.
    const char* entry;
    // Kept as a callable rather than a result, because the call itself is under test and the same
    // list runs before and after the libraries are loaded.
    std::function<int64_t()> call;
    int64_t expected;
};

// Turns a pointer result into 0 or 1, so that entries returning pointers fit the numeric cases: 0
// then means null.
int64_t isSet(const void* p) { return p ? 1 : 0; }

// Made-up, non-null handles. They have to be non-null because the quon_hw forwarders answer -6 for
// a null device before anything else, which would hide the result for a missing entry. They are no
// real objects and must not be dereferenced.
QHalDevice* const kSomeDevice = reinterpret_cast<QHalDevice*>(uintptr_t{0x1000});
HapDesign* const kSomeDesign = reinterpret_cast<HapDesign*>(uintptr_t{0x2000});

// Entries that none of the test libraries has: the result of each group.
std::vector<Case> missingEntryCases()
{
    // The expected value follows the return type and the library: status results give -2130 or
    // -114, pointers give null, and a few numeric entries have a value of their own, such as 0 for
    // the DMA tag and -1 for the PCI address. The last case has a null device, and its -6 instead
    // of -2130 shows that the device is checked before the slot.
    return {
        {"QHalGetLEDs", [] { uint16_t a, b; return int64_t{QHalGetLEDs(kSomeDevice, &a, &b)}; }, kNotImplemented},
        {"QHalGetMaxDevices", [] { return int64_t{QHalGetMaxDevices()}; }, kNotImplemented},
        {"QHalSetAsyncNotify", [] { return int64_t{QHalSetAsyncNotify(kSomeDevice, 1, 2, 3)}; }, kNotImplemented},
        {"QHalInitDeviceEx", [] { return isSet(QHalInitDeviceEx(0, 1)); }, 0},
        {"QHalGetAssociatedBuffer", [] { return isSet(QHalGetAssociatedBuffer(kSomeDevice, 1, 2)); }, 0},
        {"QHalDataQueueAcquireLock", [] { return int64_t{QHalDataQueueAcquireLock(kSomeDevice, 0)}; }, 0},
        {"QHalDevMgmGetPCIAddressForDeviceId",
         [] { char text[32]; return int64_t{QHalDevMgmGetPCIAddressForDeviceId(7, text, sizeof text)}; }, -1},
        // Entries the callers rely on: no call through a null slot.
        {"QHalRegisterRead", [] { uint64_t v = 0; return int64_t{QHalRegisterRead(kSomeDevice, 1, &v)}; },
         kNotImplemented},
        {"QHalDmaWaitForBuffer", [] { return int64_t{QHalDmaWaitForBuffer(kSomeDevice, 0, 1, nullptr, 1)}; },
         kNotImplemented},
        {"QHalGetDmaTag", [] { return int64_t{QHalGetDmaTag(kSomeDevice, nullptr, 0)}; }, 0},
        {"QHalGetBufferByNumber", [] { return isSet(QHalGetBufferByNumber(kSomeDevice, nullptr, 0)); }, 0},
        {"HapSupportsOs", [] { return int64_t{HapSupportsOs(kSomeDesign, HAP_PLATFORM_LINUX_AMD64)}; },
         kNotAvailable},
        {"HapGetMaxConfigIndex", [] { return int64_t{HapGetMaxConfigIndex(kSomeDesign)}; }, kNotAvailable},
        {"HapGetRuntimeVersion", [] { return isSet(HapGetRuntimeVersion(kSomeDesign)); }, 0},
        {"HapGetEvent", [] { return isSet(HapGetEvent(kSomeDesign, 0)); }, 0},
        {"HapGetRegisterByName", [] { return int64_t{HapGetRegisterByName(kSomeDesign, "GigE_Reset")}; },
         kNotAvailable},
        {"HapGetUserInfoByName", [] { return isSet(HapGetUserInfoByName(kSomeDesign, "NR_OF_DMAS")); }, 0},
        {"HapGetParamValueDouble",
         [] { return static_cast<int64_t>(HapGetParamValueDouble(kSomeDesign, 0) * 1000); }, 0},
        {"QuonDmaStart", [] { return int64_t{QuonDmaStart(kSomeDevice, 0, nullptr, 1, 1)}; }, kNotImplemented},
        {"QuonGetBoardInfoInt", [] { int32_t v; return int64_t{QuonGetBoardInfoInt(kSomeDevice, "board/type", &v)}; },
         kNotImplemented},
        {"QuonDmaStart(null device)", [] { return int64_t{QuonDmaStart(nullptr, 0, nullptr, 1, 1)}; }, -6},
    };
}

// Returns the failures of the whole child so far, not those of this run alone, because the count
// lives in the Checks passed in.
int runCases(Checks& checks, const std::vector<Case>& cases)
{
    for (const Case& c : cases)
        checks.expectEq(c.call(), c.expected, c.entry);
    return checks.failures;
}

// Asks the test library itself how often it was entered, which shows whether a forwarder passed a
// call on. The answer is -1 when the library is not loaded in this process or does not export the
// counter.
int fakeQuonHwCalls(const fs::path& root)
{
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so the counter
    // read is that of the copy the binding uses, and asking never loads the library by itself. A
    // successful call still takes a reference, which the dlclose below gives back.
    void* module = ::dlopen((root / "lib" / "libquon_hw.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module)
        return -1;
    auto count = reinterpret_cast<int (*)()>(::dlsym(module, "fakeQuonHwCallCount"));
    int calls = count ? count() : -1;
    ::dlclose(module);
    return calls;
}

}  // namespace

// Libraries that lack some entries: each group's result, the entries that are
// there, the firmware-read fallback and no reload once the sentinel is set.
QUON_TEST_CHILD(partialLibraries)
{
    // Has to come before the first forwarder call, because that call settles the installation
    // directory for the rest of the process.
    useInstallation(args.at(0));
    Checks checks;
    // These are also the first calls into the bindings, so they trigger the loads. The missing
    // entries must already give their group's result on that path.
    runCases(checks, missingEntryCases());

    QHalDevice* device = QHalGetDevice(0);
    checks.expect(device != nullptr, "QHalGetDevice reaches the library");
    checks.expectEq(QHalGetBoardInfoInt(device, QHAL_INFO_BOARD_TYPE), 2915, "QHalGetBoardInfoInt");
    unsigned char flash[4] = {};
    // The fake's SPI read returns 4000 plus its second argument, so 7 gives 4007. That number
    // shows both that the call ended in QHalTs4ReadSPI and that the argument came through
    // unchanged.
    checks.expectEq(QHalReadFirmware(device, 7, flash, sizeof flash), 4007, "QHalReadFirmware -> QHalTs4ReadSPI");
    // The last of the four bytes is checked, which also shows that the full size was passed on.
    checks.expectEq(flash[3], 0x5A, "QHalReadFirmware fills the buffer");
    checks.expectEq(QHalTs4ReadSPI(device, 1, flash, sizeof flash), 4001, "QHalTs4ReadSPI");

    HapDesign* design = HapLoadHapFileWithType("x.hap", 0, 0);
    checks.expect(design != nullptr, "HapLoadHapFileWithType reaches the library");
    const char* id = HapGetId(design);
    checks.expect(id && std::strcmp(id, "fake-design-id") == 0, "HapGetId");

    // A value with bits set in both halves: cut to 32 bits, it would come back as 0x55667788 and
    // fail the comparison after the read.
    checks.expectEq(QuonRegisterWrite(kSomeDevice, 3, 0x1122334455667788ull), 0, "QuonRegisterWrite");
    uint64_t value = 0;
    checks.expectEq(QuonRegisterRead(kSomeDevice, 3, &value), 0, "QuonRegisterRead");
    checks.expect(value == 0x1122334455667788ull, "QuonRegisterRead value");
    // Taken after the successful write and read, so that only the two null-device calls lie
    // between the two counts. Equal counts mean that both were answered in the forwarder.
    int callsBefore = fakeQuonHwCalls(args.at(0));
    checks.expectEq(QuonRegisterWrite(nullptr, 3, 1), -6, "QuonRegisterWrite(null device)");
    checks.expectEq(QuonRegisterRead(nullptr, 3, &value), -6, "QuonRegisterRead(null device)");
    checks.expectEq(fakeQuonHwCalls(args.at(0)), callsBefore, "a null device never reaches the library");

    // Sentinels set: missing entries stay missing without another load.
    checks.expect(isQuonHalLoaded() && isModrunLoaded() && isQuonHwLoaded(), "all three loaded");
    // The same cases again, now with the tables known to be loaded. The results must not change,
    // and the resolve counts below must still be 1 after this second pass.
    runCases(checks, missingEntryCases());
    checks.expectEq(loadQuonHal(), 0, "loadQuonHal when loaded");
    checks.expectEq(loadModrun(), 0, "loadModrun when loaded");
    checks.expectEq(loadQuonHw(), 0, "loadQuonHw when loaded");
    checks.expectEq(quonHalResolveCount(), 1, "quon_hal resolved once");
    checks.expectEq(modrunResolveCount(), 1, "modrun resolved once");
    checks.expectEq(quonHwResolveCount(), 1, "quon_hw resolved once");
    return checks.failures;
}

// No library at all: every call gets its group's result and tries the load
// again, so a library that appears later is found by the next call.
QUON_TEST_CHILD(absentLibraries)
{
    useInstallation(args.at(0));
    Checks checks;
    // Several rounds, because a failed load must not be remembered as a final answer: the second
    // and third rounds have to behave like the first.
    for (int round = 0; round < 3; ++round) {
        runCases(checks, missingEntryCases());
        checks.expectEq(isSet(QHalGetDevice(0)), 0, "QHalGetDevice without library");
        checks.expectEq(isSet(HapLoadHapFileWithType("x.hap", 0, 0)), 0, "HapLoadHapFileWithType without library");
        uint64_t value = 0;
        checks.expectEq(QuonRegisterRead(kSomeDevice, 1, &value), kNotImplemented, "QuonRegisterRead without library");
        // The null check comes before the load attempt, so the result is -6 here too and not the
        // code for a missing library.
        checks.expectEq(QuonRegisterRead(nullptr, 1, &value), -6, "QuonRegisterRead(null) without library");
    }
    // Each loader reports a library that cannot be found with a code of its own: -2130, -1 and
    // -101. Callers cannot compare all three with one constant.
    checks.expectEq(loadQuonHal(), kNotImplemented, "loadQuonHal");
    checks.expectEq(loadModrun(), -1, "loadModrun");
    checks.expectEq(loadQuonHw(), -101, "loadQuonHw");
    checks.expect(!isQuonHalLoaded() && !isModrunLoaded() && !isQuonHwLoaded(), "nothing loaded");

    // Only now does the library appear, in the same directory the process has been using since its
    // first call. The second argument is the path of the built file, handed over by the parent.
    installLibrary(args.at(0), args.at(1).c_str(), "quon_hal");
    checks.expect(QHalGetDevice(0) != nullptr, "the next call loads the library that appeared");
    checks.expect(isQuonHalLoaded(), "quon_hal loaded after it appeared");
    // The many failed attempts before do not count as resolves; only the load that succeeded does.
    checks.expectEq(quonHalResolveCount(), 1, "resolved once");
    return checks.failures;
}

// A library without the sentinel entry loads but does not count as loaded:
// its entries work, and every call resolves the table again.
QUON_TEST_CHILD(libraryWithoutSentinel)
{
    useInstallation(args.at(0));
    Checks checks;
    // The count equals the number of calls made so far: 1, 2, 3. With the sentinel in the library
    // it would stay at 1.
    for (unsigned call = 1; call <= 3; ++call) {
        checks.expect(QHalGetDevice(0) != nullptr, "QHalGetDevice reaches the library");
        checks.expectEq(quonHalResolveCount(), call, "resolved again on call " + std::to_string(call));
    }
    checks.expect(!isQuonHalLoaded(), "not loaded without QHalInitDevice");
    // Loading and counting as loaded are separate: this returns 0 for success although
    // isQuonHalLoaded has just said no.
    checks.expectEq(loadQuonHal(), 0, "loadQuonHal loads the library");
    return checks.failures;
}

// A library that has QHalReadFirmware: its own entry serves both names,
// which share one slot.
QUON_TEST_CHILD(ownReadFirmware)
{
    useInstallation(args.at(0));
    Checks checks;
    unsigned char flash[2] = {};
    // This fake returns 5000 plus the argument from its own firmware entry, so 5003 tells it apart
    // from the SPI fallback, which would give 4003.
    checks.expectEq(QHalReadFirmware(kSomeDevice, 3, flash, sizeof flash), 5003, "QHalReadFirmware");
    checks.expectEq(flash[1], 0xA5, "QHalReadFirmware fills the buffer");
    // The SPI name also lands in the 5000 range: whatever fills the shared slot answers for both
    // names, so the two cannot be told apart by their results.
    checks.expectEq(QHalTs4ReadSPI(kSomeDevice, 4, flash, sizeof flash), 5004, "QHalTs4ReadSPI shares the slot");
    return checks.failures;
}

// Eight threads make their first calls together while the library loads
// slowly: none may see a table that is only half filled.
QUON_TEST_CHILD(concurrentFirstCalls)
{
    useInstallation(args.at(0));
    constexpr int kThreads = 8;
    // Holds each thread until all eight have arrived, so their first calls overlap instead of the
    // first thread finishing the load alone.
    std::latch start(kThreads);
    // One counter per thread, so no lock is needed. The main thread reads them only after the
    // joins.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            int& failed = failures[t];
            // Each thread enters through another entry; the sentinel's own
            // entry is not among them.
            for (int step = 0; step < 4; ++step) {
                // Thread t starts at case t % 4 and walks through all four, so two threads begin
                // at each entry. Thread 6, for example, runs 2, 3, 0, 1. In the end each thread
                // has used all three libraries.
                switch ((t + step) % 4) {
                case 0: {
                    unsigned char flash[2];
                    failed += QHalReadFirmware(kSomeDevice, 2, flash, sizeof flash) != 4002;
                    break;
                }
                case 1:
                    failed += QHalGetBoardInfoInt(kSomeDevice, QHAL_INFO_BOARD_TYPE) != 2915;
                    break;
                case 2: {
                    // Loading and asking for the id in one expression means that a slot not yet
                    // filled in either step shows up as a null or wrong id.
                    const char* id = HapGetId(HapLoadHapFileWithType("x.hap", 0, 0));
                    failed += !id || std::strcmp(id, "fake-design-id") != 0;
                    break;
                }
                default: {
                    uint64_t value = 0;
                    failed += QuonRegisterRead(kSomeDevice, 2, &value) != 0;
                    break;
                }
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    Checks checks;
    for (int t = 0; t < kThreads; ++t)
        checks.expectEq(failures[t], 0, "wrong results in thread " + std::to_string(t));
    // Eight threads found the table empty at about the same time, yet only one may resolve it; the
    // others wait for that result.
    checks.expectEq(quonHalResolveCount(), 1, "quon_hal resolved once");
    checks.expectEq(modrunResolveCount(), 1, "modrun resolved once");
    checks.expectEq(quonHwResolveCount(), 1, "quon_hw resolved once");
    return checks.failures;
}

namespace {

// Starts the named child body with these arguments and blocks until it has ended, so a temporary
// directory in the calling test stays alive for as long as the child uses it.
int runChild(const char* name, const std::vector<std::string>& args)
{
    return quon::testing::waitChild(quon::testing::spawnChild(name, args));
}

}  // namespace

TEST(OutsideBinding, PartialLibrariesGiveEachGroupsResult)
{
    quon::testing::TempDir dir;
    installLibrary(dir.path(), FAKE_HAL_PARTIAL, "quon_hal");
    installLibrary(dir.path(), FAKE_MODRUN_PARTIAL, "modrun");
    installLibrary(dir.path(), FAKE_QUON_HW_PARTIAL, "quon_hw");
    EXPECT_EQ(runChild("partialLibraries", {dir.str()}), 0);
}

TEST(OutsideBinding, AbsentLibrariesAreRetriedOnEveryCall)
{
    quon::testing::TempDir dir;
    // The lib directory exists but is empty, so the loads fail for want of the file. The built
    // library goes along as second argument for the child to install later.
    fs::create_directories(dir.path() / "lib");
    EXPECT_EQ(runChild("absentLibraries", {dir.str(), FAKE_HAL_PARTIAL}), 0);
}

TEST(OutsideBinding, LibraryWithoutSentinelStaysUnloaded)
{
    quon::testing::TempDir dir;
    installLibrary(dir.path(), FAKE_HAL_NO_SENTINEL, "quon_hal");
    EXPECT_EQ(runChild("libraryWithoutSentinel", {dir.str()}), 0);
}

TEST(OutsideBinding, OwnReadFirmwareEntryIsPreferred)
{
    quon::testing::TempDir dir;
    installLibrary(dir.path(), FAKE_HAL_OWN_FIRMWARE, "quon_hal");
    EXPECT_EQ(runChild("ownReadFirmware", {dir.str()}), 0);
}

TEST(OutsideBinding, ConcurrentFirstCallsSeeAFullTable)
{
    quon::testing::TempDir dir;
    // The slow library stretches the time in which a table could be seen half filled; with a fast
    // one the threads might never meet in it.
    installLibrary(dir.path(), FAKE_HAL_SLOW, "quon_hal");
    installLibrary(dir.path(), FAKE_MODRUN_PARTIAL, "modrun");
    installLibrary(dir.path(), FAKE_QUON_HW_PARTIAL, "quon_hw");
    EXPECT_EQ(runChild("concurrentFirstCalls", {dir.str()}), 0);
}
