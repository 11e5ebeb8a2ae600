// System information and the user data area through a grabber handle: a
// handle record made the way grabber opening makes it (the board's device,
// the applet's Info entry, the design, the applet's path).
#include "CapturedRecords.h"
#include "TavrikLibrary.h"
#include "TempDir.h"
#include "TestApplet.h"

#include <outside/logging_dispatcher.h>
#include <outside/modrun.h>
#include <outside/quon_hal.h>
#include <quon_sim_control.h>
#include <tavrik5_handle.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using quon::testing::TavrikLibrary;

namespace {

constexpr int InfoSlot = 46;

// A module of the installation, loaded the way the runtime loads it (one
// copy per process, so the test and the runtime share the board).
void* installedModule(const char* name)
{
    return dlopen((quon::testing::sdkDir() / "lib" / name).c_str(), RTLD_NOW | RTLD_LOCAL);
}

template <typename F>
F symbol(void* module, const char* name)
{
    return reinterpret_cast<F>(dlsym(module, name));
}

class SystemInfoWithHandle : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(quon::testing::boardLibrariesInstalled()) << "simulated board libraries not installed";
        hal = installedModule("libquon_hal.so");
        modrun = installedModule("libmodrun.so");
        applet = dlopen((fs::path(std::getenv("DISCOVERY_TEST_APPLETS")) / "libAreaApplet.so").c_str(), RTLD_NOW);
        ASSERT_TRUE(hal && modrun && applet);
        design = (quon::testing::sdkDir() / "Hardware Applets" / "TB12-QL-1A" / "Zarnex_A1.hap").string();
        handle.device = symbol<QHalDevice* (*)(int)>(hal, "QHalInitDevice")(0);
        ASSERT_NE(handle.device, nullptr);
        handle.hapHandle = symbol<HapDesign* (*)(const char*, int, int)>(modrun, "HapLoadHapFileWithType")(
            design.c_str(), 0, 0);
        ASSERT_NE(handle.hapHandle, nullptr);
        handle.entries[InfoSlot] = dlsym(applet, "Info");
        setAppletPath("/opt/quon/dll/TB12-QL-1A/libAreaApplet.so");
    }
    void TearDown() override
    {
        if (handle.hapHandle)
            symbol<int (*)(HapDesign*)>(modrun, "HapUnloadHapFile")(handle.hapHandle);
        if (handle.device)
            symbol<int (*)(QHalDevice*)>(hal, "QHalFreeDevice")(handle.device);
        std::free(handle.appletName);
    }
    void setAppletPath(const char* path)
    {
        std::free(handle.appletName);
        handle.appletName = strdup(path);
    }
    std::pair<int32_t, std::string> ask(Zu_Struct_s* h, int32_t selector, int32_t property = 0,
                                        const std::string& initial = "")
    {
        char buffer[512] = {};
        std::strncpy(buffer, initial.c_str(), sizeof buffer - 1);
        uint32_t length = sizeof buffer;
        const int32_t r = query(h, selector, property, -1, buffer, &length);
        return {r, buffer};
    }
    std::string boardName()
    {
        const char* name = symbol<const char* (*)(QHalDevice*, const char*)>(hal, "QHalGetBoardInfoString")(
            handle.device, "board/name");
        return name ? name : "";
    }
    std::string designInfo(const char* name)
    {
        const void* text = symbol<const void* (*)(HapDesign*, const char*)>(modrun, "HapGetUserInfoByName")(
            handle.hapHandle, name);
        return text ? static_cast<const char*>(text) : "";
    }

    TavrikLibrary lib;
    int32_t (*query)(Zu_Struct_s*, int32_t, int32_t, int32_t, char*, uint32_t*) =
        lib.fn<int32_t (*)(Zu_Struct_s*, int32_t, int32_t, int32_t, char*, uint32_t*)>("Zu_getSystemInformation");
    int32_t (*readUser)(Zu_Struct_s*, int32_t, uint32_t, uint32_t, void*) =
        lib.fn<int32_t (*)(Zu_Struct_s*, int32_t, uint32_t, uint32_t, void*)>("Zu_readUserDataArea");
    int32_t (*writeUser)(Zu_Struct_s*, int32_t, uint32_t, uint32_t, const void*) =
        lib.fn<int32_t (*)(Zu_Struct_s*, int32_t, uint32_t, uint32_t, const void*)>("Zu_writeUserDataArea");
    int32_t (*lastError)() = lib.fn<int32_t (*)()>("getLastErrorNumber");
    int32_t (*handleLastError)(Zu_Struct_s*) = lib.fn<int32_t (*)(Zu_Struct_s*)>("Zu_getLastErrorNumber");
    void* hal = nullptr;
    void* modrun = nullptr;
    void* applet = nullptr;
    std::string design;
    Zu_Struct_s handle{};
};

}  // namespace

