/*
 * Checks how an installation folder is found from a module's path or from environment variables,
 * how libraries and their exports are loaded, and how Win32 error codes become errno values. The
 * folder rules are tables of parameterised cases, with std::nullopt where no folder is found. The
 * variables belong to the whole process, so the tests that set them also remove them.
 * getInstallDir keeps the first folder it finds, so its null answer can be tested only before any
 * successful call in the same process.
 */
#include "InstallDir.h"
#include "SharedLibrary.h"
#include "Win32Compat.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

using namespace quon::templates::platform;

// One module path and the folder expected from it; nullopt means that no folder in the path marks
// an installation.
struct ModulePathCase {
    const char* modulePath;
    std::optional<std::string> installDir;
};

class InstallDirFromModule : public ::testing::TestWithParam<ModulePathCase> {};

TEST_P(InstallDirFromModule, FindsTheParentOfTheNearestInstallFolder)
{
    EXPECT_EQ(installDirFromModulePath(GetParam().modulePath), GetParam().installDir);
}

// The search goes up from the module: in /opt/q/dll/TB12-QL-1A/libZarnex_A1.so the folder dll
// matches and its parent /opt/q is the answer. Names match without regard to case but only as a
// whole, so library is not lib. Doubled slashes inside the answer stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Layouts, InstallDirFromModule,
    ::testing::Values(ModulePathCase{"/opt/q/lib/libtavrik5.so", "/opt/q"},
                      ModulePathCase{"/opt/q/lib64/libtavrik5.so", "/opt/q"},
                      ModulePathCase{"/opt/q/dll/TB12-QL-1A/libZarnex_A1.so", "/opt/q"},
                      ModulePathCase{"/opt/q/Hardware Applets/sub/x.so", "/opt/q"},
                      ModulePathCase{"/opt/q/hardware applets/sub/x.so", "/opt/q"},
                      ModulePathCase{"/opt/q/LIB/x.so", "/opt/q"},
                      ModulePathCase{"/opt/q/bin/win32/x.so", "/opt/q"},
                      ModulePathCase{"/opt//q//lib//x.so", "/opt//q"},
                      ModulePathCase{"/lib/x.so", ""},
                      ModulePathCase{"/opt/q/library/x.so", std::nullopt},
                      ModulePathCase{"/home/u/build/tests/prog", std::nullopt},
                      ModulePathCase{"x.so", std::nullopt}));

// A null pointer stands for a variable that is not set.
struct EnvCase {
    const char* dir32;
    const char* dir;
    std::optional<std::string> expected;
};

class InstallDirFromEnvironment : public ::testing::TestWithParam<EnvCase> {};

TEST_P(InstallDirFromEnvironment, PrefersQuondir5_32AndDropsTrailingSlashes)
{
    const EnvCase& c = GetParam();
    // Each variable is either set or removed, so a value from the caller's environment cannot
    // decide a case.
    c.dir32 ? setenv("QUONDIR5_32", c.dir32, 1) : unsetenv("QUONDIR5_32");
    c.dir ? setenv("QUONDIR5", c.dir, 1) : unsetenv("QUONDIR5");
    EXPECT_EQ(installDirFromEnvironment(), c.expected);
    unsetenv("QUONDIR5_32");
    unsetenv("QUONDIR5");
}

// With both set, /a from QUONDIR5_32 wins over /b; /e/q// loses both trailing slashes.
INSTANTIATE_TEST_SUITE_P(Variables, InstallDirFromEnvironment,
                         ::testing::Values(EnvCase{nullptr, "/e/q", "/e/q"}, EnvCase{nullptr, "/e/q//", "/e/q"},
                                           EnvCase{"/a", "/b", "/a"}, EnvCase{"/a/", nullptr, "/a"},
                                           EnvCase{"", "/b", ""}, EnvCase{nullptr, nullptr, std::nullopt}));

TEST(InstallDir, NoSourceGivesNullUntilAVariableAppears)
{
    unsetenv("QUONDIR5_32");
    unsetenv("QUONDIR5");
    // A test program lives in no installation folder: only the environment can name one.
    EXPECT_EQ(getInstallDir(), nullptr);
    // Asked twice because a failure must not be cached: the variable set next has to be found.
    EXPECT_EQ(getInstallDir(), nullptr);
    setenv("QUONDIR5", "/srv/quon/", 1);
    ASSERT_NE(getInstallDir(), nullptr);
    EXPECT_STREQ(getInstallDir(), "/srv/quon");
    unsetenv("QUONDIR5");
    EXPECT_STREQ(getInstallDir(), "/srv/quon");  // cached once found
}

TEST(LoadRuntimeLibrary, MissingLibraryGivesNull)
{
    EXPECT_EQ(loadRuntimeLibrary("no_such_library", "/nonexistent"), nullptr);
    EXPECT_EQ(loadRuntimeLibrary(nullptr, "/nonexistent"), nullptr);
}

TEST(SharedLibrary, KeepsTheLoaderErrorAndFindsExports)
{
    // A failed load leaves a usable object that keeps the loader's error and answers null for a
    // symbol.
    SharedLibrary missing("/nonexistent/libx.so", true, true);
    EXPECT_FALSE(missing.loaded());
    EXPECT_NE(missing.lastError(), 0u);
    EXPECT_FALSE(missing.errorText().empty());
    EXPECT_EQ(missing.symbol("anything"), nullptr);

    SharedLibrary libc("libc.so.6", true, true);
    ASSERT_TRUE(libc.loaded());
    EXPECT_EQ(libc.lastError(), 0u);
    EXPECT_NE(libc.function<size_t (*)(const char*)>("strlen"), nullptr);
    // In glibc a null handle is RTLD_DEFAULT, with which dlsym would find strlen in the running
    // process. lookupExport must answer null instead.
    EXPECT_EQ(lookupExport<void (*)()>(nullptr, "strlen"), nullptr);
}

TEST(Win32Compat, ErrnoTable)
{
    // Pairs of a Win32 code and the errno number as Linux counts it. Several codes may share one
    // errno: 8 and 1455 both give 12.
    const std::pair<uint32_t, int> table[] = {{0, 0},     {1, 25},  {2, 2},     {126, 2},  {4, 24},   {5, 13},
                                              {6, 9},     {8, 12},  {1455, 12}, {1100, 19}, {112, 28}, {231, 16},
                                              {80, 17},   {160, 22}, {233, 32},  {120, 40},  {1460, 138}, {127, 3},
                                              {128, 10},  {995, 4},  {1117, 5},  {999, 14}};
    for (auto [win32, expected] : table)
        EXPECT_EQ(errnoFromWin32(win32), expected) << win32;
}
