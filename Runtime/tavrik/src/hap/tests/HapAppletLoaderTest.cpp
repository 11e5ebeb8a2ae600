// Opening the applet of a design file through test variants of the
// design-tool runtime: which entry road is taken, what each failure gives,
// where the runtime looks for the library, and what the record holds after.
#include "HapTestSupport.h"
#include "core/ApiThreadState.h"
#include "core/EntryTable.h"
#include "core/ZuControl.h"
#include "hap/EntryBinding.h"
#include "hap/HapAppletLoader.h"
#include "hap/OmsRtInterfaceImpl.h"

#include <outside/modrun.h>
#include <outside/quon_hal.h>
#include <tavrik5_errors.h>

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <string>

using namespace quon::runtime;
using namespace quon::runtime::hap;
using namespace quon::runtime::hap::testing;

namespace {

// Tests compare this path literally with the call log and the records, so changing it means
// changing the expected texts too.
const char* const hapFile = "/designs/Test.hap";

// Each variant is a subfolder of TEST_OMS_VARIANTS with its own liboms.so.
std::string variantFolder(const std::string& name) { return envOrEmpty("TEST_OMS_VARIANTS") + "/" + name; }

// Gives each test a new control with board 0 opened and a cleared thread error. load() picks a
// library variant and its behaviour through the environment, and callLog() then shows which
// entries that load called.
class HapLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        control = std::make_unique<ZuControl>();
        control->handle.device = QHalInitDevice(0);
        ASSERT_NE(control->handle.device, nullptr);
        // The last error belongs to the thread, not to the control, so a failure left by an
        // earlier test would otherwise still be there.
        recordLastError(nullptr, 0);
    }

    // Loads through the variant's folder (the override honoured by the setting).
    int32_t load(const std::string& variant, const std::string& mode, int32_t slaveFlag = 0)
    {
        // The three settings last until this function returns, which covers the whole load. Later
        // calls in the test see the previous environment again.
        ScopedEnv force("QUON_FORCE_EXTERNAL_RUNTIMEMODULES", "On");
        ScopedEnv folder("OMSRUNTIMEPLATTFORMDIR", variantFolder(variant));
        ScopedEnv behaviour("TEST_OMS_MODE", mode);
        logStart = 0;
        // A variant may stay mapped from an earlier test: count only new calls.
        if (void* resident = dlopen((variantFolder(variant) + "/liboms.so").c_str(), RTLD_NOW | RTLD_NOLOAD)) {
            // The log of a resident module keeps growing across tests. If it already holds 40
            // characters, logStart becomes 40 and callLog() drops exactly those; a newly mapped
            // module starts at 0.
            if (auto log = reinterpret_cast<const char* (*)()>(dlsym(resident, "testOmsLog")))
                logStart = std::strlen(log());
            // RTLD_NOLOAD still takes a reference on a module it finds. Without giving it back,
            // the module could never be unmapped by its real owner.
            dlclose(resident);
        }
        return loadHapApplet(&control->handle, hapFile, slaveFlag, nullptr, testTraceContext());
    }

    // Reads the log through the library the control holds, so it has to be called while the
    // control is alive. An empty text means the module was found but nothing was called, which
    // differs from "(no module)".
    std::string callLog() const
    {
        auto log = control->appletLibrary->function<const char* (*)()>("testOmsLog");
        return log ? std::string(log()).substr(logStart) : "(no module)";
    }

    // Length of the module's log just before the latest load.
    size_t logStart = 0;

    std::unique_ptr<ZuControl> control;
};

// One row of the table: a library variant, the behaviour asked of it, and the result and first
// call expected.
struct EntryRoad {
    const char* variant;
    const char* mode;
    int32_t expected;
    const char* calledEntry;  // prefix of the call log, "" when nothing is entered
};

// Lets GoogleTest name a failing row as variant/mode instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const EntryRoad& r) { return out << r.variant << "/" << r.mode; }

class EntryRoadTest : public HapLoaderTest, public ::testing::WithParamInterface<EntryRoad> {};

