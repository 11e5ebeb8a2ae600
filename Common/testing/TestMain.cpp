// GoogleTest main of every test program. Each test process gets its own folder
// for named kernel objects (inherited by its children), so parallel tests and
// other builds never share a lock, pipe or shared-memory block by accident.
#include "ChildProcess.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    int code = 0;
    if (quon::testing::runChildIfRequested(argc, argv, code))
        return code;
    if (!std::getenv("QUON_RUNTIME_DIR")) {
        const char* root = std::getenv("QUON_TEST_RUNTIME_ROOT");
        std::filesystem::path base = root ? root : std::filesystem::temp_directory_path() / "quon-test-runtime";
        auto dir = base / (std::filesystem::path(argv[0]).filename().string() + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        setenv("QUON_RUNTIME_DIR", dir.c_str(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
