// GoogleTest main of every test program. Each test program gets its own folder
// for named kernel objects (inherited by the processes it starts), whatever
// the caller's QUON_RUNTIME_DIR says, so parallel tests and other runs never
// share a lock, pipe or shared-memory block by accident. What the tests leave
// there (and the shared-memory blocks named after that folder) is removed when
// the program ends, so that /dev/shm does not fill up over many runs.
//
// Under CTest a test depends only on what its own settings give it: the
// caller's other QUON_* variables (logging, the simulated boards' file, the
// settings that tweak the libraries) are dropped.
#include "ChildProcess.h"
#include "RuntimeSweep.h"
#include "TempDir.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Set in a test program's environment once it has its own runtime folder:
// the processes it starts (death tests, children, programs under test) share
// that folder instead of making one each.
constexpr const char* folderMarker = quon::testing::programRuntimeDirVariable;

// CTest passes the names of the variables the test's own settings set.
void dropCallersSettings()
{
    const char* kept = std::getenv("QUON_TEST_ENVIRONMENT");
    if (!kept)
        return;
    std::set<std::string> keep{"QUON_TEST_ENVIRONMENT", "QUON_TEST_RUNTIME_ROOT"};
    std::istringstream names(kept);
    for (std::string name; std::getline(names, name, ',');)
        keep.insert(name);
    std::vector<std::string> drop;
    for (char** entry = environ; *entry; ++entry) {
        const std::string name(*entry, std::strcspn(*entry, "="));
        if ((name.rfind("QUON", 0) == 0 || name == "XDG_RUNTIME_DIR") && !keep.count(name))
            drop.push_back(name);
    }
    for (const std::string& name : drop)
        unsetenv(name.c_str());
}

std::filesystem::path makeOwnRuntimeDir(const char* program)
{
    const char* root = std::getenv("QUON_TEST_RUNTIME_ROOT");
    const std::filesystem::path base =
        root && *root ? root : std::filesystem::temp_directory_path() / "quon-test-runtime";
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

}  // namespace

int main(int argc, char** argv)
{
    int code = 0;
    if (quon::testing::runChildIfRequested(argc, argv, code))
        return code;
    std::filesystem::path ownDir;
    if (!std::getenv(folderMarker)) {
        dropCallersSettings();
        ownDir = makeOwnRuntimeDir(argv[0]);
    }
    ::testing::InitGoogleTest(&argc, argv);
    code = RUN_ALL_TESTS();
    // A program all of whose tests skipped (for want of a program of the
    // machine) says so, and CTest counts it as skipped, not passed.
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (code == 0 && unit.skipped_test_count() > 0 && unit.successful_test_count() == 0)
        code = quon::testing::skippedExitCode;
    if (!ownDir.empty())
        quon::testing::removeRuntimeTree(ownDir);
    return code;
}
