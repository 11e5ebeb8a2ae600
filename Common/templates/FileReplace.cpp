#include "FileReplace.h"

#include "FileSizeLimit.h"
#include "WriteErrorCause.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quon::templates::platform {
namespace {

// The descriptor of this process that a name such as /proc/self/fd/1 or
// /dev/fd/1 stands for; -1 for any other name.
int ownDescriptorNamed(const std::string& name)
{
    const std::string pid = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (const std::string& prefix : {std::string("/proc/self/fd/"), std::string("/proc/thread-self/fd/"), pid,
                                     std::string("/dev/fd/")}) {
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        int fd = 0;
        for (size_t i = prefix.size(); i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9' || fd > 100000000)
                return -1;
            fd = fd * 10 + (name[i] - '0');
        }
        return fd;
    }
    return -1;
}

struct Destination {
    std::string path;
    int descriptor = -1;  // an open descriptor of this process that the name stands for
};

// The file a save replaces: a link is followed to the file it names; a chain
// of links that passes through a name of an open descriptor stops there.
Destination destinationOf(const std::string& path)
{
    Destination found{path};
    std::string current = path;
    bool linked = false;
    for (int hop = 0; hop < 40; ++hop) {
        if ((found.descriptor = ownDescriptorNamed(current)) >= 0) {
            struct stat named {}, open {};
            if (::stat(current.c_str(), &named) == 0 && ::fstat(found.descriptor, &open) == 0 &&
                named.st_dev == open.st_dev && named.st_ino == open.st_ino)
                return found;
            found.descriptor = -1;
            break;
        }
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), target, sizeof target - 1);
        if (length <= 0)
            break;
        linked = true;
        const std::string next(target, static_cast<size_t>(length));
        const size_t slash = current.rfind('/');
        current = next[0] == '/' || slash == std::string::npos ? next : current.substr(0, slash + 1) + next;
    }
    if (!linked)
        return found;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return found;  // a link to nothing: the save puts a file in its place
    found.path = real;
    std::free(real);
    return found;
}

// The new file takes the old one's owner and mode (whatever the umask);
// false when it cannot take the owner.
bool takeOwnerAndMode(int fd, const struct stat& old, int& error)
{
    struct stat made {};
    if (::fstat(fd, &made) != 0) {
        error = errno;
        return false;
    }
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        error = errno;
        return false;
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
        error = errno;
        return false;
    }
    return true;
}

