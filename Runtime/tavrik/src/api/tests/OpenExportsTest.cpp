// Opening and releasing grabbers on the simulated board: design files and the
// installed test applet, the failures of the opening exports, and the order
// in which Zu_FreeGrabber releases what the opening made.
#include "OpenGrabber.h"
#include "TestApplet.h"

#include <quon_sim_control.h>
#include <tavrik5.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

using quon::testing::OpenGrabber;
using quon::testing::TestDesign;

namespace {

// The test's own hold on the installed test applet (the runtime loads the
// same file and so reaches the same module).
struct InstalledApplet {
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
        reset();
        setAction(TEST_APPLET_RETURN, 0);
    }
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
    std::vector<QuonSimCall> calls(4096);
    calls.resize(quonSimCallLog(calls.data(), calls.size()));
    std::vector<uint64_t> found;
    for (const QuonSimCall& call : calls)
        if (std::string(call.entry) == entry)
            found.push_back(call.sequence);
    return found;
}

class OpenExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        quonSimClearFailures();
        quonSimClearCallLog();
    }
};

}  // namespace

TEST_F(OpenExports, DesignFileOpensAndReleases)
{
    const std::string path = quon::testing::testDesignArgument(TestDesign::QuadDmaEvents);
    Zu_Struct_s* handle = Zu_InitEx(path.c_str(), 0, 0);
    ASSERT_NE(handle, nullptr) << getLastErrorNumber();
    EXPECT_EQ(getLastErrorNumber(), 0);
    EXPECT_EQ(Zu_getLastErrorNumber(handle), 0);
    EXPECT_NE(handle->device, nullptr);
    EXPECT_NE(handle->hapHandle, nullptr);
    EXPECT_NE(handle->appletObject, nullptr);
    EXPECT_EQ(handle->ownerMode, 1);
    EXPECT_EQ(handle->boardIndex, 0);
    EXPECT_EQ(handle->deviceNotOwned, 0);
    EXPECT_EQ(handle->hapNotOwned, 0);
    ASSERT_NE(handle->appletName, nullptr);
    EXPECT_EQ(std::string(handle->appletName), path);
    EXPECT_GT(Zu_getEventCount(handle), 0) << "the design's events are there";
    EXPECT_EQ(Zu_FreeGrabber(handle), 0);
    EXPECT_EQ(loggedCalls("QHalFreeDevice").size(), 1u);
}

TEST_F(OpenExports, TestAppletOpensByName)
{
    InstalledApplet applet;
    ASSERT_NE(applet.module, nullptr) << dlerror();
    for (uint32_t flags : {0u, 1u, 4u}) {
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

TEST_F(OpenExports, FailedOpeningsLeaveNothingOpen)
{
    InstalledApplet applet;
    ASSERT_NE(applet.module, nullptr);
    const std::string designs = (quon::testing::sdkDir() / "Hardware Applets" / "TB12-QL-1A").string();
    struct Case {
        const char* what;
        std::string applet;
        bool nullApplet;
        int32_t board;
        uint32_t flags;
        int32_t code;
        bool opensDevice;
    } cases[] = {
        {"null applet", "", true, 0, 0, -2076, false},
        {"empty applet", "", false, 0, 0, -2076, false},
        {"flags above bit 2", "TestApplet", false, 0, 8, -2070, false},
        {"no such board", "TestApplet", false, 7, 0, -3000, false},
        {"library path missing", "/nonexistent/libTestApplet.so", false, 0, 0, -101, true},
        {"library name not installed", "NoSuchApplet", false, 0, 0, -2076, true},
        {"design file path missing", designs + "/Missing.hap", false, 0, 0, -101, true},
        {"design name not found", "Missing.hap", false, 0, 0, -100, true},
        {"design for another board", (quon::testing::sdkDir() / "Hardware Applets" / "MX-CXP-4" /
                                      "Acq_MarinXGray.hap").string(), false, 0, 0, -2050, true},
    };
    for (const Case& c : cases) {
        quonSimClearCallLog();
        Zu_Struct_s* handle = Zu_InitEx(c.nullApplet ? nullptr : c.applet.c_str(), c.board, c.flags);
        EXPECT_EQ(handle, nullptr) << c.what;
        EXPECT_EQ(getLastErrorNumber(), c.code) << c.what;
        EXPECT_EQ(loggedCalls("QHalInitDeviceEx").size(), c.opensDevice ? 1u : (c.board == 7 ? 1u : 0u)) << c.what;
        EXPECT_EQ(loggedCalls("QHalInitDeviceEx").size(), loggedCalls("QHalFreeDevice").size() + (c.board == 7))
            << c.what << ": every device opened is freed again";
        if (handle)
            Zu_FreeGrabber(handle);
    }
    // A failing Std_entry: its error word, and the library unloaded again.
    applet.failStdEntry(-2130);
    EXPECT_EQ(Zu_InitEx("TestApplet", 0, 0), nullptr);
    EXPECT_EQ(getLastErrorNumber(), -2130);
}

TEST_F(OpenExports, FreeGrabberWithoutHandle)
{
    EXPECT_EQ(Zu_FreeGrabber(nullptr), -2001);
    EXPECT_EQ(getLastErrorNumber(), -2001);
}

namespace {
struct ReleaseSeen {
    uint64_t releaseFpga = ~0ull;
    uint64_t freeDevice = ~0ull;
};
int32_t recordReleaseState(Zu_Struct_s*, void* context)
{
    auto* seen = static_cast<ReleaseSeen*>(context);
    seen->releaseFpga = quonSimCallCount("QHalReleaseFpga");
    seen->freeDevice = quonSimCallCount("QHalFreeDevice");
    return 0;
}
}  // namespace

TEST_F(OpenExports, ReleaseOrder)
{
    InstalledApplet applet;
    ASSERT_NE(applet.module, nullptr);
    Zu_Struct_s* handle = Zu_InitEx("TestApplet", 0, 0);
    ASSERT_NE(handle, nullptr);
    ReleaseSeen seen;
    applet.setCallback(&recordReleaseState, &seen);
    applet.setAction(TEST_APPLET_CALLBACK, 0);
    quonSimClearCallLog();
    EXPECT_EQ(Zu_FreeGrabber(handle), 0);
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
    quonSimClearCallLog();
    EXPECT_EQ(Zu_FreeGrabber(handle), 0);
    const auto writes = loggedCalls("QHalRegisterWrite");
    const auto freed = loggedCalls("QHalFreeDevice");
    ASSERT_FALSE(writes.empty()) << "the enabled event is switched off";
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_LT(writes.back(), freed[0]);
}
