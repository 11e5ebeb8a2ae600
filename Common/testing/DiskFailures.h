#pragma once
// The failures the kernel gives a file writer, for table tests of every
// writer that saves a file for the user:
//   NoSpace     the destination is a link to /dev/full: every write fails
//               with ENOSPC (no tmpfs needed);
//   SizeLimit   a file-size limit (RLIMIT_FSIZE) set in a child process
//               only, around the save: writes fail with EFBIG;
//   FolderGone  the destination's folder was removed before the save.
// A row prepares the destination, saves, and then checks that the call
// failed with its code and a record, and what is left on disk.
#include "ChildProcess.h"

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace quon::testing {

enum class DiskFailure { NoSpace, SizeLimit, FolderGone };
inline constexpr DiskFailure allDiskFailures[] = {DiskFailure::NoSpace, DiskFailure::SizeLimit, DiskFailure::FolderGone};

const char* describe(DiskFailure failure);

// The old contents a save over an existing file must keep when it fails.
inline constexpr const char* oldFileContents = "the old file, kept whole\n";

// Puts the failure in place around `file` (its folder exists and is the
// row's own): NoSpace links it to /dev/full, FolderGone removes the folder,
// SizeLimit writes the old file that a failed save must keep.
void prepareFailure(DiskFailure failure, const std::filesystem::path& file);

// What SIGXFSZ does while the limit holds. `Default` is what a user's
// `ulimit -f` leaves: a write that the writer lets pass the limit ends the
// process, so the writer must refuse it first. `Ignored` lets the kernel
// answer EFBIG by itself, for writers that do not ask the limit.
enum class OverLimitSignal { Default, Ignored };

// In the process that saves: writes of more than `bytes` bytes to any file
// fail with EFBIG (or end the process, as above) until the object ends.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes = 16, OverLimitSignal signal = OverLimitSignal::Default);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit before_{};
    struct ::sigaction previousAction_ {};
};

// Names in the folder other than `keep` (what a failed save left behind).
std::vector<std::string> leftovers(const std::filesystem::path& folder, const std::vector<std::string>& keep);

// The file's text ("" when it does not read).
std::string textOf(const std::filesystem::path& file);

// Runs the child routine `name` with the arguments and answers its exit code
// (what the routine returned; 128+signal when killed).
int runChild(const std::string& name, const std::vector<std::string>& args);

}  // namespace quon::testing
