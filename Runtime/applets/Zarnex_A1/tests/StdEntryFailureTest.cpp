// Std_entry against runtimes that cannot serve it: the applet is loaded from
// a folder of its own whose lib/ holds a stand-in for the runtime (or none),
// so each case meets exactly the runtime it names. Every failure gives its
// code and record and leaves nothing open: no applet object, no design, and
// the runtime library unloaded again.
#include "AppletTestSupport.h"

#include <logging_dispatcher_test.h>
#include <outside/logging_dispatcher.h>
#include <tavrik5_errors.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace zarnex::testing;

namespace {

using StdEntryFn = void* (*)(QHalDevice*, int32_t*, uint32_t);
using FreeGrabberFn = int32_t (*)(Zu_Struct_s*);
using StatusFn = int32_t (*)(Zu_Struct_s*, int32_t, int32_t, uint32_t, dma_mem*);
using LastErrorFn = int32_t (*)(Zu_Struct_s*);

std::string fakeRuntime(const std::string& variant)
{
    return std::string(std::getenv("ZARNEX_FAKE_RUNTIMES")) + "/libfake_tavrik_" + variant + ".so";
}

// An installation of its own: the applet in dll/<board folder>/, the outside
// libraries it needs in lib/, and a design file of another bitstream id in
// "Hardware Applets" (found when the external design is forced).
class OwnInstallation {
public:
    OwnInstallation()
    {
        const fs::path sdk = quon::testing::sdkDir();
        fs::create_directories(root_.path() / "lib");
        for (const char* lib : {"libcommon-logging-dispatcher.so", "libcommon-logging-quon.so", "libquon_hal.so",
                                "libquon_hw.so"})
            fs::create_symlink(sdk / "lib" / lib, root_.path() / "lib" / lib);
        // A copy, not a link: the hardware-applet runtime finds design files
        // in the installation it lies in.
        fs::copy_file(sdk / "lib" / "libmodrun.so", root_.path() / "lib" / "libmodrun.so");
        fs::create_directories(root_.path() / "dll" / "TB12-QL-1A");
        fs::copy_file(installedApplet(), applet());
        std::ifstream in(installedDesign());
        std::stringstream text;
        text << in.rdbuf();
        std::string design = text.str();
        const std::string id = "3f6c2a1e-8d4b-4e97-a0c5-7b19d2e64f83";
        design.replace(design.find(id), id.size(), "00000000-8d4b-4e97-a0c5-7b19d2e64f83");
        root_.write("Hardware Applets/TB12-QL-1A/Zarnex_A1.hap", design);
    }
    fs::path applet() const { return root_.path() / "dll" / "TB12-QL-1A" / "libZarnex_A1.so"; }
    // Puts the variant in place as lib/libtavrik5.so; empty: no runtime.
    void useRuntime(const std::string& variant) const
    {
        const fs::path target = root_.path() / "lib" / "libtavrik5.so";
        fs::remove(target);
        if (!variant.empty())
            fs::copy_file(fakeRuntime(variant), target);
    }

private:
    quon::testing::TempDir root_;
};

struct Records {
    Records()
    {
        LoggingDispatcher_SetLevels("quon.wrapper.*=4");
        LoggingDispatcherTest_StartCapture();
    }
    ~Records() { LoggingDispatcherTest_ClearLevels(); }
    std::vector<LoggingCapturedRecord> take()
    {
        LoggingDispatcherTest_StopCapture();
        std::vector<LoggingCapturedRecord> out;
        LoggingCapturedRecord r{};
        for (int32_t i = 0; i < LoggingDispatcherTest_CapturedCount(); ++i)
            if (LoggingDispatcherTest_GetCaptured(i, &r) == 0)
                out.push_back(r);
        return out;
    }
};

bool runtimeStillLoaded()
{
    void* module = ::dlopen("libtavrik5.so", RTLD_NOW | RTLD_NOLOAD);
    if (module)
        ::dlclose(module);
    return module != nullptr;
}

class StdEntryFailure : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        installation = new OwnInstallation;
        module = appletModule(installation->applet());
        stdEntry = appletExport<StdEntryFn>("Std_entry", module);
        freeGrabber = appletExport<FreeGrabberFn>("Zu_FreeGrabber", module);
    }
    static void TearDownTestSuite()
    {
        ::dlclose(module);
        delete installation;
    }
    static OwnInstallation* installation;
    static void* module;
    static StdEntryFn stdEntry;
    static FreeGrabberFn freeGrabber;
};
OwnInstallation* StdEntryFailure::installation = nullptr;
void* StdEntryFailure::module = nullptr;
StdEntryFn StdEntryFailure::stdEntry = nullptr;
FreeGrabberFn StdEntryFailure::freeGrabber = nullptr;

