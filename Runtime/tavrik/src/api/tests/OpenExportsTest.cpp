// Opening and releasing grabbers on the simulated board: design files and the
// installed test applet, the failures of the opening exports, and the order
// in which Zu_FreeGrabber releases what the opening made.
#include "CapturedRecords.h"
#include "OpenGrabber.h"
#include "TestApplet.h"

#include <outside/logging_dispatcher.h>
#include <quon_sim_control.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using quon::testing::OpenGrabber;
using quon::testing::TestDesign;

namespace {

// The test's own hold on the installed test applet (the runtime loads the
// same file and so reaches the same module).
struct InstalledApplet {
    // Loads the applet, looks up its steering functions and puts it into a known state. If the
    // load fails, module and all the function pointers stay null, so a test has to assert module
    // before it uses them.
    InstalledApplet()
    {
        module = dlopen(quon::testing::installedTestAppletPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            return;
        reset = fn<TestApplet_ResetFn>("TestApplet_reset");
        seen = fn<TestApplet_SeenFn>("TestApplet_seen");
        setAction = fn<TestApplet_SetActionFn>("TestApplet_setAction");
        setCallback = fn<TestApplet_SetCallbackFn>("TestApplet_setCallback");
        failStdEntry = fn<TestApplet_FailStdEntryFn>("TestApplet_failStdEntry");
        setInfo = fn<TestApplet_SetInfoFn>("TestApplet_setInfo");
        // What is steered belongs to the loaded module and not to this object, so settings from an
        // earlier test in the same process are cleared here before anything is opened.
        reset();
        setAction(TEST_APPLET_RETURN, 0);
    }
    // Puts the module back to plain returns and drops the callback. The callback's context can be
    // a local of the test that is ending, so a pointer left behind would dangle in the next test.
    ~InstalledApplet()
    {
        if (module) {
            reset();
            setCallback(nullptr, nullptr);
            setAction(TEST_APPLET_RETURN, 0);
        }
    }
    template <typename F>
    F fn(const char* name)
    {
        // dlsym gives an untyped address, so nothing checks F against the real function: name and
        // type have to be kept matching by hand in the constructor.
        return reinterpret_cast<F>(dlsym(module, name));
    }
    void* module = nullptr;
    TestApplet_ResetFn reset{};
    TestApplet_SeenFn seen{};
    TestApplet_SetActionFn setAction{};
    TestApplet_SetCallbackFn setCallback{};
    TestApplet_FailStdEntryFn failStdEntry{};
    TestApplet_SetInfoFn setInfo{};
};

// Sequence numbers of the calls of an entry in the simulated board's log.
std::vector<uint64_t> loggedCalls(const char* entry)
{
    // The vector is first a buffer of 4096 entries for the simulator to fill, then is cut to the
    // number of calls it returned. Matching entries keep their log order, which lets a test take
    // back() as the last call and compare sequence numbers of two different entries.
    std::vector<QuonSimCall> calls(4096);
    calls.resize(quonSimCallLog(calls.data(), calls.size()));
    std::vector<uint64_t> found;
    for (const QuonSimCall& call : calls)
        if (std::string(call.entry) == entry)
            found.push_back(call.sequence);
    return found;
}

// Base of the tests here. The simulator's injected failures and its call log outlast a single
// test, so both are emptied first; a test that then counts calls sees its own.
class OpenExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        quonSimClearFailures();
        quonSimClearCallLog();
    }
};

}  // namespace

