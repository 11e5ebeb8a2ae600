#pragma once
// The failures a user's save meets, for table tests of every export that
// saves a file, each as a user meets it:
//   FullDisk       the destination is a link to /dev/full: every write fails
//                  with ENOSPC;
//   SizeLimit      `ulimit -f` with SIGXFSZ at its default (set in a child
//                  process only, around the save): the save must answer, not
//                  end the process; an old file is there to be kept;
//   MissingFolder  the destination's folder is not there;
//   NoRight        the folder is not writable by the user (root gives up its
//                  right to pass over permissions for the save).
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <linux/capability.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quon::testing {

// The first three in the order of DiskFailure, so that a table's codes by
// DiskFailure serve both.
enum class SaveFailure { FullDisk, SizeLimit, MissingFolder, NoRight };
inline constexpr SaveFailure allSaveFailures[] = {SaveFailure::FullDisk, SaveFailure::SizeLimit,
                                                  SaveFailure::MissingFolder, SaveFailure::NoRight};

inline const char* describe(SaveFailure failure)
{
    switch (failure) {
    case SaveFailure::FullDisk: return "full disk";
    case SaveFailure::SizeLimit: return "size limit";
    case SaveFailure::MissingFolder: return "missing folder";
    case SaveFailure::NoRight: return "no right";
    }
    return "?";
}

// The words every writer's record gives for the failure's cause.
inline const char* causeWords(SaveFailure failure)
{
    switch (failure) {
    case SaveFailure::FullDisk: return "the disk is full";
    case SaveFailure::SizeLimit: return "the file would pass the process's file-size limit";
    case SaveFailure::MissingFolder: return "the folder is not there";
    case SaveFailure::NoRight: return "no permission";
    }
    return "?";
}

// A table row's code: `codes` by DiskFailure, `noRight` for NoRight.
inline int32_t expectedCode(SaveFailure failure, const int32_t (&codes)[3], int32_t noRight)
{
    return failure == SaveFailure::NoRight ? noRight : codes[static_cast<int>(failure)];
}

inline constexpr const char* keptContents = "the old file, kept whole\n";

// Puts the failure in place around `file`, whose folder exists and is the
// row's own. The folder of NoRight gets its write right back with restore().
inline void prepareSaveFailure(SaveFailure failure, const std::filesystem::path& file)
{
    namespace fs = std::filesystem;
    switch (failure) {
    case SaveFailure::FullDisk: fs::create_symlink("/dev/full", file); break;
    case SaveFailure::SizeLimit: {
        FILE* old = std::fopen(file.c_str(), "we");
        if (old) {
            std::fputs(keptContents, old);
            std::fclose(old);
        }
        break;
    }
    case SaveFailure::MissingFolder: fs::remove_all(file.parent_path()); break;
    case SaveFailure::NoRight: ::chmod(file.parent_path().c_str(), 0555); break;
    }
}

inline void restoreFolder(const std::filesystem::path& file)
{
    if (std::filesystem::exists(file.parent_path()))
        ::chmod(file.parent_path().c_str(), 0755);
}

// For the calling thread, while the object lives: root's rights to pass over
// the permissions of files and folders are put aside (as an ordinary user
// has none); nothing for an ordinary user.
class WithoutFileRights {
public:
    WithoutFileRights()
    {
        if (::syscall(SYS_capget, &header_, before_) != 0)
            return;
        __user_cap_data_struct without[2] = {before_[0], before_[1]};
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            without[0].effective &= ~(1u << capability);
        changed_ = ::syscall(SYS_capset, &header_, without) == 0;
    }
    ~WithoutFileRights()
    {
        if (changed_)
            ::syscall(SYS_capset, &header_, before_);
    }
    WithoutFileRights(const WithoutFileRights&) = delete;
    WithoutFileRights& operator=(const WithoutFileRights&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct before_[2]{};
    bool changed_ = false;
};

// In a child process only: `ulimit -f` of `bytes` with SIGXFSZ at its
// default, as a user's shell leaves it, while the object lives.
class DefaultSizeLimit {
public:
    explicit DefaultSizeLimit(rlim_t bytes = 16)
    {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        previous_ = std::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{bytes, before_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~DefaultSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, previous_);
    }
    DefaultSizeLimit(const DefaultSizeLimit&) = delete;
    DefaultSizeLimit& operator=(const DefaultSizeLimit&) = delete;

private:
    rlimit before_{};
    void (*previous_)(int) = SIG_DFL;
};

}  // namespace quon::testing
