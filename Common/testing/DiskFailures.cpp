/*
 * Sets up disk failures for tests of file writers and inspects what a failed save left behind. A
 * test calls prepareFailure on its destination, for the size case holds a FileSizeLimit around the
 * save in a child process, and then checks the folder with leftovers and the contents with textOf.
 * The limit and the signal action belong to the whole process, which is why runChild gives such a
 * save a process of its own.
 */
#include "DiskFailures.h"

#include <csignal>
#include <fstream>
#include <iterator>
#include <system_error>

namespace quon::testing {

const char* describe(DiskFailure failure)
{
    switch (failure) {
    case DiskFailure::NoSpace: return "no space (a link to /dev/full)";
    case DiskFailure::SizeLimit: return "a file-size limit";
    case DiskFailure::FolderGone: return "a folder that disappeared";
    }
    return "?";
}

void prepareFailure(DiskFailure failure, const std::filesystem::path& file)
{
    std::error_code ec;
    switch (failure) {
    case DiskFailure::NoSpace: std::filesystem::create_symlink("/dev/full", file); break;
    case DiskFailure::SizeLimit: std::ofstream(file, std::ios::binary) << oldFileContents; break;
    // Removes the whole parent folder with everything in it, so the file must lie in a folder made
    // for this test alone.
    case DiskFailure::FolderGone: std::filesystem::remove_all(file.parent_path(), ec); break;
    }
}

FileSizeLimit::FileSizeLimit(rlim_t bytes, OverLimitSignal signal)
{
    struct ::sigaction action {};
    // Default is set explicitly because an ignored signal stays ignored across exec, so the child
    // may have inherited that.
    action.sa_handler = signal == OverLimitSignal::Ignored ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGXFSZ, &action, &previousAction_);
    getrlimit(RLIMIT_FSIZE, &before_);
    rlimit limit = before_;
    limit.rlim_cur = bytes;  // the hard limit stays, so that the soft one can be lifted again
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    // The limit is lifted before the old signal action returns, so that no write meets the limit
    // under the wrong action.
    setrlimit(RLIMIT_FSIZE, &before_);
    ::sigaction(SIGXFSZ, &previousAction_, nullptr);
}

std::vector<std::string> leftovers(const std::filesystem::path& folder, const std::vector<std::string>& keep)
{
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that is gone gives an empty list and no exception. Subfolders
    // are listed by name but not entered.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        bool kept = false;
        for (const std::string& k : keep)
            kept = kept || k == name;
        if (!kept)
            names.push_back(name);
    }
    return names;
}

std::string textOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int runChild(const std::string& name, const std::vector<std::string>& args)
{
    // Uses waitChild's default time-out of 30 seconds; a child that overruns it is killed and
    // gives -1.
    return waitChild(spawnChild(name, args));
}

}  // namespace quon::testing