// Opens a design file by its path with flags 0 and checks the handle's fields. Both "not owned"
// fields are 0, meaning that the handle opened the device and the design itself, and so releasing
// it has to free the device exactly once.
TEST_F(OpenExports, DesignFileOpensAndReleases)
{
    const std::string path = quon::testing::testDesignArgument(TestDesign::QuadDmaEvents);
    Zu_Struct_s* handle = Zu_InitEx(path.c_str(), 0, 0);
    ASSERT_NE(handle, nullptr) << getLastErrorNumber();
    EXPECT_EQ(getLastErrorNumber(), 0);
    // The error is kept in two places, one for the thread and one in the handle; a successful
    // opening leaves 0 in both.
    EXPECT_EQ(Zu_getLastErrorNumber(handle), 0);
    EXPECT_NE(handle->device, nullptr);
    EXPECT_NE(handle->hapHandle, nullptr);
    EXPECT_NE(handle->appletObject, nullptr);
    EXPECT_EQ(handle->ownerMode, 1);
    EXPECT_EQ(handle->boardIndex, 0);
    EXPECT_EQ(handle->deviceNotOwned, 0);
    EXPECT_EQ(handle->hapNotOwned, 0);
    ASSERT_NE(handle->appletName, nullptr);
    // A design given by path keeps that path unchanged as its name, unlike an applet given by a
    // bare name, which is stored as the full path of the file found.
    EXPECT_EQ(std::string(handle->appletName), path);
    EXPECT_GT(Zu_getEventCount(handle), 0) << "the design's events are there";
    EXPECT_EQ(Zu_FreeGrabber(handle), 0);
    EXPECT_EQ(loggedCalls("QHalFreeDevice").size(), 1u);
}

TEST_F(OpenExports, TestAppletOpensByName)
{
    InstalledApplet applet;
    ASSERT_NE(applet.module, nullptr) << dlerror();
    // Flags 0, 1 and 4 are all accepted. Bit 0 alone decides the owner mode and is all that
    // reaches the applet: 0 and 4 give entry flags 0 and owner mode 1, while 1 gives entry flags 1
    // and owner mode 0.
    for (uint32_t flags : {0u, 1u, 4u}) {
        // The applet counts its entries across openings, so without this reset the second round
        // would see two calls where one is expected.
        applet.reset();
        Zu_Struct_s* handle = Zu_InitEx("TestApplet", 0, flags);
        ASSERT_NE(handle, nullptr) << "flags " << flags << ": " << getLastErrorNumber();
        EXPECT_EQ(applet.seen()->stdEntryCalls, 1);
        EXPECT_EQ(applet.seen()->stdEntryFlags, flags & 1) << "the applet gets only the slave bit";
        EXPECT_EQ(applet.seen()->stdEntryDevice, static_cast<void*>(handle->device));
        EXPECT_EQ(handle->ownerMode, (flags & 1) ? 0 : 1);
        EXPECT_EQ(std::string(handle->appletName), quon::testing::installedTestAppletPath().string());
        EXPECT_EQ(handle->appletInitialised, 1);
        EXPECT_EQ(Zu_FreeGrabber(handle), 0);
    }
    // Zu_Init is Zu_InitEx with flags 0.
    Zu_Struct_s* handle = Zu_Init("TestApplet", 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->ownerMode, 1);
    EXPECT_EQ(Zu_FreeGrabber(handle), 0);
}