// Checks one row from all sides: the returned code, the thread's and the handle's error, the entry
// called, the state left in the record and the log record written.
TEST_P(EntryRoadTest, TakesTheFirstEntryAndReportsItsOutcome)
{
    const EntryRoad& road = GetParam();
    RecordCapture capture;
    const int32_t result = load(road.variant, road.mode);
    EXPECT_EQ(result, road.expected);
    EXPECT_EQ(readLastError(nullptr), road.expected) << "failures are the thread's last error";
    EXPECT_EQ(control->lastError.load(), 0) << "never the handle's";
    // rfind with position 0 only tests for a prefix. An empty prefix matches any log, which is why
    // rows without an entry need the exact comparison that follows.
    EXPECT_EQ(callLog().rfind(road.calledEntry, 0), 0u) << callLog();
    if (!*road.calledEntry) {
        EXPECT_EQ(callLog(), "");
    }
    // The applet object and the DMA count must agree with the result: both set after success, both
    // empty after failure.
    EXPECT_EQ(control->handle.appletObject != nullptr, road.expected == 0);
    EXPECT_EQ(control->handle.dmaCount, road.expected == 0 ? 1 : 0);
    if (road.expected == 0) {
        EXPECT_TRUE(capture.has(2, std::string("|HAP file ") + hapFile + " loaded"));
    } else {
        // For -5 the text searched for is ",board-index=0,error=-5|". The closing bar keeps a
        // longer code such as -51 from matching.
        bool failureRecord = false;
        for (const Record& r : capture.records())
            failureRecord |= r.level == 5 && r.text.find(",board-index=0,error=" + std::to_string(road.expected) +
                                                         "|") != std::string::npos;
        EXPECT_TRUE(failureRecord) << "a failure record with the caller's context and the code";
    }
}

// Read the rows by mode: a failure with a code passes it on, one without becomes
// ZU_ERR_NOT_INITIALIZED, and both throw and fault become ZU_ERR_APPLET_EXCEPTION. The last three
// variants fail before an entry is called, each with its own code.
INSTANTIATE_TEST_SUITE_P(
    Roads, EntryRoadTest,
    ::testing::Values(EntryRoad{"entry-if-full", "ok", 0, "OM_entryIf(/designs/Test.hap,0,"},
                      EntryRoad{"entry-if-full", "fail-code", -5, "OM_entryIf("},
                      EntryRoad{"entry-if-full", "fail-nocode", ZU_ERR_NOT_INITIALIZED, "OM_entryIf("},
                      EntryRoad{"entry-if-full", "throw", ZU_ERR_APPLET_EXCEPTION, "OM_entryIf("},
                      EntryRoad{"slave-only", "ok", 0, "OM_entrySlave(/designs/Test.hap,0,"},
                      EntryRoad{"slave-only", "fail-code", -5, "OM_entrySlave("},
                      EntryRoad{"entry-only", "ok", 0, "OM_entry(/designs/Test.hap,"},
                      EntryRoad{"entry-only", "fail-code", -5, "OM_entry("},
                      EntryRoad{"entry-only", "fail-nocode", ZU_ERR_NOT_INITIALIZED, "OM_entry("},
                      EntryRoad{"entry-only", "throw", ZU_ERR_APPLET_EXCEPTION, "OM_entry("},
                      EntryRoad{"entry-only", "fault", ZU_ERR_APPLET_EXCEPTION, "OM_entry("},
                      EntryRoad{"camera-only", "ok", ZU_ERR_VERSION_MISMATCH, ""},
                      EntryRoad{"none", "ok", ZU_ERR_NOT_IMPLEMENTED, ""},
                      EntryRoad{"no-free", "ok", ZU_ERR_OMS_NOT_LOADED, ""}));

