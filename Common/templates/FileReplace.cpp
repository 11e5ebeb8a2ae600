#include "FileReplace.h"

#include "WriteErrorCause.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quon::templates::platform {
namespace {

// The file a save replaces: a link is followed to the file it names.
std::string destinationOf(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return path;  // a link to nothing: the save puts a file in its place
    std::string target(real);
    std::free(real);
    return target;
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
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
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
    const char* what = "the file was written";
    switch (stage) {
    case FileWriteStage::Done: return what;
    case FileWriteStage::Create: what = "the file cannot be created"; break;
    case FileWriteStage::Write:
        what = writeErrorCause(error) ? writeErrorCause(error) : "a write failed";
        break;
    case FileWriteStage::Sync: what = "the file did not reach the disk"; break;
    case FileWriteStage::Close: what = "the file did not close"; break;
    case FileWriteStage::Rename: what = "the new file cannot take the old one's place"; break;
    }
    return std::string(what) + " (" + std::strerror(error) + ")";
}

FileWriteResult FileReplacement::open(const std::string& path)
{
    discard();
    failure_ = {};
    destination_ = destinationOf(path);
    struct stat existing {};
    const bool replacing = ::stat(destination_.c_str(), &existing) == 0;
    if (replacing && S_ISDIR(existing.st_mode))
        return failure_ = {FileWriteStage::Create, EISDIR};
    if (replacing && !S_ISREG(existing.st_mode)) {
        // A device or a pipe cannot be replaced: it is written as it is.
        fd_ = ::open(destination_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        return fd_ < 0 ? failure_ = {FileWriteStage::Create, errno} : failure_;
    }
    fd_ = createUnique(destination_, std::string(), temporary_);
    if (fd_ < 0) {
        failure_ = {FileWriteStage::Create, errno};
        temporary_.clear();
        return failure_;
    }
    // The replaced file keeps its permissions, whatever the umask.
    if (replacing && ::fchmod(fd_, existing.st_mode & 07777) != 0) {
        const FileWriteResult failed{FileWriteStage::Create, errno};
        discard();
        return failure_ = failed;
    }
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
    // Devices and pipes have nothing to flush (EINVAL); any other failure counts.
    if (::fsync(fd_) != 0 && (!temporary_.empty() || (errno != EINVAL && errno != EROFS)))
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
