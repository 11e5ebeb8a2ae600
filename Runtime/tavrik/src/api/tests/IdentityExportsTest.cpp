/*
 * Calls the identity and user data exports of libtavrik5.so through pointers looked up by name,
 * and checks both their answers and the error number they leave behind. Each Api loads the library
 * from a path and resolves its entries as it is built. Tests that need the simulated board first
 * assert that its libraries are installed. The case without them runs in a child process, on a
 * copy of the library in a temporary folder.
 */
#include "ChildProcess.h"
#include "TavrikLibrary.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

using quon::testing::TavrikLibrary;
namespace fs = std::filesystem;

namespace {
// lib must stay the first member: members are initialized in the order they are declared, and
// every pointer below is looked up through it. The pointer types are written by hand, so the
// compiler cannot check them against the library's real signatures.
struct Api {
    TavrikLibrary lib;
    int32_t (*boardType)(int32_t) = lib.fn<int32_t (*)(int32_t)>("Zu_getBoardType");
    const char* (*boardName)(int32_t, int32_t) = lib.fn<const char* (*)(int32_t, int32_t)>("Zu_getBoardNameByType");
    const char* (*version)() = lib.fn<const char* (*)()>("Zu_getSWVersion");
    int32_t (*appletId)(void*, int32_t) = lib.fn<int32_t (*)(void*, int32_t)>("Zu_getAppletId");
    const char* (*appletVersion)(void*, int32_t) = lib.fn<const char* (*)(void*, int32_t)>("Zu_getAppletVersion");
    uint32_t (*serial)(void*) = lib.fn<uint32_t (*)(void*)>("Zu_getSerialNumber");
    int32_t (*lastError)() = lib.fn<int32_t (*)()>("getLastErrorNumber");
    int32_t (*readUser)(void*, int32_t, uint32_t, uint32_t, void*) =
        lib.fn<int32_t (*)(void*, int32_t, uint32_t, uint32_t, void*)>("Zu_readUserDataArea");
    int32_t (*writeUser)(void*, int32_t, uint32_t, uint32_t, const void*) =
        lib.fn<int32_t (*)(void*, int32_t, uint32_t, uint32_t, const void*)>("Zu_writeUserDataArea");
    explicit Api(const fs::path& path = quon::testing::sdkDir() / "lib" / "libtavrik5.so") : lib(path) {}
};
}  // namespace

TEST(IdentityExports, VersionAndNullHandles)
{
    Api api;
    const char* v = api.version();
    EXPECT_STREQ(v, "5.8.2.81495-RT_OM_Halvard");
    // Compares addresses, not text: a second call must hand out the same string.
    EXPECT_EQ(api.version(), v);
    EXPECT_EQ(api.appletId(nullptr, 0), -2001);
    EXPECT_EQ(api.lastError(), -2001);
    EXPECT_STREQ(api.appletVersion(nullptr, 0), "");
    // The answer is unsigned, so the code -2001 arrives as 4294965295.
    EXPECT_EQ(api.serial(nullptr), static_cast<uint32_t>(-2001));
}

TEST(IdentityExports, BoardTypesAndNamesOnTheSimulatedBoard)
{
    ASSERT_TRUE(quon::testing::boardLibrariesInstalled()) << "simulated board libraries not installed";
    Api api;
    EXPECT_EQ(api.boardType(0), 2915);
    EXPECT_EQ(api.lastError(), 0);
    EXPECT_EQ(api.boardType(57), -21);
    EXPECT_EQ(api.boardType(-1), -21);
    EXPECT_STREQ(api.boardName(2915, 1), "TB12-QL-1A");
    // With 1 the short name is asked for; 0 must give a name for this type too.
    EXPECT_NE(api.boardName(2915, 0), nullptr);
    EXPECT_EQ(api.boardName(0, 0), nullptr);
    EXPECT_EQ(api.lastError(), -2070);
    EXPECT_EQ(api.boardName(2882, 1), nullptr) << "2882 has no short name";
}

TEST(UserDataExports, WriteAndReadBackByBoardIndex)
{
    ASSERT_TRUE(quon::testing::boardLibrariesInstalled()) << "simulated board libraries not installed";
    Api api;
    const char text[] = "calibration 42";
    // The size counts the terminating zero: 15 bytes at offset 16, so the text read back is a
    // complete string.
    ASSERT_EQ(api.writeUser(nullptr, 0, 16, sizeof text, text), 0);
    char back[sizeof text] = {};
    ASSERT_EQ(api.readUser(nullptr, 0, 16, sizeof back, back), 0);
    EXPECT_STREQ(back, text);
    EXPECT_EQ(api.lastError(), 0);
}

TEST(UserDataExports, ArgumentChecksComeFirst)
{
    ASSERT_TRUE(quon::testing::boardLibrariesInstalled()) << "simulated board libraries not installed";
    Api api;
    char buf[8] = {};
    // The last row breaks every rule at once and still expects -21: the board index is judged
    // before size and buffer, which answer -300.
    const struct {
        int32_t board;
        uint32_t size;
        void* buffer;
        int32_t expected;
    } table[] = {{-1, 8, buf, -21}, {57, 8, buf, -21}, {0, 0, buf, -300}, {0, 8, nullptr, -300}, {-5, 0, nullptr, -21}};
    for (const auto& c : table) {
        EXPECT_EQ(api.readUser(nullptr, c.board, 0, c.size, c.buffer), c.expected) << c.board << " " << c.size;
        EXPECT_EQ(api.lastError(), c.expected);
        EXPECT_EQ(api.writeUser(nullptr, c.board, 0, c.size, c.buffer), c.expected);
    }
}

TEST(UserDataExports, RangesBeyondTheAreaAreRefusedByTheBoard)
{
    ASSERT_TRUE(quon::testing::boardLibrariesInstalled()) << "simulated board libraries not installed";
    Api api;
    std::vector<char> big(1 << 20);
    EXPECT_LT(api.readUser(nullptr, 0, 0, static_cast<uint32_t>(big.size()), big.data()), 0);
    char b[4];
    // In 32 bits 0xFFFFFFF0 + 32 wraps to 16, which would pass for a small offset inside the area.
    EXPECT_LT(api.readUser(nullptr, 0, 0xFFFFFFF0u, 32, b), 0) << "offset + size must not wrap";
}

// args: folder. A runtime without the board libraries.
QUON_TEST_CHILD(identityWithoutBoardLibraries)
{
    fs::path lib = fs::path(args[0]) / "lib";
    fs::create_directories(lib);
    fs::copy_file(quon::testing::sdkDir() / "lib" / "libtavrik5.so", lib / "libtavrik5.so");
    // Unset before the Api loads the copy, and in the child only, so the other tests keep their
    // environment.
    unsetenv("QUONDIR5");
    unsetenv("QUONDIR5_32");
    Api api(lib / "libtavrik5.so");
    if (api.boardType(0) != -1)
        return 10;
    const char* name = api.boardName(2915, 1);
    // Passes only for an empty string; here a null pointer is a failure, unlike for an unknown
    // type with the board libraries present.
    if (!name || *name)
        return 11;
    char buf[4];
    if (api.readUser(nullptr, 0, 0, 4, buf) != -5)
        return 12;
    return 0;
}

TEST(IdentityExports, WithoutBoardLibraries)
{
    // The folder has to outlive the child, which loads its copy from there; waiting before dir
    // goes out of scope ensures that. An exit status of 10, 11 or 12 tells which check failed.
    quon::testing::TempDir dir;
    EXPECT_EQ(quon::testing::waitChild(quon::testing::spawnChild("identityWithoutBoardLibraries", {dir.str()})), 0);
}
