// A design that lacks one of the paths the applet resolves: the applet still
// opens, with one record naming the path, and the parameter behind it fails
// with the runtime's code and the accessor's record. Runs against an
// installation of its own (copies of the runtime and the stand-ins) whose
// "Hardware Applets" folder holds the test copy of the design, opened through
// __QUON_FORCE_EXTERNAL_HAP.
#include "AppletTestSupport.h"

#include <logging_dispatcher_test.h>
#include <outside/logging_dispatcher.h>
#include <tavrik5_params.h>

#include <json/json.h>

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

constexpr const char* removedPath = "Device1_Process0_BoardStatus_FpgaTemperature";

// The installed design without the parameter FpgaTemperature of BoardStatus.
std::string designWithoutPath()
{
    std::ifstream in(installedDesign());
    Json::Value design;
    Json::CharReaderBuilder reader;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(reader, in, &design, &errors)) << errors;
    for (Json::Value& process : design["processes"])
        for (Json::Value& module : process["modules"])
            if (process["name"].asString() == "Process0" && module["name"].asString() == "BoardStatus") {
                Json::Value kept(Json::arrayValue);
                for (const Json::Value& parameter : module["parameters"])
                    if (parameter["name"].asString() != "FpgaTemperature")
                        kept.append(parameter);
                EXPECT_EQ(kept.size() + 1, module["parameters"].size());
                module["parameters"] = kept;
            }
    Json::StreamWriterBuilder writer;
    return Json::writeString(writer, design);
}

struct Runtime {
    explicit Runtime(const fs::path& lib) : module(::dlopen((lib / "libtavrik5.so").c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (!module)
            throw std::runtime_error(::dlerror());
    }
    template <typename F>
    F fn(const char* name) const
    {
        return reinterpret_cast<F>(::dlsym(module, name));
    }
    void* module;
};

TEST(DesignPaths, MissingPathIsRecordedAndFailsWhereItIsUsed)
{
    quon::testing::TempDir root;
    const fs::path sdk = quon::testing::sdkDir();
    fs::create_directories(root.path() / "lib");
    // Copies: the runtime and the stand-ins find the design in the folder they lie in.
    for (const char* lib : {"libtavrik5.so", "libmodrun.so", "liboms.so", "libquon_hal.so", "libquon_hw.so"})
        fs::copy_file(sdk / "lib" / lib, root.path() / "lib" / lib);
    // Links: the same logging dispatcher as this program's, whose records it captures.
    for (const char* lib : {"libcommon-logging-dispatcher.so", "libcommon-logging-quon.so"})
        fs::create_symlink(sdk / "lib" / lib, root.path() / "lib" / lib);
    fs::create_directories(root.path() / "dll" / "TB12-QL-1A");
    fs::copy_file(installedApplet(), root.path() / "dll" / "TB12-QL-1A" / "libZarnex_A1.so");
    root.write("Hardware Applets/TB12-QL-1A/Zarnex_A1.hap", designWithoutPath());

    Runtime runtime(root.path() / "lib");
    const auto initLibraries = runtime.fn<int32_t (*)(const char*)>("Zu_InitLibraries");
    const auto initEx = runtime.fn<Zu_Struct_s* (*)(const char*, int32_t, uint32_t)>("Zu_InitEx");
    const auto lastError = runtime.fn<int32_t (*)(Zu_Struct_s*)>("Zu_getLastErrorNumber");
    const auto getParameter =
        runtime.fn<int32_t (*)(Zu_Struct_s*, int32_t, void*, uint32_t, int32_t)>("Zu_getParameterWithType");
    const auto freeGrabber = runtime.fn<int32_t (*)(Zu_Struct_s*)>("Zu_FreeGrabber");
    const auto freeLibraries = runtime.fn<void (*)()>("Zu_FreeLibraries");
    ASSERT_EQ(initLibraries(nullptr), 0);

    LoggingDispatcher_SetLevels("quon.wrapper.*=4");
    LoggingDispatcherTest_StartCapture();
    ::setenv("__QUON_FORCE_EXTERNAL_HAP", "1", 1);
    Zu_Struct_s* fg = initEx("Zarnex_A1", 0, 0);
    ::unsetenv("__QUON_FORCE_EXTERNAL_HAP");
    ASSERT_NE(fg, nullptr) << lastError(nullptr);

    double temperature = 0.0;
    const int32_t result = getParameter(fg, 200341, &temperature, 0, ZU_PARAM_TYPE_DOUBLE);
    LoggingDispatcherTest_StopCapture();
    LoggingDispatcherTest_ClearLevels();
    EXPECT_LT(result, 0);
    EXPECT_EQ(lastError(fg), result);

    std::vector<std::string> unresolved;
    std::vector<std::string> failedReads;
    LoggingCapturedRecord r{};
    for (int32_t i = 0; i < LoggingDispatcherTest_CapturedCount(); ++i) {
        if (LoggingDispatcherTest_GetCaptured(i, &r) != 0 || std::strcmp(r.loggerName, "quon.wrapper.Zarnex_A1") != 0)
            continue;
        if (std::strstr(r.text, "cannot retrieve OM id") && r.level == 4)
            unresolved.push_back(r.text);
        if (std::strstr(r.text, "Getting OM parameter") && r.level == 4)
            failedReads.push_back(r.text);
    }
    ASSERT_EQ(unresolved.size(), 1u);
    EXPECT_NE(unresolved[0].find(std::string("|cannot retrieve OM id for OM parameter: '") + removedPath + "'"),
              std::string::npos)
        << unresolved[0];
    ASSERT_EQ(failedReads.size(), 1u);
    EXPECT_NE(failedReads[0].find(std::string("|Getting OM parameter '") + removedPath + "' (ID: "), std::string::npos)
        << failedReads[0];
    EXPECT_NE(failedReads[0].find(") failed: result = " + std::to_string(result)), std::string::npos)
        << failedReads[0];

    EXPECT_EQ(freeGrabber(fg), 0);
    freeLibraries();
}

}  // namespace
