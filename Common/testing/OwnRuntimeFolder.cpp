/*
 * Makes a test's private runtime folder and lists the /dev/shm files whose names start with the
 * prefix derived from its path.
 */
#include "OwnRuntimeFolder.h"

#include "RuntimeDir.h"

namespace fs = std::filesystem;

namespace quon::testing {

fs::path ownRuntimeFolder(const TempDir& dir)
{
    const fs::path runtime = dir.path() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    return runtime;
}

std::vector<std::string> sharedFilesOf(const fs::path& runtime)
{
    std::vector<std::string> left;
    // The prefix loses its first character to be comparable with bare file names.
    const std::string prefix = templates::platform::sharedMemoryPrefix(runtime.string()).substr(1);
    for (const auto& entry : fs::directory_iterator("/dev/shm"))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            left.push_back(entry.path().string());
    return left;
}

}  // namespace quon::testing