// A design file without a configuration for the board's type is refused
// before any design-tool runtime is looked for or loaded.
TEST_F(HapLoaderTest, DesignWithoutAConfigurationForTheBoardTypeIsInvalid)
{
    const std::string design = envOrEmpty("TEST_HAP_DATA") + "/RamCalibration.hap";  // configured for 2624 only
    // The type only labels the trace; the board index is what selects the device under test.
    struct Case {
        int32_t board;
        int32_t type;
        bool refused;
    };
    for (const Case& c : {Case{0, 2915, true}, Case{2, 2624, false}}) {
        SCOPED_TRACE(c.type);
        control = std::make_unique<ZuControl>();
        control->handle.device = QHalInitDevice(c.board);
        ASSERT_NE(control->handle.device, nullptr);
        // The file is opened as type 2624 for both boards. That yields a valid design handle even
        // on the 2915 board, so the refusal has to come from the loader's own check and not from
        // opening the file.
        control->handle.hapHandle = HapLoadHapFileWithTypeEx(design.c_str(), &control->handle.appletName, 2624, 1);
        ASSERT_NE(control->handle.hapHandle, nullptr);
        recordLastError(nullptr, 0);
        RecordCapture capture;
        const int32_t code = loadHapApplet(&control->handle, design.c_str(), 0, nullptr, testTraceContext());
        // Only this one code counts as refused. The 2624 board may still fail later for another
        // reason, since no variant folder is set up here, and the test accepts that.
        const bool refused = code == ZU_ERR_INVALID_DESIGN;
        EXPECT_EQ(refused, c.refused) << code;
        EXPECT_EQ(capture.has(5, "|Failed to expand HAP file: HAP file was built for different board type"),
                  c.refused);
        if (c.refused) {
            EXPECT_EQ(readLastError(nullptr), ZU_ERR_INVALID_DESIGN);
            // The refusal must come before the library is loaded and leave the record without an
            // applet or DMA count.
            EXPECT_FALSE(control->appletLibrary->loaded());
            EXPECT_EQ(control->handle.appletObject, nullptr);
            EXPECT_EQ(control->handle.dmaCount, 0);
        }
    }
}

TEST_F(HapLoaderTest, EntryIfGetsAnInterfaceObjectThatTheRecordOwns)
{
    ASSERT_EQ(load("entry-if-full", "ok"), 0);
    // The cast relies on the loader having stored its own OmsRtInterfaceImpl in the record.
    auto* runtime = static_cast<OmsRtInterfaceImpl*>(control->handle.omsInterface);
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(runtime->hapFile(), hapFile);
    EXPECT_FALSE(runtime->slaveInit());
    EXPECT_EQ(runtime->getDeviceHandle(), control->handle.device);
    // The opening parenthesis matters: "OM_entry(" does not occur inside "OM_entryIf(", so this
    // finds only a call of the plain entry.
    EXPECT_EQ(callLog().find("OM_entry("), std::string::npos) << "only the preferred entry runs";
    EXPECT_NE(entryAddress(&control->handle, EntrySlot::Zu_FreeGrabber), nullptr);
}

// Here the code and text must also be readable from the interface object after the failed load,
// not just from the return value.
TEST_F(HapLoaderTest, EntryIfFailureTakesTheCodeGivenThroughSetError)
{
    ASSERT_EQ(load("entry-if-full", "fail-code"), -5);
    auto* runtime = static_cast<OmsRtInterfaceImpl*>(control->handle.omsInterface);
    ASSERT_NE(runtime, nullptr) << "the interface object stays with the grabber";
    EXPECT_EQ(runtime->lastErrorCode(), -5);
    EXPECT_EQ(runtime->lastErrorText(), "test failure");
}

// The second argument in the log is the slave flag. The second load reuses the same control, so
// callLog() has to read the newly loaded variant, with logStart measured again for it.
TEST_F(HapLoaderTest, SlaveFlagReachesTheEntries)
{
    ASSERT_EQ(load("entry-if-full", "ok", 1), 0);
    EXPECT_EQ(callLog().rfind("OM_entryIf(/designs/Test.hap,1,", 0), 0u) << callLog();
    ASSERT_EQ(load("slave-only", "ok", 1), 0);
    EXPECT_EQ(callLog().rfind("OM_entrySlave(/designs/Test.hap,1,", 0), 0u) << callLog();
}

TEST_F(HapLoaderTest, ErrorWordStartsAtZero)
{
    ASSERT_EQ(load("entry-only", "ok"), 0);
    // The logged argument list must end in 0.
    EXPECT_NE(callLog().find(",0)"), std::string::npos) << callLog();
}

TEST_F(HapLoaderTest, StaleFaultOfAnEarlierCallDoesNotHideTheFailure)
{
    recordLastError(nullptr, ZU_ERR_APPLET_EXCEPTION);
    EXPECT_EQ(load("none", "ok"), ZU_ERR_NOT_IMPLEMENTED);
    // Seeded again because the failed load above has replaced the thread's error with its own
    // code.
    recordLastError(nullptr, ZU_ERR_APPLET_EXCEPTION);
    EXPECT_EQ(load("entry-only", "fail-nocode"), ZU_ERR_NOT_INITIALIZED);
}