// Creates a file of a name nobody uses: "<folder>/.<name>.<unique><ending>".
// The mode is the usual 0666 less the umask.
int createUnique(const std::string& path, const std::string& ending, std::string& made)
{
    static std::atomic<uint64_t> counter{0};
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t seed = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        (counter.fetch_add(1, std::memory_order_relaxed) << 40);
        std::string unique;
        for (int i = 0; i < 8; ++i, seed /= 36)
            unique += digits[seed % 36];
        made = folder + "." + name + "." + unique + ending;
        const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool writeAll(int fd, std::string_view contents)
{
    size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = limitedWrite(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string FileWriteResult::text() const
{
    const char* step = "a write failed";
    switch (stage) {
    case FileWriteStage::Done: return "the file was written";
    case FileWriteStage::Create: step = "the file cannot be created"; break;
    case FileWriteStage::Write: break;
    case FileWriteStage::Sync: step = "the file did not reach the disk"; break;
    case FileWriteStage::Close: step = "the file did not close"; break;
    case FileWriteStage::Rename: step = "the new file cannot take the old one's place"; break;
    }
    if (!writeErrorCause(error))
        return std::string(step) + " (" + std::strerror(error) + ")";
    // A failed write is its cause; any other step says which it was.
    return stage == FileWriteStage::Write ? describeWriteError(error)
                                          : std::string(step) + ": " + describeWriteError(error);
}

FileWriteResult FileReplacement::open(const std::string& path)
{
    discard();
    failure_ = {};
    written_ = 0;
    truncateAtFinish_ = false;
    const Destination destination = destinationOf(path);
    destination_ = destination.path;
    if (destination.descriptor >= 0) {
        // Written where the descriptor stands, as the program's own output would be.
        fd_ = ::fcntl(destination.descriptor, F_DUPFD_CLOEXEC, 0);
        return fd_ < 0 ? failure_ = {FileWriteStage::Create, errno} : failure_;
    }
    struct stat existing {};
    const bool replacing = ::stat(destination_.c_str(), &existing) == 0;
    if (replacing && S_ISDIR(existing.st_mode))
        return failure_ = {FileWriteStage::Create, EISDIR};
    // A device or a pipe cannot be replaced; a rename would part a file from its other names.
    if (replacing && (!S_ISREG(existing.st_mode) || existing.st_nlink > 1))
        return openInPlace(S_ISREG(existing.st_mode));
    fd_ = createUnique(destination_, std::string(), temporary_);
    if (fd_ < 0) {
        const int error = errno;
        temporary_.clear();
        // A folder the user may not write can still hold a file the user may.
        if (replacing && (error == EACCES || error == EPERM))
            return openInPlace(true);
        return failure_ = {FileWriteStage::Create, error};
    }
    int error = 0;
    if (replacing && !takeOwnerAndMode(fd_, existing, error)) {
        // Another user's file keeps its owner where the user may write it in
        // place; else it becomes the user's own, as the folder allows.
        const int inPlace = error == EPERM ? ::open(destination_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY) : -1;
        if (inPlace >= 0) {
            discard();
            fd_ = inPlace;
            truncateAtFinish_ = true;
            return failure_;
        }
        if (error == EPERM && ::fchmod(fd_, existing.st_mode & 07777) == 0)
            return failure_;
        error = error == EPERM ? errno : error;
        discard();
        return failure_ = {FileWriteStage::Create, error};
    }
    return failure_;
}

FileWriteResult FileReplacement::openInPlace(bool regular)
{
    fd_ = ::open(destination_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0)
        return failure_ = {FileWriteStage::Create, errno};
    truncateAtFinish_ = regular;
    return failure_;
}

FileWriteResult FileReplacement::fail(FileWriteStage stage, int error)
{
    if (failure_.ok())
        failure_ = {stage, error};
    return failure_;
}

bool FileReplacement::write(std::string_view text)
{
    if (fd_ < 0 && failure_.ok())
        fail(FileWriteStage::Create, EBADF);
    if (!failure_.ok())
        return false;
    if (!writeAll(fd_, text)) {
        fail(FileWriteStage::Write, errno);
        return false;
    }
    written_ += text.size();
    return true;
}

FileWriteResult FileReplacement::finish()
{
    if (fd_ < 0 && failure_.ok())
        fail(FileWriteStage::Create, EBADF);
    if (!failure_.ok()) {
        const FileWriteResult failed = failure_;
        discard();
        return failure_ = failed;
    }
    // The old contents past the new end go (shortening never meets the size limit).
    if (truncateAtFinish_ && limitedFtruncate(fd_, static_cast<off_t>(written_)) != 0)
        fail(FileWriteStage::Write, errno);
    // Devices and pipes have nothing to flush (EINVAL); any other failure counts.
    const bool plainFile = !temporary_.empty() || truncateAtFinish_;
    if (failure_.ok() && ::fsync(fd_) != 0 && (plainFile || (errno != EINVAL && errno != EROFS)))
        fail(FileWriteStage::Sync, errno);
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0)
        fail(FileWriteStage::Close, errno);
    if (failure_.ok() && !temporary_.empty()) {
        if (::rename(temporary_.c_str(), destination_.c_str()) == 0)
            temporary_.clear();
        else
            fail(FileWriteStage::Rename, errno);
    }
    const FileWriteResult result = failure_;
    discard();
    return failure_ = result;
}

void FileReplacement::discard()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
    truncateAtFinish_ = false;
}

FileWriteResult replaceFile(const std::string& path, std::string_view contents)
{
    FileReplacement file;
    if (const FileWriteResult opened = file.open(path); !opened.ok())
        return opened;
    file.write(contents);
    return file.finish();
}

bool readWholeFile(const std::string& path, std::string& contents)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    contents.clear();
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        contents.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

TemporaryBeside::TemporaryBeside(const std::string& path)
{
    // Beside the name as given: a link may name a device, whose folder is no place for it.
    const std::string& destination = path;
    const size_t slash = destination.rfind('/');
    const size_t dot = destination.rfind('.');
    const bool hasEnding = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const int fd = createUnique(destination, hasEnding ? destination.substr(dot) : std::string(), path_);
    if (fd < 0) {
        error_ = errno != 0 ? errno : EEXIST;
        path_.clear();
        return;
    }
    ::close(fd);
}

TemporaryBeside::~TemporaryBeside()
{
    if (!path_.empty())
        ::unlink(path_.c_str());
}

}  // namespace quon::templates::platform
