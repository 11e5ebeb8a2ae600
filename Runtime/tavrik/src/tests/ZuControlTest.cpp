// The grabber object: its initial state, the order in which it releases the
// applet, the FPGA, the device, the applet library and the design image, and
// the per-handle last error.
#include "TempDir.h"
#include "TestApplet.h"
#include "core/ApiThreadState.h"
#include "core/EntryTable.h"
#include "core/ErrorTable.h"
#include "api/ExportFrame.h"
#include "core/ZuControl.h"

#include <tavrik5.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace quon::runtime;

namespace {

QHalDevice* const someDevice = reinterpret_cast<QHalDevice*>(0x1000);
// Both addresses are made up and point at no object, so they may be passed on and compared but
// never dereferenced.
HapDesign* const someDesign = reinterpret_cast<HapDesign*>(0x2000);

class ZuControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        logPath_ = dir_.path() / "calls.log";
        setenv("TAVRIK_FAKE_CALL_LOG", logPath_.c_str(), 1);
        // A value inherited from the caller's environment would add QHalUnloadFpga to the expected
        // calls.
        unsetenv("QUON_UNLOAD_ON_FREE");
    }
    // The environment belongs to the whole process, so a variable left set would reach later
    // tests.
    void TearDown() override
    {
        unsetenv("TAVRIK_FAKE_CALL_LOG");
        unsetenv("QUON_UNLOAD_ON_FREE");
    }

    // Lines come back in the order they were written; if nothing was logged and the file is
    // missing, the result is empty.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        std::ifstream file(logPath_);
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    // A grabber with the test applet loaded and its object in place, as an
    // applet library opening leaves it.
    static std::unique_ptr<ZuControl> grabberWithApplet()
    {
        auto control = std::make_unique<ZuControl>();
        // TAVRIK_TEST_APPLET must name the applet's file before the tests start.
        control->appletLibrary->open(std::getenv("TAVRIK_TEST_APPLET"));
        EXPECT_TRUE(control->appletLibrary->loaded());
        setEntry(&control->handle, EntrySlot::Zu_FreeGrabber, control->appletLibrary->symbol("Zu_FreeGrabber"));
        // Static because the handle keeps this address after the function returns. The applet's
        // Zu_FreeGrabber only clears the pointer, so the object's content is irrelevant.
        static int appletObject;
        control->handle.appletObject = &appletObject;
        return control;
    }

    quon::testing::TempDir dir_;
    std::filesystem::path logPath_;
};

TEST_F(ZuControlTest, StartsZeroedWithItsOwnBackPointer)
{
    ZuControl control;
    // A record whose control is null shares the thread's error slot, so this pointer is what gives
    // a handle a slot of its own.
    EXPECT_EQ(control.handle.control, &control);
    EXPECT_EQ(control.handle.appletObject, nullptr);
    EXPECT_EQ(control.handle.device, nullptr);
    for (void* entry : control.handle.entries)
        EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(control.lastError.load(), 0);
    EXPECT_FALSE(control.appletLibrary->loaded());
    for (const auto& channel : control.channels) {
        // A fresh channel counts as already stopped, not as stopping.
        EXPECT_TRUE(channel.stopped.load());
        EXPECT_FALSE(channel.stopping.load());
        EXPECT_EQ(channel.stopTimeout.load(), 2);
        EXPECT_EQ(channel.apcStopTimeout.load(), 0u);
        EXPECT_EQ(channel.apcState.load(), 0);
        EXPECT_FALSE(channel.apcThread.joinable());
    }
}

struct ReleaseCase {
    const char* name;
    bool appletObject;
    bool deviceNotOwned;
    bool hapNotOwned;
    bool unloadOnFree;
    std::vector<std::string> calls;
};

// The last two rows set unloadOnFree and still expect no QHalUnloadFpga: without an applet object
// both FPGA steps are skipped though the device is freed, and with a caller's device no QHal call
// is made.
const ReleaseCase releaseCases[] = {
    {"OwnedEverything", true, false, false, false,
     {"Zu_FreeGrabber", "QHalReleaseFpga", "QHalFreeDevice", "applet unloaded", "HapUnloadHapFile"}},
    {"UnloadFpgaOnFree", true, false, false, true,
     {"Zu_FreeGrabber", "QHalUnloadFpga", "QHalReleaseFpga", "QHalFreeDevice", "applet unloaded",
      "HapUnloadHapFile"}},
    {"NoAppletObject", false, false, false, true, {"QHalFreeDevice", "applet unloaded", "HapUnloadHapFile"}},
    {"CallersDeviceAndDesign", true, true, true, true, {"Zu_FreeGrabber", "applet unloaded"}},
};

