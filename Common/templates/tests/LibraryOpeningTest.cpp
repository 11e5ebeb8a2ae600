// No library is loaded once the end of the library copy has begun: a library
// loaded while the loader finalises the process's libraries would run the
// constructors of those already finalised again. Every dlopen of the
// libraries goes through the one refusal, and a scan keeps it so.
#include "ChildProcess.h"
#include "LibraryEnd.h"
#include "LibrarySources.h"
#include "SharedLibrary.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <dlfcn.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quon::templates::platform;

namespace {

// What the end of the library copy (run in a fork child) does to each way of
// loading: 0 when every one is refused as it must be.
int loadAfterTheEnd()
{
    const char* libc = "libc.so.6";
    void* before = openLibraryUnlessEnded(libc, RTLD_NOW | RTLD_NOLOAD);
    if (!before || libraryEndHasBegun())
        return 10;
    ::dlclose(before);
    giveBackAtLibraryEnd();
    if (!libraryEndHasBegun())
        return 11;
    errno = 0;
    if (openLibraryUnlessEnded(libc, RTLD_NOW | RTLD_NOLOAD) || errno != ECANCELED)
        return 12;
    SharedLibrary library(libc, true, true);
    if (library.loaded() || library.lastError() != ECANCELED ||
        library.errorText() != "libc.so.6 is not loaded: the library is ending")
        return 13;
    if (loadRuntimeLibrary("quon_hal", "/"))
        return 14;
    return 0;
}

TEST(LibraryOpening, RefusedOnceTheLibraryEndHasBegun)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(loadAfterTheEnd());
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 loaded before, 11 no end, 12 dlopen, 13 SharedLibrary, 14 runtime library";
}

// dlopen itself is called in LibraryEnd.cpp only.
TEST(LibraryOpening, EveryLibraryLoadsThroughTheRefusal)
{
    const std::vector<fs::path> files = quon::testing::librarySources(QUON_SOURCE_DIR, "LibraryEnd.cpp");
    ASSERT_GT(files.size(), 100u) << QUON_SOURCE_DIR;
    const std::regex call(R"((^|[^\w])dlm?open\s*\()");
    std::string found;
    for (const auto& file : files) {
        std::istringstream lines(quon::testing::contentsOf(file));
        std::string line;
        for (int number = 1; std::getline(lines, line); ++number) {
            const std::string code = line.substr(0, line.find("//"));
            if (std::regex_search(code, call))
                found += file.string() + ":" + std::to_string(number) + ": " + line + "\n";
        }
    }
    EXPECT_EQ(found, "") << "load through openLibraryUnlessEnded (LibraryEnd.h)";
}

}  // namespace