TEST_F(SystemInfoWithHandle, SelectorsAnswerFromTheHandleAndItsBoard)
{
    const struct {
        int32_t selector;
        int32_t result;
        std::string value;
    } table[] = {
        {1, 0, "interface=cxp,type=line"},
        {101, 0, "0"},
        {1011, 0, "2915"},
        {1012, 0, "1a2b3c00"},  // serial numbers and locations in hexadecimal
        {1017, 0, "0"},
        {1013, 0, std::to_string(0x51000000)},
        {1020, 0, "0"},
        {1204, 0, "a-bitstream-0001"},
        {1200, 0, designInfo("__HAP_ID__")},
        {1201, 0, designInfo(":0HAP_MULTI_DATA_ID__")},
        {1300, 0, "/opt/quon/dll/TB12-QL-1A/libAreaApplet.so"},
        {1301, 0, "libAreaApplet.so"},
        {1302, 0, "1"},
    };
    for (const auto& c : table) {
        auto [r, value] = ask(&handle, c.selector);
        EXPECT_EQ(r, c.result) << c.selector;
        EXPECT_EQ(value, c.value) << c.selector;
    }
    EXPECT_FALSE(designInfo("__HAP_ID__").empty());
    auto [r, size] = ask(&handle, 2004);
    EXPECT_EQ(r, 0);
    EXPECT_GE(std::stoull(size), 128u);
    // Names and types do not depend on the handle.
    EXPECT_EQ(ask(&handle, 1301, 3).second, "INFO_APPLET_FILE_NAME");
    EXPECT_EQ(ask(&handle, 1302, 1).second, "1");
}

TEST_F(SystemInfoWithHandle, AppletPathRules)
{
    const struct {
        const char* path;
        int32_t selector, result;
        const char* value;
    } table[] = {
        {"/designs/Acq.HAP", 1302, 0, "0"},
        {"/designs/Acq.bin", 1302, 0, "-1"},
        {"/designs/noextension", 1302, -2001, ""},
        {"plainname.hap", 1301, -2001, ""},
        {"C:\\designs\\Acq.hap", 1301, 0, "Acq.hap"},
    };
    for (const auto& c : table) {
        setAppletPath(c.path);
        auto [r, value] = ask(&handle, c.selector);
        EXPECT_EQ(r, c.result) << c.path;
        EXPECT_EQ(value, c.value) << c.path;
    }
    handle.entries[InfoSlot] = nullptr;
    EXPECT_EQ(ask(&handle, 1).first, -2001) << "a handle without Info";
    EXPECT_EQ(ask(nullptr, 1).first, -2001) << "no handle";
}

TEST_F(SystemInfoWithHandle, IdsOfAnAppletFileNamedByTheCaller)
{
    const std::string library = (fs::path(std::getenv("DISCOVERY_TEST_APPLETS")) / "libAreaApplet.so").string();
    const struct {
        std::string path;
        int32_t selector, result;
        std::string value;
    } table[] = {
        {library, 1202, 0, "{a1a1a1a1-0000-4000-8000-00000000000a}"},
        {library, 1203, 0, "a-bitstream-0001"},
        {design, 1202, 0, designInfo("__HAP_ID__")},
        {design, 1203, 0, designInfo(":0HAP_MULTI_DATA_ID__")},
        {design + ".missing.hap", 1202, -2075, ""},
        {"no-extension", 1203, -2075, ""},
    };
    for (const auto& c : table) {
        auto [r, value] = ask(nullptr, c.selector, 0, c.path);
        EXPECT_EQ(r, c.result) << c.path;
        EXPECT_EQ(value, c.value) << c.path;
        EXPECT_EQ(ask(nullptr, c.selector, 3, c.path).first, 0) << "the name needs no file";
    }
}