// Runs openings that fail at different stages and checks for each the returned null, the error
// code, the failure records and that opened devices are freed. The name and flags are refused
// before any device call, the board index at the device call, and a missing or unsuitable applet
// after the device is open.
TEST_F(OpenExports, FailedOpeningsLeaveNothingOpen)
{
    InstalledApplet applet;
    ASSERT_NE(applet.module, nullptr);
    const std::string designs = (quon::testing::sdkDir() / "Hardware Applets" / "TB12-QL-1A").string();
    struct Case {
        const char* what;
        std::string applet;
        // A std::string cannot stand for a null pointer, so this flag makes the call pass nullptr
        // and ignore the applet text. The row with an empty text and no flag tests the empty name
        // separately.
        bool nullApplet;
        int32_t board;
        uint32_t flags;
        int32_t code;
        // True when the device was opened before the failure. It is false for board 7 as well,
        // though the device call is made there: that call fails, and the checks below count it by
        // the board number.
        bool opensDevice;
        std::string text;  // of the one failure record; empty: written by a later step's own rules
    } cases[] = {
        {"null applet", "", true, 0, 0, -2076, false, "Failed to initialize frame grabber: Invalid file name"},
        {"empty applet", "", false, 0, 0, -2076, false, "Failed to initialize frame grabber: Invalid file name"},
        {"flags above bit 2", "TestApplet", false, 0, 8, -2070, false,
         "Failed to initialize frame grabber: Invalid flags"},
        // The record names the boards there are (the default simulated set)...
        {"no such board", "TestApplet", false, 7, 0, -3000, false,
         "Failed to initialize frame grabber: Invalid board index 7 (boards present: 0 TB12-QL-1A, 1 TB12-CXP-4, "
         "2 MX-CXP-4, 3 TS-GBE, 4 OV-CL-FD)"},
        {"library path missing", "/nonexistent/libTestApplet.so", false, 0, 0, -101, true,
         "Failed to initialize frame grabber: Applet file /nonexistent/libTestApplet.so not found"},
        // ...and where an applet name was looked for.
        {"library name not installed", "NoSuchApplet", false, 0, 0, -2076, true,
         "Failed to initialize frame grabber: Applet file NoSuchApplet not found (board 0 is a TB12-QL-1A; searched "
         "for libNoSuchApplet.so in " + (quon::testing::sdkDir() / "dll" / "TB12-QL-1A").string() + ")"},
        {"design file path missing", designs + "/Missing.hap", false, 0, 0, -101, true,
         "Failed to initialize frame grabber: Applet file " + designs + "/Missing.hap not found"},
        {"design name not found", "Missing.hap", false, 0, 0, -100, true,
         "Failed to initialize frame grabber: Failed to load HAP from applet file Missing.hap (Design file "
         "Missing.hap: not found (searched " + (quon::testing::sdkDir() / "Hardware Applets").string() +
             "/*/ and the working folder " + std::filesystem::current_path().string() + "))"},
        {"design for another board", (quon::testing::sdkDir() / "Hardware Applets" / "MX-CXP-4" /
                                      "Acq_MarinXGray.hap").string(), false, 0, 0, -2050, true, ""},
    };
    // Sets the library's logging to level 5, the level of its failure records, so that the
    // captures below have them to find.
    ASSERT_EQ(LoggingDispatcher_SetLevels("quon.tavrik.lib=5"), 0);
    for (const Case& c : cases) {
        quonSimClearCallLog();
        // The capture encloses the opening alone, so the record count cannot include messages from
        // the checks or from another case.
        LoggingDispatcherTest_StartCapture();
        Zu_Struct_s* handle = Zu_InitEx(c.nullApplet ? nullptr : c.applet.c_str(), c.board, c.flags);
        LoggingDispatcherTest_StopCapture();
        EXPECT_EQ(handle, nullptr) << c.what;
        EXPECT_EQ(getLastErrorNumber(), c.code) << c.what;
        const std::vector<std::string> records = quon::testing::capturedLibraryFailures();
        EXPECT_FALSE(records.empty()) << c.what;
        // The last row has no text: its wording and number of records are left open, and the check
        // above asks just for at least one. Where a text is given, exactly one record must carry
        // it.
        if (!c.text.empty()) {
            ASSERT_EQ(records.size(), 1u) << c.what;
            EXPECT_EQ(quon::testing::messageOf(records[0]), c.text) << c.what;
        }
        // Board 7 expects one call here and no free, as the attempt produced no device: 1 == 0 + 1
        // in the next check. A missing library path gives 1 == 1 + 0, and a null name 0 == 0 + 0.
        EXPECT_EQ(loggedCalls("QHalInitDeviceEx").size(), c.opensDevice ? 1u : (c.board == 7 ? 1u : 0u)) << c.what;
        EXPECT_EQ(loggedCalls("QHalInitDeviceEx").size(), loggedCalls("QHalFreeDevice").size() + (c.board == 7))
            << c.what << ": every device opened is freed again";
        // Reached with a handle when an opening succeeds against expectation; freeing it keeps
        // that one fault from holding the board during the cases that follow.
        if (handle)
            Zu_FreeGrabber(handle);
    }
    // A failing Std_entry: its error word, and the library unloaded again.
    applet.failStdEntry(-2130);
    // The applet is found and entered this time, and the code it was told to fail with comes back
    // unchanged as the thread's last error.
    EXPECT_EQ(Zu_InitEx("TestApplet", 0, 0), nullptr);
    EXPECT_EQ(getLastErrorNumber(), -2130);
}