// ZuControlTest already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ZuControlReleaseTest : public ZuControlTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ZuControlReleaseTest, ReleasesInOrder)
{
    const ReleaseCase& c = GetParam();
    if (c.unloadOnFree)
        setenv("QUON_UNLOAD_ON_FREE", "yes", 1);
    auto control = grabberWithApplet();
    if (!c.appletObject)
        control->handle.appletObject = nullptr;
    control->handle.device = someDevice;
    control->handle.hapHandle = someDesign;
    control->handle.deviceNotOwned = c.deviceNotOwned;
    control->handle.hapNotOwned = c.hapNotOwned;
    // A heap copy, since a literal could not be given to free; the test does not free it after
    // handing it over.
    control->handle.appletName = strdup("/some/applet.so");
    // The log is complete only after this: "applet unloaded" is written by the library's own
    // destructor function as it leaves the process.
    control.reset();
    EXPECT_EQ(calls(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(Release, ZuControlReleaseTest, ::testing::ValuesIn(releaseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The applet logs its name before it faults, so Zu_FreeGrabber still heads the list. No design
// handle is set, hence no HapUnloadHapFile at the end.
TEST_F(ZuControlTest, FaultInAppletFreeGrabberDoesNotStopTheRelease)
{
    auto control = grabberWithApplet();
    auto setAction = reinterpret_cast<TestApplet_SetActionFn>(control->appletLibrary->symbol("TestApplet_setAction"));
    // The action is kept per thread, so the release must run on this thread to meet the fault. The
    // function pointer is dead once reset() unloads the applet.
    setAction(TEST_APPLET_NULL_POINTER, 0);
    control->handle.device = someDevice;
    control.reset();
    EXPECT_EQ(calls(), (std::vector<std::string>{"Zu_FreeGrabber", "QHalReleaseFpga", "QHalFreeDevice",
                                                 "applet unloaded"}));
    // The text must outlive the applet, which is unloaded by now. On this thread it replaces the
    // table's general text for the code.
    EXPECT_STREQ(describeError(ZU_ERR_APPLET_EXCEPTION),
                 "Access Violation exception in libtavrik_test_applet.so, function DLL_Zu_FreeGrabber");
}

TEST_F(ZuControlTest, LastErrorPerHandleAndPerThreadStayApart)
{
    ZuControl first;
    ZuControl second;
    // An earlier test may have left a code in this thread's slot; the final check for 0 needs a
    // known start.
    recordLastError(nullptr, 0);
    std::thread a([&] {
        recordLastError(&first.handle, ZU_ERR_INVALID_PORT);
        // The second record goes to the thread's slot and must not overwrite the one just made on
        // the handle.
        recordLastError(nullptr, ZU_ERR_NOT_INITIALIZED);
        EXPECT_EQ(readLastError(nullptr), ZU_ERR_NOT_INITIALIZED);
    });
    std::thread b([&] {
        recordLastError(&second.handle, ZU_ERR_TIMEOUT);
        recordLastError(nullptr, ZU_ERR_QUONDIR_NOT_SET);
        EXPECT_EQ(readLastError(nullptr), ZU_ERR_QUONDIR_NOT_SET);
    });
    // Both joins must come before the reads below, which are otherwise unsynchronised, and before
    // the captured grabbers go out of scope.
    a.join();
    b.join();
    // Each handle keeps what was recorded on it, whichever thread did it.
    EXPECT_EQ(readLastError(&first.handle), ZU_ERR_INVALID_PORT);
    EXPECT_EQ(readLastError(&second.handle), ZU_ERR_TIMEOUT);
    // Both threads recorded errors with a null handle, yet this thread's slot still holds the 0
    // set at the start.
    EXPECT_EQ(readLastError(nullptr), 0);

    // The exports read the same handle slots.
    EXPECT_EQ(Zu_getLastErrorNumber(&first.handle), ZU_ERR_INVALID_PORT);
    EXPECT_STREQ(Zu_getLastErrorDescription(&first.handle), "Invalid port number");
    EXPECT_EQ(Zu_getLastErrorNumber(&second.handle), ZU_ERR_TIMEOUT);
    // A success clears the handle's last error.
    recordLastError(&first.handle, 0);
    EXPECT_EQ(Zu_getLastErrorNumber(&first.handle), 0);
    EXPECT_STREQ(Zu_getLastErrorDescription(&first.handle), "No error");
}

TEST_F(ZuControlTest, AppletLastErrorIsCopiedIntoTheHandle)
{
    auto control = grabberWithApplet();
    takeAppletLastError(&control->handle);
    EXPECT_EQ(readLastError(&control->handle), ZU_ERR_NOT_IMPLEMENTED);  // no entry bound

    setEntry(&control->handle, EntrySlot::Zu_getLastErrorNumber,
             control->appletLibrary->symbol("Zu_getLastErrorNumber"));
    auto setAction = reinterpret_cast<TestApplet_SetActionFn>(control->appletLibrary->symbol("TestApplet_setAction"));
    // The applet's Zu_getLastErrorNumber returns this code directly, whatever the action is.
    setAction(TEST_APPLET_RETURN, ZU_ERR_REGISTER_UPDATE_FAILED);
    takeAppletLastError(&control->handle);
    EXPECT_EQ(readLastError(&control->handle), ZU_ERR_REGISTER_UPDATE_FAILED);
    // The grabber is released at the end of this scope and calls Zu_FreeGrabber, which would
    // otherwise return the error code set above.
    setAction(TEST_APPLET_RETURN, 0);
}

}  // namespace

namespace {

TEST(TraceHandlePieces, BoardValuesFromTheHardwareLibrary)
{
    ZuControl control;
    control.handle.device = someDevice;
    char pointer[32];
    // Sixteen upper-case digits padded with zeros, the form the trace uses: 0x1000 becomes
    // 0000000000001000.
    std::snprintf(pointer, sizeof pointer, "%016lX", reinterpret_cast<unsigned long>(&control.handle));
    // Serial 6699 and type 2915 in hexadecimal; the numbers after them decimal again.
    EXPECT_EQ(traceGrabberHandle(&control.handle) + tracePiece("frames", int32_t{10}),
              std::string(",handle=(Zu_Struct_s const*)") + pointer +
                  ",board-index=3,board-serial=0x1a2b,board-type=0xb63,frames=10");
    // A null handle adds no piece at all, not even a comma.
    EXPECT_EQ(traceGrabberHandle(nullptr), "");
    EXPECT_EQ(traceBoardHandle(someDevice),
              ",handle=(QHalDevice*)0000000000001000,board-index=3,board-serial=0x1a2b,board-type=0xb63");
    // Without this the grabber would pass the made-up device to QHalFreeDevice when it is
    // destroyed, as in the NoAppletObject case.
    control.handle.device = nullptr;
}

}  // namespace