// The path in the caller's buffer is read within the size the caller states
// (each buffer here is a heap block of exactly that size): a text that does
// not end there names no file, whatever is asked about it.
TEST_F(SystemInfoWithHandle, AnAppletFilePathIsReadWithinTheStatedSize)
{
    const std::string library = (fs::path(std::getenv("DISCOVERY_TEST_APPLETS")) / "libAreaApplet.so").string();
    struct Row {
        std::string what;
        std::string bytes;  // the whole buffer
        uint32_t size;      // the size stated
        int32_t property, result;
        std::string value;  // the text delivered (property 0)
    };
    std::vector<Row> rows = {
        {"the path and its end", library + '\0', static_cast<uint32_t>(library.size() + 1), 0, 0,
         "{a1a1a1a1-0000-4000-8000-00000000000a}"},
        {"a path that ends before the stated size", "x.so" + std::string(1, '\0') + "tail", 9, 0, 0, ""},
        {"size 0 of a one-byte buffer", "x", 0, 0, -2075, ""},
        {"size 0 of a one-byte buffer, name", "x", 0, 3, 0, ""},
    };
    for (int32_t property = 0; property <= 5; ++property)
        rows.push_back({"no end within the path's length", library, static_cast<uint32_t>(library.size()), property,
                        property == 0 ? -2075 : 0, ""});
    for (const auto& row : rows)
        for (int32_t selector : {1202, 1203}) {
            SCOPED_TRACE(row.what + " / " + std::to_string(selector) + " / " + std::to_string(row.property));
            auto block = std::make_unique<char[]>(row.bytes.size());
            std::memcpy(block.get(), row.bytes.data(), row.bytes.size());
            uint32_t length = row.size;
            EXPECT_EQ(query(nullptr, selector, row.property, -1, block.get(), &length), row.result);
            if (row.property == 0 && row.size > 0 && selector == 1202) {
                EXPECT_EQ(length, row.value.size() + 1);
                EXPECT_EQ(std::string(block.get(), length - 1), row.value);
            }
        }
    uint32_t length = 64;
    EXPECT_EQ(query(nullptr, 1202, 0, -1, nullptr, &length), -2075) << "no buffer names no file";
    EXPECT_EQ(length, 1u);
}

// Only the value of 1202 and 1203 needs the named file: asking for anything
// else answers from the table and loads nothing (a library's constructors
// would run). The copy is a library no one has loaded yet; it writes its name
// into the mark file whenever it is loaded.
TEST_F(SystemInfoWithHandle, OnlyTheValueLoadsTheNamedFile)
{
    quon::testing::TempDir dir;
    const fs::path copy = dir.path() / "libMarkedApplet.so";
    fs::copy_file(fs::path(std::getenv("DISCOVERY_TEST_APPLETS")) / "libAreaApplet.so", copy);
    const fs::path mark = dir.path() / "loads.log";
    ASSERT_EQ(::setenv("DISCOVERY_TEST_LOAD_LOG", mark.c_str(), 1), 0);
    for (int32_t selector : {1202, 1203})
        for (int32_t property : {1, 2, 3, 4, 5, 6, -1}) {
            EXPECT_EQ(ask(nullptr, selector, property, copy.string()).first, 0) << selector << "/" << property;
            EXPECT_FALSE(fs::exists(mark)) << selector << "/" << property;
        }
    // The value does load it: the mark works.
    EXPECT_EQ(ask(nullptr, 1202, 0, copy.string()), std::make_pair(0, std::string("{a1a1a1a1-0000-4000-8000-00000000000a}")));
    ::unsetenv("DISCOVERY_TEST_LOAD_LOG");
    EXPECT_TRUE(fs::exists(mark));
}