// A null handle is refused with -2001, both as the return value and as the thread's last error,
// since there is no handle to keep an error in.
TEST_F(OpenExports, FreeGrabberWithoutHandle)
{
    EXPECT_EQ(Zu_FreeGrabber(nullptr), -2001);
    EXPECT_EQ(getLastErrorNumber(), -2001);
}

namespace {
// Call counts noted from inside the applet's release. They start at the largest value and not at
// 0, because 0 is the expected result: if the callback never ran, the checks fail instead of
// passing by accident.
struct ReleaseSeen {
    uint64_t releaseFpga = ~0ull;
    uint64_t freeDevice = ~0ull;
};
// Called by the test applet while Zu_FreeGrabber is still at work, so the counts show which board
// calls had already happened at that moment. The context must point to a ReleaseSeen that is still
// alive.
int32_t recordReleaseState(Zu_Struct_s*, void* context)
{
    auto* seen = static_cast<ReleaseSeen*>(context);
    seen->releaseFpga = quonSimCallCount("QHalReleaseFpga");
    seen->freeDevice = quonSimCallCount("QHalFreeDevice");
    return 0;
}
}  // namespace

// Checks the release in two parts. With the test applet, the applet comes first, then the FPGA,
// then the device; with a design file, the register writes that switch an event off come before
// the device is freed.
TEST_F(OpenExports, ReleaseOrder)
{
    InstalledApplet applet;
    ASSERT_NE(applet.module, nullptr);
    Zu_Struct_s* handle = Zu_InitEx("TestApplet", 0, 0);
    ASSERT_NE(handle, nullptr);
    ReleaseSeen seen;
    // The callback is set after the opening, so that it reports on the release and is not run by
    // the applet's entry. It is in place before the action that makes the applet call it.
    applet.setCallback(&recordReleaseState, &seen);
    applet.setAction(TEST_APPLET_CALLBACK, 0);
    // Drops the calls made by the opening, so the counts read in the callback start from 0 and the
    // log afterwards holds the release alone.
    quonSimClearCallLog();
    EXPECT_EQ(Zu_FreeGrabber(handle), 0);
    // From here on the applet no longer calls back into the local variable seen, which is
    // destroyed before the applet object is.
    applet.setAction(TEST_APPLET_RETURN, 0);
    EXPECT_EQ(seen.releaseFpga, 0u) << "the applet releases first, while the FPGA is still held";
    EXPECT_EQ(seen.freeDevice, 0u);
    const auto release = loggedCalls("QHalReleaseFpga");
    const auto free = loggedCalls("QHalFreeDevice");
    ASSERT_EQ(release.size(), 1u);
    ASSERT_EQ(free.size(), 1u);
    EXPECT_LT(release[0], free[0]) << "the FPGA is released before the device is freed";

    // A design file with events switched on: the events go off before the
    // device is freed.
    const std::string path = quon::testing::testDesignArgument(TestDesign::QuadDmaEvents);
    handle = Zu_InitEx(path.c_str(), 0, 0);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(Zu_activateEvents(handle, 1, 1), 0);
    // Cleared after the event is switched on: its register writes would otherwise satisfy the
    // check below even if the release wrote nothing.
    quonSimClearCallLog();
    EXPECT_EQ(Zu_FreeGrabber(handle), 0);
    const auto writes = loggedCalls("QHalRegisterWrite");
    const auto freed = loggedCalls("QHalFreeDevice");
    ASSERT_FALSE(writes.empty()) << "the enabled event is switched off";
    ASSERT_EQ(freed.size(), 1u);
    // Comparing the last write is enough, as the log is in call order: when that one precedes the
    // free, the earlier ones do too.
    EXPECT_LT(writes.back(), freed[0]);
}

