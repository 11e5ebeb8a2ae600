// GoogleTest main of every test program. Each test program gets its own folder
// for named kernel objects (inherited by the processes it starts), whatever
// the caller's QUON_RUNTIME_DIR says, so parallel tests and other runs never
// share a lock, pipe or shared-memory block by accident. What the tests leave
// there (and the shared-memory blocks named after that folder) is removed when
// the program ends, so that /dev/shm does not fill up over many runs.
//
// Under CTest a test depends only on what its own settings give it: CTest has
// dropped the caller's QUON* variables before it started the test
// (cmake/QuonTestIsolation.cmake). Run by hand or not, a test program reads no
// settings file of the user's (~/.config/quon/rt.conf) and writes no cache
// there: it gets a home folder of its own.
//
// Run by hand (no QUON_TEST_RUNTIME_ROOT), the runtime folder lies in a fresh
// folder of this run below TMPDIR, removed at the end, so that the runs of
// other users never meet it.
#include "ChildProcess.h"
#include "RuntimeSweep.h"
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <unistd.h>

namespace {

// Set in a test program's environment once it has its own runtime folder:
// the processes it starts (death tests, children, programs under test) share
// that folder instead of making one each.
constexpr const char* folderMarker = quon::testing::programRuntimeDirVariable;

// The variables the test's own settings set, as CTest passes them.
std::set<std::string> testsOwnVariables()
{
    std::set<std::string> own;
    const char* kept = std::getenv("QUON_TEST_ENVIRONMENT");
    std::istringstream names(kept ? kept : "");
    for (std::string name; std::getline(names, name, ',');)
        own.insert(name);
    return own;
}

// The user's settings file and caches are found through these; each points
// into the program's own home (APPDATA, which comes first, is dropped),
// unless the test's own settings name it.
void useOwnHome(const std::filesystem::path& home)
{
    const std::set<std::string> own = testsOwnVariables();
    const std::pair<const char*, std::filesystem::path> folders[] = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home / ".config"},
        {"XDG_CACHE_HOME", home / ".cache"},
        {"XDG_DATA_HOME", home / ".local/share"},
        {"XDG_STATE_HOME", home / ".local/state"},
    };
    for (const auto& [name, folder] : folders)
        if (!own.count(name))
            setenv(name, folder.c_str(), 1);
    if (!own.count("APPDATA"))
        unsetenv("APPDATA");
}

// The folder of named objects of this program's processes, below root
// (CTest's) or, run by hand, below the fresh folder of this run.
std::filesystem::path makeOwnRuntimeDir(const char* program, const std::filesystem::path& base)
{
    auto dir = base / (std::filesystem::path(program).filename().string() + "-" + std::to_string(getpid()));
    // The sweep at the end of a concurrent run of the suite removes the root
    // once it is empty, maybe between the making of the root and of the
    // folder: make both again. Once the folder is there, the sweep leaves it.
    std::error_code error;
    for (int attempt = 0; attempt < 20 && !std::filesystem::is_directory(dir, error); ++attempt)
        std::filesystem::create_directories(dir, error);
    std::filesystem::create_directories(dir);  // throws what the last try met
    // The folder of named objects is the user's alone.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    setenv("QUON_RUNTIME_DIR", dir.c_str(), 1);
    setenv(folderMarker, dir.c_str(), 1);
    return dir;
}

// What a program that runs its tests makes for itself and removes at the end.
struct OwnFolders {
    std::optional<quon::testing::TempDir> run;  // run by hand: this run's runtime root
    std::filesystem::path runtime;
    std::optional<quon::testing::TempDir> home;

    explicit OwnFolders(const char* program)
    {
        const char* root = std::getenv("QUON_TEST_RUNTIME_ROOT");
        if (!root || !*root)
            run.emplace();
        runtime = makeOwnRuntimeDir(program, run ? run->path() : std::filesystem::path(root));
        home.emplace();
        useOwnHome(home->path());
    }
    ~OwnFolders() { quon::testing::removeRuntimeTree(runtime); }
};

}  // namespace

int main(int argc, char** argv)
{
    int code = 0;
    if (quon::testing::runChildIfRequested(argc, argv, code))
        return code;
    std::optional<OwnFolders> own;
    if (!std::getenv(folderMarker))
        own.emplace(argv[0]);
    ::testing::InitGoogleTest(&argc, argv);
    code = RUN_ALL_TESTS();
    // A program all of whose tests skipped (for want of a program of the
    // machine) says so, and CTest counts it as skipped, not passed.
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (code == 0 && unit.skipped_test_count() > 0 && unit.successful_test_count() == 0)
        code = quon::testing::skippedExitCode;
    own.reset();
    return code;
}