TEST_F(SystemInfoWithHandle, UserDataAreaOfTheHandlesBoard)
{
    const char text[] = "kept by handle";
    ASSERT_EQ(writeUser(&handle, -1, 100, sizeof text, text), 0);
    char back[sizeof text] = {};
    ASSERT_EQ(readUser(&handle, 0, 100, sizeof back, back), 0) << "the handle's own index";
    EXPECT_STREQ(back, text);
    ASSERT_EQ(readUser(nullptr, 0, 100, sizeof back, back), 0) << "the same board by index";
    EXPECT_STREQ(back, text);
    EXPECT_EQ(readUser(&handle, 1, 100, sizeof back, back), -21) << "another board, even one that exists";

    // The area's last bytes and one byte beyond them.
    const struct {
        uint32_t offset, size;
        bool ok;
    } ranges[] = {{4088, 8, true}, {4089, 8, false}, {0, 4096, true}, {0, 4097, false}, {4096, 1, false}};
    std::string bytes(4097, 'u');
    for (const auto& c : ranges) {
        const int32_t written = writeUser(&handle, -1, c.offset, c.size, bytes.data());
        EXPECT_EQ(written == 0, c.ok) << c.offset << "+" << c.size;
        const int32_t read = readUser(nullptr, 0, c.offset, c.size, bytes.data());
        EXPECT_EQ(read == 0, c.ok) << c.offset << "+" << c.size;
        EXPECT_EQ(lastError(), read);
    }
}

TEST_F(SystemInfoWithHandle, WithoutHandleABoardIndexOpensATemporaryBoard)
{
    const struct {
        int32_t selector, aux, result;
        std::string value;
    } table[] = {
        {1011, 0, 0, "2915"},
        {1010, 0, 0, boardName()},
        {1011, 9, -21, ""},
        {1011, -1, -21, ""},
        {101, 7, 0, "7"},
    };
    for (int round = 0; round < 2; ++round)  // the temporary board is closed again each time
        for (const auto& c : table) {
            char buffer[64] = {};
            uint32_t length = sizeof buffer;
            EXPECT_EQ(query(nullptr, c.selector, 0, c.aux, buffer, &length), c.result) << c.selector << "/" << c.aux;
            EXPECT_EQ(std::string(buffer), c.value) << c.selector << "/" << c.aux;
        }
}

// The applet's Info runs under the call guard: a fault inside it is reported
// and the process goes on, for the handle's applet and for a library the
// caller names.
TEST_F(SystemInfoWithHandle, FaultInsideInfoIsCaught)
{
    const fs::path library = quon::testing::sdkDir() / "dll" / "TB12-QL-1A" / "libTestApplet.so";
    void* faulty = dlopen(library.c_str(), RTLD_NOW);
    ASSERT_NE(faulty, nullptr) << dlerror();
    const auto setAction = symbol<TestApplet_SetActionFn>(faulty, "TestApplet_setAction");
    const auto reset = symbol<TestApplet_ResetFn>(faulty, "TestApplet_reset");
    ASSERT_TRUE(setAction && reset);
    reset();
    handle.entries[InfoSlot] = dlsym(faulty, "Info");
    const struct {
        Zu_Struct_s* handle;
        int32_t selector;
        std::string path;
        int32_t result;
    } table[] = {
        {&handle, 1, "", -99},
        {nullptr, 1202, library.string(), 0},  // a library without an answer has an empty id
        {nullptr, 1203, library.string(), 0},
    };
    for (int32_t action : {TEST_APPLET_NULL_POINTER, TEST_APPLET_THROW})
        for (const auto& c : table) {
            setAction(action, 0);
            auto [r, value] = ask(c.handle, c.selector, 0, c.path);
            EXPECT_EQ(r, c.result) << c.selector << "/" << action;
            EXPECT_EQ(value, "") << c.selector << "/" << action;
        }
    setAction(TEST_APPLET_RETURN, 0);
    EXPECT_EQ(ask(&handle, 1).first, 0) << "the same thread goes on";
    handle.entries[InfoSlot] = nullptr;
    dlclose(faulty);
}

