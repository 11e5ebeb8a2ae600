// The error exports of libtavrik5.so: texts of codes, the unknown-code text,
// and the thread's last error through both reading exports.
#include "TempDir.h"
#include "TestApplet.h"
#include "core/EntryTable.h"

#include <tavrik5.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <thread>
#include <string>

namespace {

struct TextCase {
    int32_t code;
    const char* text;
};

const TextCase textCases[] = {
    {1, "Init ok"},
    {0, "No error"},
    {-1, "Error"},
    {-99, "A function in the applet caused an exception"},  // no fault caught on this thread
    {-2001, "Frame grabber handle is not initialized"},
    {-2030, "Internal error"},
    {-2031, "Internal error"},
    {-2077, "Invalid size of file"},
    {-2078, "Invalid type"},
    {-2079, "New value too high for parameterized frames per second, signal width or downscale"},
    {-2161, "The requested  events cannot be combined to one handler"},
    {-123, "Unable to load module library"},
    {-124, "Unable to load module library"},
    {-400, "Range error"},
    {-7073, "Range error"},
    {-3000, "Board initialization failed"},
    {-7021, "HAP file is corrupted"},
    {-3, "Unknown error"},
    {2, "Unknown error"},
    {-2147483647 - 1, "Unknown error"},
};

class ErrorTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorTextTest, ExportsGiveTheTableText)
{
    const TextCase& c = GetParam();
    EXPECT_STREQ(getErrorDescription(c.code), c.text);
    // The handle is not used, a null one included.
    EXPECT_STREQ(Zu_getErrorDescription(nullptr, c.code), c.text);
    Zu_Struct_s record{};
    EXPECT_STREQ(Zu_getErrorDescription(&record, c.code), c.text);
}

INSTANTIATE_TEST_SUITE_P(Codes, ErrorTextTest, ::testing::ValuesIn(textCases),
                         [](const auto& info) {
                             int32_t code = info.param.code;
                             return (code < 0 ? "minus" + std::to_string(-(int64_t)code) : std::to_string(code));
                         });

TEST(ErrorExports, NullHandleReadsTheThreadSlot)
{
    EXPECT_EQ(Zu_getLastErrorNumber(nullptr), getLastErrorNumber());
    Zu_Struct_s withoutGrabber{};
    EXPECT_EQ(Zu_getLastErrorNumber(&withoutGrabber), getLastErrorNumber());
    EXPECT_STREQ(Zu_getLastErrorDescription(nullptr), getErrorDescription(getLastErrorNumber()));
}

}  // namespace

namespace {

// The library shows only its C interface: every defined dynamic symbol is an
// exported function of the runtime, never a C++ name of its machinery.
TEST(ExportedSymbols, OnlyTheRuntimeInterface)
{
    std::string library = (quon::testing::sdkDir() / "lib" / "libtavrik5.so").string();
    std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[1024];
    int names = 0;
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        std::string name = text.substr(text.find_last_of(' ') + 1);
        name.erase(name.find_last_not_of("\r\n") + 1);
        name = name.substr(0, name.find('@'));  // version suffix
        if (name == "TAVRIK5")  // the version node
            continue;
        ++names;
        bool runtimeName = name.rfind("Zu_", 0) == 0 || name.rfind("Shad_", 0) == 0 ||
                           name == "getErrorDescription" || name == "getLastErrorNumber";
        EXPECT_TRUE(runtimeName) << name;
    }
    pclose(pipe);
    EXPECT_GE(names, 5);
}

}  // namespace

namespace {

// Through the library itself: an applet entry that faults inside an export
// makes the export return -99, and the handle's error text on this thread
// names the fault, the applet's file and the entry; other threads see the
// plain text.
TEST(ErrorExports, FaultInsideAnExportIsDescribedOnItsThread)
{
    std::string path = (std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                        "libtavrik_test_applet.so").string();
    void* applet = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(applet, nullptr) << dlerror();
    auto setAction = reinterpret_cast<TestApplet_SetActionFn>(dlsym(applet, "TestApplet_setAction"));
    Zu_Struct_s record{};  // no grabber behind it: the thread's slot
    quon::runtime::setEntry(&record, quon::runtime::EntrySlot::Zu_getAppletId, dlsym(applet, "Zu_getAppletId"));

    // On a thread of its own, so that this thread never caught a fault.
    std::thread faulting([&] {
        setAction(TEST_APPLET_NULL_POINTER, 0);
        EXPECT_EQ(Zu_getAppletId(&record, 0), ZU_ERR_APPLET_EXCEPTION);
        EXPECT_EQ(Zu_getLastErrorNumber(&record), ZU_ERR_APPLET_EXCEPTION);
        EXPECT_EQ(getLastErrorNumber(), ZU_ERR_APPLET_EXCEPTION);
        EXPECT_STREQ(Zu_getLastErrorDescription(&record),
                     "Access Violation exception in libtavrik_test_applet.so, function DLL_Zu_getAppletId");
        setAction(TEST_APPLET_RETURN, 17);
        EXPECT_EQ(Zu_getAppletId(&record, 0), 17);
        setAction(TEST_APPLET_RETURN, 0);
    });
    faulting.join();
    EXPECT_STREQ(getErrorDescription(ZU_ERR_APPLET_EXCEPTION), "A function in the applet caused an exception");
    dlclose(applet);
}

}  // namespace