namespace {

// The outside libraries as the application holding its own device and
// design sees them (the same modules the runtime loaded).
struct CallerHandles {
    // Opens both libraries by their paths in the SDK folder and looks up the entries a caller
    // needs. If either load fails, the function pointers stay null, and the fixture's SetUp stops
    // on that.
    CallerHandles()
    {
        hal = dlopen((quon::testing::sdkDir() / "lib" / "libquon_hal.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        modrun = dlopen((quon::testing::sdkDir() / "lib" / "libmodrun.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!hal || !modrun)
            return;
        initDevice = reinterpret_cast<QHalDevice* (*)(int, int)>(dlsym(hal, "QHalInitDeviceEx"));
        freeDevice = reinterpret_cast<int (*)(QHalDevice*)>(dlsym(hal, "QHalFreeDevice"));
        boardInfo = reinterpret_cast<int32_t (*)(QHalDevice*, const char*)>(dlsym(hal, "QHalGetBoardInfoInt"));
        loadDesign = reinterpret_cast<HapDesign* (*)(const char*, char**, int, int)>(
            dlsym(modrun, "HapLoadHapFileWithTypeEx"));
        unloadDesign = reinterpret_cast<int (*)(HapDesign*)>(dlsym(modrun, "HapUnloadHapFile"));
        userInfo = reinterpret_cast<const void* (*)(HapDesign*, const char*)>(dlsym(modrun, "HapGetUserInfoByName"));
    }
    void* hal = nullptr;
    void* modrun = nullptr;
    QHalDevice* (*initDevice)(int, int) = nullptr;
    int (*freeDevice)(QHalDevice*) = nullptr;
    int32_t (*boardInfo)(QHalDevice*, const char*) = nullptr;
    HapDesign* (*loadDesign)(const char*, char**, int, int) = nullptr;
    int (*unloadDesign)(HapDesign*) = nullptr;
    const void* (*userInfo)(HapDesign*, const char*) = nullptr;
};

// A device and a design that the application opened itself, as the applet
// library holds them for its lower handle.
class OpenExportsOnCallersDesign : public OpenExports {
protected:
    // Opens the device and the design through the outside libraries and not through the runtime,
    // so both belong to the test. An assertion that fails here skips the test body, but TearDown
    // still runs and finds the later members null.
    void SetUp() override
    {
        OpenExports::SetUp();
        ASSERT_EQ(Zu_InitLibraries(nullptr), 0);  // the outside libraries are up before the caller opens them
        ASSERT_TRUE(caller.initDevice && caller.loadDesign);
        device = caller.initDevice(0, 0);
        ASSERT_NE(device, nullptr);
        const std::string path = quon::testing::testDesignArgument(TestDesign::QuadDmaEvents);
        // The design is loaded for type 2915, the same value the tests read back as the type of
        // board 0. The call also fills in name, which the test passes on as the applet name and
        // has to free.
        design = caller.loadDesign(path.c_str(), &name, 2915, 1);
        ASSERT_NE(design, nullptr);
    }
    // Undoes SetUp in reverse: the design, its name, the device, then the libraries. Injected
    // failures are cleared first so that none of them hits these calls. The name needs no check,
    // since free accepts null.
    void TearDown() override
    {
        quonSimClearFailures();
        if (design)
            caller.unloadDesign(design);
        std::free(name);
        if (device)
            caller.freeDevice(device);
        Zu_FreeLibraries();
    }