// A query without handle reads the board as it is: it never loads a design
// into the FPGA, also on a board whose running design has no installed
// applet (board 2 here: its type has no applet search), and gives back every
// device it took.
TEST_F(SystemInfoWithHandle, QueriesWithoutHandleNeverLoadTheBoard)
{
    const struct {
        int32_t selector, aux, result;
        std::string value;
    } table[] = {
        {1011, 2, 0, "3650"},
        {1200, 2, 0, ""},  // no design attached: no id
        {1011, 0, 0, "2915"},
        {1011, 5, -21, ""},
    };
    for (const auto& c : table) {
        quonSimClearCallLog();
        char buffer[64] = {};
        uint32_t length = sizeof buffer;
        EXPECT_EQ(query(nullptr, c.selector, 0, c.aux, buffer, &length), c.result) << c.selector << "/" << c.aux;
        EXPECT_EQ(std::string(buffer), c.value) << c.selector << "/" << c.aux;
        EXPECT_EQ(quonSimCallCount("QHalConfigureFpga"), 0u) << c.selector << "/" << c.aux;
        if (c.result == 0) {  // a board that exists: every reference taken is given back
            EXPECT_EQ(quonSimCallCount("QHalPutDevice"), quonSimCallCount("QHalGetDevice")) << c.selector << "/" << c.aux;
        }
        EXPECT_EQ(quonSimCallCount("QHalFreeDevice"), quonSimCallCount("QHalInitDeviceEx")) << c.selector << "/" << c.aux;
    }
}

// Each failure of the user data functions: its code as the last error of the
// handle (or of the thread without one), one record with its text, and the
// board's configuration memory untouched unless the board itself refused.
TEST_F(SystemInfoWithHandle, UserDataFailuresAreRecordedWithTheirTexts)
{
    ASSERT_EQ(LoggingDispatcher_SetLevels("quon.tavrik.lib=5"), 0);
    char bytes[8] = {};
    constexpr int32_t boardRefuses = -7;
    const struct {
        const char* what;
        bool withHandle;
        int32_t board;
        uint32_t size;
        bool buffer;
        int32_t code;
        const char* message;  // after the function's prefix; null: the text of the board's code
        uint64_t configCalls;  // calls that reach the board's configuration memory
    } table[] = {
        {"another board than the handle's", true, 1, 8, true, -21, "Invalid board", 0},
        {"negative index", false, -1, 8, true, -21, "Invalid board", 0},
        {"no board at the index", false, 9, 8, true, -21, "Invalid board", 0},
        {"size 0", false, 0, 0, true, -300, "Invalid buffer", 0},
        {"null buffer with handle", true, -1, 8, false, -300, "Invalid buffer", 0},
        {"the board refuses", false, 0, 8, true, boardRefuses, nullptr, 1},
        {"the board refuses the handle's call", true, -1, 8, true, boardRefuses, nullptr, 1},
    };
    for (const bool write : {false, true}) {
        const char* entry = write ? "QHalWriteConfig" : "QHalReadConfig";
        const std::string prefix = write ? "Failed to write user data area: " : "Failed to read user data area: ";
        for (const auto& c : table) {
            SCOPED_TRACE(std::string(entry) + ": " + c.what);
            quonSimClearCallLog();
            if (c.code == boardRefuses) {
                ASSERT_EQ(quonSimInjectFailure(entry, boardRefuses, 1, -1), 0);
            }
            Zu_Struct_s* h = c.withHandle ? &handle : nullptr;
            void* buffer = c.buffer ? bytes : nullptr;
            LoggingDispatcherTest_StartCapture();
            const int32_t result = write ? writeUser(h, c.board, 0, c.size, buffer) : readUser(h, c.board, 0, c.size, buffer);
            LoggingDispatcherTest_StopCapture();
            quonSimClearFailures();
            EXPECT_EQ(result, c.code);
            EXPECT_EQ(h ? handleLastError(h) : lastError(), c.code);
            const std::vector<std::string> records = quon::testing::capturedLibraryFailures();
            ASSERT_EQ(records.size(), 1u);
            const std::string message = quon::testing::messageOf(records[0]);
            if (c.message) {
                EXPECT_EQ(message, prefix + c.message);
            } else {
                EXPECT_GT(message.size(), prefix.size()) << message;
            }
            EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
            EXPECT_NE(records[0].find(",error=" + std::to_string(c.code) + "|"), std::string::npos) << records[0];
            EXPECT_EQ(quonSimCallCount(entry), c.configCalls);
            // A board is opened by index only once the arguments passed, and closed again.
            EXPECT_EQ(quonSimCallCount("QHalPutDevice"), !c.withHandle && c.configCalls ? 1u : 0u);
        }
    }
    EXPECT_EQ(quonSimCallCount("QHalGetDevice"), 0u) << "the last call ran on the handle's device";
}