TEST_F(HapLoaderTest, FreeingTheGrabberClosesTheAppletThroughTheRuntime)
{
    ASSERT_EQ(load("entry-only", "ok"), 0);
    // Keep the module mapped past the grabber to read its call log.
    void* pin = dlopen((variantFolder("entry-only") + "/liboms.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(pin, nullptr);
    auto log = reinterpret_cast<const char* (*)()>(dlsym(pin, "testOmsLog"));
    // Marks the end of the log after loading, so that only calls made while the control is
    // destroyed are compared.
    const size_t start = std::strlen(log());
    control.reset();
    // An exact match, so a second free or any other logged call during destruction fails the test.
    EXPECT_EQ(std::string(log()).substr(start), "Zu_FreeGrabber;");
    // Given back last, since the log pointer leads into the module's own code.
    dlclose(pin);
}

TEST_F(HapLoaderTest, OverrideFolderNeedsTheSetting)
{
    ScopedEnv force("QUON_FORCE_EXTERNAL_RUNTIMEMODULES", "Off");
    ScopedEnv folder("OMSRUNTIMEPLATTFORMDIR", variantFolder("entry-only"));
    // Without the setting the design's own folder counts, and this record's
    // design names none.
    EXPECT_EQ(loadHapApplet(&control->handle, hapFile, 0, nullptr, testTraceContext()), ZU_ERR_OMS_NOT_LOADED);
    EXPECT_FALSE(control->appletLibrary->loaded());
}

TEST_F(HapLoaderTest, SettingWithoutOverrideUsesTheDesignFolder)
{
    ScopedEnv force("QUON_FORCE_EXTERNAL_RUNTIMEMODULES", "On");
    // nullopt removes the variable, so a value from the surrounding environment cannot act as an
    // override.
    ScopedEnv folder("OMSRUNTIMEPLATTFORMDIR", std::nullopt);
    EXPECT_EQ(loadHapApplet(&control->handle, hapFile, 0, nullptr, testTraceContext()), ZU_ERR_OMS_NOT_LOADED);
}

TEST_F(HapLoaderTest, OverlongOverrideFolderIsRefused)
{
    ScopedEnv force("QUON_FORCE_EXTERNAL_RUNTIMEMODULES", "On");
    // One character past the limit is the shortest folder name that must be refused.
    ScopedEnv folder("OMSRUNTIMEPLATTFORMDIR", std::string(MaxOverrideFolderLength + 1, 'a'));
    EXPECT_EQ(loadHapApplet(&control->handle, hapFile, 0, nullptr, testTraceContext()), ZU_ERR_OMS_NOT_LOADED);
    EXPECT_FALSE(control->appletLibrary->loaded());
}

TEST_F(HapLoaderTest, MissingLibraryNamesThePath)
{
    RecordCapture capture;
    EXPECT_EQ(load("no-such-variant", "ok"), ZU_ERR_OMS_NOT_LOADED);
    bool named = false;
    // The text is searched for rather than compared whole, because the reason after the final
    // colon comes from the system and may differ.
    for (const Record& r : capture.records())
        named |= r.text.find("|Failed to expand HAP file while opening shared library " +
                             variantFolder("no-such-variant") + "/liboms.so: ") != std::string::npos;
    EXPECT_TRUE(named);
}

TEST_F(HapLoaderTest, ProcessPathAndDirectoryStayAsTheyAre)
{
    // A known PATH makes the later comparison independent of the machine the test runs on.
    ScopedEnv path("PATH", "/usr/bin:/bin");
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(load("entry-only", "ok"), 0);
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, before);
    EXPECT_STREQ(getenv("PATH"), "/usr/bin:/bin");
}

TEST_F(HapLoaderTest, BindingFillsTheOptionalSlotsFromTheSameModule)
{
    ASSERT_EQ(load("entry-if-full", "ok"), 0);
    // Plants a non-null marker that is never called. Were the slot merely skipped during binding,
    // the marker would survive, so null proves that the slot was written.
    control->handle.entries[static_cast<int>(EntrySlot::Zu_getStatusEx)] = reinterpret_cast<void*>(0x1);
    bindOptionalEntries(control->handle, *control->appletLibrary);
    EXPECT_NE(entryAddress(&control->handle, EntrySlot::Zu_AcquireEx), nullptr);
    EXPECT_EQ(entryAddress(&control->handle, EntrySlot::Zu_getStatusEx), nullptr) << "missing names become null";
    EXPECT_NE(entryAddress(&control->handle, EntrySlot::Zu_FreeGrabber), nullptr) << "mandatory slot untouched";
}

}  // namespace