    CallerHandles caller;
    QHalDevice* device = nullptr;
    char* name = nullptr;
    HapDesign* design = nullptr;
};

}  // namespace

// Opens a handle on the caller's device and design through both exports. The second round reuses
// what the first handle was released from, so a release that freed either one would also break the
// next opening.
TEST_F(OpenExportsOnCallersDesign, HandleOnCallersDeviceAndDesignStaysTheCallers)
{
    for (int slaveAware = 0; slaveAware < 2; ++slaveAware) {
        quonSimClearCallLog();
        Zu_Struct_s* handle = slaveAware ? Zu_InitHandleSlaveAware(name, device, design, 1)
                                         : Zu_InitHandle(name, device, design);
        ASSERT_NE(handle, nullptr) << getLastErrorNumber();
        EXPECT_EQ(handle->device, device);
        EXPECT_EQ(handle->hapHandle, design);
        EXPECT_EQ(handle->deviceNotOwned, 1);
        EXPECT_EQ(handle->hapNotOwned, 1);
        EXPECT_EQ(handle->boardIndex, 0);
        EXPECT_NE(handle->appletObject, nullptr) << "entered through the design-tool runtime";
        EXPECT_EQ(Zu_FreeGrabber(handle), 0);
        EXPECT_EQ(quonSimCallCount("QHalFreeDevice"), 0u) << "the device is the caller's";
        EXPECT_EQ(quonSimCallCount("QHalReleaseFpga"), 0u);
        // The call counts show that the device was not freed; this reads it through the caller's
        // own pointer to show that it still answers.
        EXPECT_EQ(caller.boardInfo(device, "board/type"), 2915) << "the device still works";
        EXPECT_NE(caller.userInfo(design, ":0HAP_MULTI_DATA_ID__"), nullptr) << "the design is still loaded";
    }

    // Missing arguments.
    EXPECT_EQ(Zu_InitHandle(nullptr, device, design), nullptr);
    // The three calls leave out the name, the device and the design in turn, and each gives -6.
    EXPECT_EQ(getLastErrorNumber(), -6);
    EXPECT_EQ(Zu_InitHandle(name, nullptr, design), nullptr);
    EXPECT_EQ(getLastErrorNumber(), -6);
    EXPECT_EQ(Zu_InitHandleSlaveAware(name, device, nullptr, 0), nullptr);
    EXPECT_EQ(getLastErrorNumber(), -6);
}

// A trampoline attaches to the design already running on the board. It has a device of its own, so
// the release frees one, but it is not the owner and therefore leaves the FPGA alone.
TEST_F(OpenExports, TrampolineOpensOnTheRunningDesign)
{
    Zu_Struct_s* handle = Zu_InitTrampoline(0);
    ASSERT_NE(handle, nullptr) << getLastErrorNumber();
    EXPECT_EQ(handle->appletObject, nullptr) << "no applet entry runs on a trampoline";
    EXPECT_NE(handle->hapHandle, nullptr);
    EXPECT_EQ(handle->ownerMode, 0);
    quonSimClearCallLog();
    EXPECT_EQ(Zu_FreeGrabber(handle), 0);
    EXPECT_EQ(quonSimCallCount("QHalReleaseFpga"), 0u) << "the design keeps running";
    EXPECT_EQ(quonSimCallCount("QHalFreeDevice"), 1u);

    EXPECT_EQ(Zu_InitTrampoline(9), nullptr);
    // This export has its own code for a bad board index: -21, where Zu_InitEx gives -3000.
    EXPECT_EQ(getLastErrorNumber(), -21);
}

// Writes a configuration file with a different header for each case. Rejected headers must fail
// before any applet code runs; accepted ones are shown by the applet being entered once, though
// the call as a whole still returns null.
TEST_F(OpenExports, ConfigurationFileHeader)
{
    InstalledApplet applet;
    ASSERT_NE(applet.module, nullptr);
    quon::testing::TempDir dir;
    const std::string installed = quon::testing::installedTestAppletPath().string();
    const std::string outside = (dir.path() / "libTestApplet.so").string();
    // The copy has the same content as the installed applet, so its refusal with -2076 can come
    // from its location alone.
    std::filesystem::copy_file(installed, outside);
    struct Case {
        const char* what;
        // The fields of the header, separated by semicolons. Values may stand in single quotes:
        // 'TestApplet' names the same applet as TestApplet, while a lone quote or an empty quoted
        // version is an invalid format.
        std::string header;
        int32_t code;     // 0: the applet is opened, then the configuration's load fails (see below)
    } cases[] = {
        {"no manufacturer", "HapName=TestApplet;Version=1;", -5000},
        {"no applet", "Hersteller=Quon;Version=1;", -5000},
        {"no version", "Hersteller=Quon;HapName=TestApplet;", -5000},
        {"empty version", "Hersteller=Quon;HapName=TestApplet;Version='';", -5000},
        {"lone quote", "Hersteller=Quon;HapName=';Version=1;", -5000},
        {"applet from FileName", "Hersteller=Quon;FileName=TestApplet;Typ=Other;Version=1;", 0},
        {"quoted applet", "Hersteller='Quon';HapName='TestApplet';Version='1';", 0},
        {"installed path", "Hersteller=Quon;HapName=" + installed + ";Version=1;", 0},
        {"path outside the applet folders", "Hersteller=Quon;HapName=" + outside + ";Version=1;", -2076},
    };
    for (const Case& c : cases) {
        applet.reset();
        quonSimClearCallLog();
        const std::string path = (dir.path() / "case.mcf").string();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the opening reads it. Each round overwrites the file of the round
        // before.
        std::ofstream(path) << "[Header]\n" << c.header << "\n";
        Zu_Struct_s* handle = Zu_InitConfigEx(path.c_str(), 0, 0);
        EXPECT_EQ(handle, nullptr) << c.what;
        if (c.code != 0) {
            EXPECT_EQ(getLastErrorNumber(), c.code) << c.what;
            EXPECT_EQ(applet.seen()->stdEntryCalls, 0) << c.what << ": no applet code ran";
        } else {
            // The installed test applet has no configuration entry: the load
            // fails with its code and the grabber just opened goes again.
            EXPECT_EQ(applet.seen()->stdEntryCalls, 1) << c.what;
            EXPECT_EQ(getLastErrorNumber(), -2130) << c.what;
            // One device opened and one freed show that the grabber got as far as the board and
            // was taken down again after the configuration failed to load.
            EXPECT_EQ(quonSimCallCount("QHalInitDeviceEx"), 1u) << c.what;
            EXPECT_EQ(quonSimCallCount("QHalFreeDevice"), 1u) << c.what;
        }
        if (handle)
            Zu_FreeGrabber(handle);
    }
    EXPECT_EQ(Zu_InitConfigEx(nullptr, 0, 0), nullptr);
    EXPECT_EQ(getLastErrorNumber(), -2076);
    EXPECT_EQ(Zu_InitConfigEx((dir.path() / "missing.mcf").c_str(), 0, 0), nullptr);
    EXPECT_EQ(getLastErrorNumber(), -2076);
}

// Each failure of the opening exports: its code as the thread's last error and
// exactly one level-5 record of the library with the failure's text; nothing
// stays open.
TEST_F(OpenExportsOnCallersDesign, FailuresAreRecordedWithTheirTexts)
{
    quon::testing::TempDir dir;
    // Writes the header to one file, reused by all cases, and returns its path. In the calls below
    // the returned string lives until the end of the full expression, so its c_str() stays valid
    // during the opening.
    auto mcf = [&](const std::string& header) {
        const std::string path = (dir.path() / "case.mcf").string();
        std::ofstream(path) << "[Header]\n" << header << "\n";
        return path;
    };
    const std::string missing = (dir.path() / "missing.mcf").string();
    const std::string invalidFormat = "Failed to initialize frame grabber: Invalid file format ";
    struct Case {
        const char* what;
        // A function, because the exports differ in arguments and in how they report failure: the
        // opening ones return null, Zu_FreeGrabber returns -2001.
        std::function<bool()> failed;  // the call, true when it returned its failure
        int32_t code;
        std::string text;
    } cases[] = {
        {"null applet", [] { return Zu_InitEx(nullptr, 0, 0) == nullptr; }, -2076,
         "Failed to initialize frame grabber: Invalid file name"},
        {"empty applet", [] { return Zu_InitEx("", 0, 0) == nullptr; }, -2076,
         "Failed to initialize frame grabber: Invalid file name"},
        {"null configuration", [] { return Zu_InitConfigEx(nullptr, 0, 0) == nullptr; }, -2076,
         "Failed to initialize and configure frame grabber: Invalid config file"},
        {"missing configuration", [&] { return Zu_InitConfigEx(missing.c_str(), 0, 0) == nullptr; }, -2076,
         "Failed to initialize and configure frame grabber: File " + missing + " not found"},
        {"no maker", [&] { return Zu_InitConfigEx(mcf("HapName=TestApplet;Version=1;").c_str(), 0, 0) == nullptr; },
         -5000, invalidFormat + "(Hersteller is missing)"},
        {"no applet", [&] { return Zu_InitConfigEx(mcf("Hersteller=Quon;Version=1;").c_str(), 0, 0) == nullptr; },
         -5000, invalidFormat + "(HapName, FileName or Typ is missing)"},
        {"no version",
         [&] { return Zu_InitConfigEx(mcf("Hersteller=Quon;HapName=TestApplet;").c_str(), 0, 0) == nullptr; }, -5000,
         invalidFormat + "(Version is missing)"},
        {"empty version",
         [&] { return Zu_InitConfigEx(mcf("Hersteller=Quon;HapName=TestApplet;Version='';").c_str(), 0, 0) == nullptr; },
         -5000, invalidFormat + "(Version is empty)"},
        {"handle without device",
         [] { return Zu_InitHandle("Acq_QuadDmaEvents.hap", nullptr, reinterpret_cast<HapDesign*>(8)) == nullptr; }, -6,
         "Failed to initialize frame grabber handle: One of function arguments is invalid"},
        {"slave-aware handle without design",
         [] {
             // The 8 is a non-null pointer to nothing. The case depends on the arguments being
             // checked for null before any of them is used; reading through it would crash the
             // test.
             return Zu_InitHandleSlaveAware("x.hap", reinterpret_cast<QHalDevice*>(8), nullptr, 0) == nullptr;
         },
         -6, "Failed to initialize frame grabber handle: One of function arguments is invalid"},
        {"device without board index",
         [&] {
             // Injected inside the call itself, so that the cases before it run without it. The
             // same entry has to answer normally again at the end of the test, where the board
             // type is read.
             quonSimInjectFailure("QHalGetBoardInfoInt", -1, 1, -1);
             return Zu_InitHandle(name, device, design) == nullptr;
         },
         -6, "Failed to initialize frame grabber handle: Invalid board handle"},
        {"trampoline on no board", [] { return Zu_InitTrampoline(9) == nullptr; }, -21, "Invalid board index"},
        {"free without handle", [] { return Zu_FreeGrabber(nullptr) == -2001; }, -2001,
         "Framegrabber not initialized"},
    };
    ASSERT_EQ(LoggingDispatcher_SetLevels("quon.tavrik.lib=5"), 0);
    for (const Case& c : cases) {
        // Needed for the device counts below: SetUp opened the caller's device after its own
        // clearing of the log, and that opening has no matching free yet.
        quonSimClearCallLog();
        LoggingDispatcherTest_StartCapture();
        EXPECT_TRUE(c.failed()) << c.what;
        LoggingDispatcherTest_StopCapture();
        EXPECT_EQ(getLastErrorNumber(), c.code) << c.what;
        const std::vector<std::string> records = quon::testing::capturedLibraryFailures();
        // Stops the test when the count is wrong, since the checks that follow read records[0].
        ASSERT_EQ(records.size(), 1u) << c.what;
        EXPECT_EQ(quon::testing::messageOf(records[0]), c.text) << c.what;
        // The closing bar is part of the search so that a code cannot match the beginning of a
        // longer one: "error=-2" would also be found in a record with -21.
        EXPECT_NE(records[0].find(",error=" + std::to_string(c.code) + "|"), std::string::npos) << records[0];
        EXPECT_EQ(quonSimCallCount("QHalFreeDevice"), quonSimCallCount("QHalInitDeviceEx")) << c.what;
        EXPECT_EQ(quonSimCallCount("QHalPutDevice"), 0u) << c.what << ": no board reference was kept or taken";
    }
    EXPECT_EQ(caller.boardInfo(device, "board/type"), 2915) << "the caller's device still works";
}
