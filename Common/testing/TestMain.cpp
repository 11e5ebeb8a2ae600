// GoogleTest main of every test program. Each test process gets its own folder
// for named kernel objects (inherited by its children), so parallel tests and
// other builds never share a lock, pipe or shared-memory block by accident.
// What the tests leave there (and the shared-memory blocks named after that
// folder) is removed when the process ends, so that /dev/shm does not fill up
// over many runs.
#include "ChildProcess.h"
#include "RuntimeDir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

void removeRuntimeObjects(const std::filesystem::path& dir)
{
    namespace fs = std::filesystem;
    // Every block of this folder is named "/<prefix><name>".
    std::string prefix = quon::templates::platform::sharedMemoryName("x");
    prefix = prefix.substr(1, prefix.size() - 2);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/dev/shm", error)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            fs::remove(entry.path(), error);
    }
    fs::remove_all(dir, error);
}

}  // namespace

int main(int argc, char** argv)
{
    int code = 0;
    if (quon::testing::runChildIfRequested(argc, argv, code))
        return code;
    std::filesystem::path ownDir;
    if (!std::getenv("QUON_RUNTIME_DIR")) {
        const char* root = std::getenv("QUON_TEST_RUNTIME_ROOT");
        std::filesystem::path base = root ? root : std::filesystem::temp_directory_path() / "quon-test-runtime";
        auto dir = base / (std::filesystem::path(argv[0]).filename().string() + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        // The folder of named objects is the user's alone, or it is refused.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        setenv("QUON_RUNTIME_DIR", dir.c_str(), 1);
        ownDir = dir;
    }
    ::testing::InitGoogleTest(&argc, argv);
    code = RUN_ALL_TESTS();
    // A program all of whose tests skipped (for want of a program of the
    // machine) says so, and CTest counts it as skipped, not passed.
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (code == 0 && unit.skipped_test_count() > 0 && unit.successful_test_count() == 0)
        code = quon::testing::skippedExitCode;
    if (!ownDir.empty())
        removeRuntimeObjects(ownDir);
    return code;
}
