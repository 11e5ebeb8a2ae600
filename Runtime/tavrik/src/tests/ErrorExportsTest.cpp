// The error exports of libtavrik5.so: texts of codes, the unknown-code text,
// and the thread's last error through both reading exports.
#include "TempDir.h"

#include <tavrik5.h>

#include <gtest/gtest.h>

#include <cstdio>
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