TEST_F(StdEntryFailure, EachMissingPieceGivesItsCodeAndRecord)
{
    const struct {
        const char* what;
        const char* runtime;
        bool externalDesign;
        int32_t code;
        int32_t level;
        const char* logger;
        const char* record;
    } cases[] = {
        {"runtime not found", "", false, ZU_ERR_INTERNAL_2, 6, "quon.wrapper.Zarnex_A1",
         "error opening dll 'libtavrik5.so'"},
        {"no opening function", "none", false, ZU_ERR_INTERNAL_2, 6, "quon.wrapper.Zarnex_A1",
         "cannot resolve function 'Zu_InitHandle' and/or 'Zu_InitHandleSlaveAware'"},
        {"lower handle refused", "refusing_slave_aware", false, -2050, 5, "quon.wrapper.Zarnex_A1",
         "error calling 'Zu_InitHandleSlaveAware' (hapName = 'Zarnex_A1.hap')"},
        {"refused without a last error", "refusing_init", false, ZU_ERR_HAP_NOT_LOADED, 5, "quon.wrapper.Zarnex_A1",
         "error calling 'Zu_InitHandle' (hapName = 'Zarnex_A1.hap')"},
        {"design of another bitstream", "accepting_init", true, ZU_ERR_HAP_NOT_LOADED, 5, "quon.wrapper.Zarnex_A1",
         "has bitstream ID 00000000-8d4b-4e97-a0c5-7b19d2e64f83"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation->useRuntime(c.runtime);
        if (c.externalDesign)
            ::setenv("__QUON_FORCE_EXTERNAL_HAP", "", 1);
        Records records;
        int32_t error = 12345;
        void* applet = stdEntry(nullptr, &error, 0);
        const auto captured = records.take();
        ::unsetenv("__QUON_FORCE_EXTERNAL_HAP");
        EXPECT_EQ(applet, nullptr);
        EXPECT_EQ(error, c.code);
        EXPECT_FALSE(runtimeStillLoaded());
        ASSERT_EQ(captured.size(), 1u);
        EXPECT_EQ(captured[0].level, c.level);
        EXPECT_STREQ(captured[0].loggerName, c.logger);
        EXPECT_NE(std::strstr(captured[0].text, c.record), nullptr) << captured[0].text;
        EXPECT_EQ(std::strncmp(captured[0].text, "thread-id=", 10), 0) << captured[0].text;
    }
}

// A runtime that opens the lower handle only through Zu_InitHandle and lacks
// the acquisition functions: the applet opens, and calls that need the
// missing functions answer -12.
TEST_F(StdEntryFailure, MissingForwardedFunctionsAnswerNotAvailable)
{
    installation->useRuntime("accepting_init");
    Zu_Struct_s record{};
    record.appletObject = stdEntry(nullptr, nullptr, 1);
    ASSERT_NE(record.appletObject, nullptr);
    const auto status = appletExport<StatusFn>("Zu_getStatusEx", module);
    const auto lastError = appletExport<LastErrorFn>("Zu_getLastErrorNumber", module);
    EXPECT_EQ(status(&record, 20, 0, 0, nullptr), ZU_ERR_NOT_AVAILABLE);
    EXPECT_EQ(lastError(&record), ZU_ERR_NOT_AVAILABLE);
    EXPECT_EQ(freeGrabber(&record), 0);
    EXPECT_EQ(record.appletObject, nullptr);
    EXPECT_EQ(freeGrabber(&record), ZU_ERR_NOT_INITIALIZED);
    EXPECT_FALSE(runtimeStillLoaded());
}

// A design that does not describe its debug entries and converter inputs:
// the applet cannot serve its parameters, so the opening fails.
TEST_F(StdEntryFailure, DesignWithoutItsDescriptionFailsTheOpening)
{
    installation->useRuntime("accepting_init_no_design");
    Records records;
    int32_t error = 12345;
    EXPECT_EQ(stdEntry(nullptr, &error, 0), nullptr);
    const auto captured = records.take();
    EXPECT_EQ(error, ZU_ERR_INTERNAL_2);
    ASSERT_FALSE(captured.empty());
    EXPECT_NE(std::strstr(captured.back().text, "does not describe its debug entries"), nullptr) << captured.back().text;
    EXPECT_FALSE(runtimeStillLoaded());
}

}  // namespace
