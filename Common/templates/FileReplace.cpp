#include "FileReplace.h"

#include "FileOpen.h"
#include "FileSetJournal.h"
#include "FileSizeLimit.h"
#include "ReadBounds.h"
#include "StagingNames.h"
#include "WriteErrorCause.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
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
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A staging name stays short whatever the name it stands beside (and a
    // save staged beside a staged name): the name's tail, which holds its
    // ending, and a bounded ending. The mark and the letters make it unique.
    constexpr size_t nameKept = 80;
    constexpr size_t endingKept = 40;
    if (name.size() > nameKept) {
        size_t from = name.size() - nameKept;
        while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80)
            ++from;  // not in the middle of a character
        name.erase(0, from);
    }
    const std::string shortEnding = ending.substr(0, endingKept);
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // What killed saves left here goes first; the name says whose this one is.
    removeStaleStaging(folder.empty() ? std::string(".") : folder);
    const std::string mark = stagingMark();
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t seed = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        (counter.fetch_add(1, std::memory_order_relaxed) << 40);
        std::string unique;
        for (int i = 0; i < 8; ++i, seed /= 36)
            unique += digits[seed % 36];
        made = folder + "." + name + "." + mark + unique + shortEnding;
        const int fd = platform::openForWriting(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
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


// While it lives, a write to a pipe whose reader went answers EPIPE instead
// of ending the process with SIGPIPE: the signal is held for this thread and
// one that the writes raised is taken away again.
class SigpipeHeld {
public:
    SigpipeHeld()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        held_ = ::pthread_sigmask(SIG_BLOCK, &pipe_, &before_) == 0;
        sigset_t pending;
        alreadyPending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeHeld()
    {
        if (!held_)
            return;
        sigset_t pending;
        if (!alreadyPending_ && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{0, 0};
            while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t pipe_{};
    sigset_t before_{};
    bool held_ = false;
    bool alreadyPending_ = false;
};

bool readAllAt(int fd, std::string& into, off_t offset, size_t count)
{
    into.resize(count);
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, into.data() + got, count - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool writeAllAt(int fd, std::string_view contents, off_t offset)
{
    size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = limitedPwrite(fd, contents.data() + written, contents.size() - written,
                                        offset + static_cast<off_t>(written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

// Puts new bytes into a plain file at an offset (whole: from the start, the
// file then ends with them; else at the descriptor's position, which then
// stands after them) so that a failure leaves every byte and the length as
// they were: prepare reserves the room and reads the bytes that the writes
// and the cut change; apply writes and puts them back when a step fails;
// putBack undoes an apply that succeeded (a later file of a set failed).
// Each answers 0 or the failing step's errno.
int InPlaceWrite::prepare(int fd, size_t newLength, bool whole)
{
    fd_ = fd;
    whole_ = whole;
    struct stat before {};
    if (::fstat(fd, &before) != 0)
        return errno;
    offset_ = 0;
    if (!whole) {
        const int flags = ::fcntl(fd, F_GETFL);
        offset_ = ::lseek(fd, 0, flags >= 0 && (flags & O_APPEND) ? SEEK_END : SEEK_CUR);
        if (offset_ < 0)
            return errno;
    }
    length_ = static_cast<off_t>(newLength);
    oldSize_ = before.st_size;
    keptEnd_ = whole ? oldSize_ : std::min(oldSize_, offset_ + length_);
    // A file the user may write but not read keeps only its length on a failure;
    // the reservation leaves little that can still fail. So does an old file
    // past what a saved file may hold (a sparse file of terabytes): its bytes
    // are never held in memory.
    const uint64_t keep = keptEnd_ <= offset_ ? 0 : static_cast<uint64_t>(keptEnd_ - offset_);
    pastBound_ = keep > kSavedFile.most;
    restorable_ = keep == 0 || (!pastBound_ && readAllAt(fd, kept_, offset_, static_cast<size_t>(keep)));
    const int reserved = limitedReserve(fd, offset_, length_);
    if (reserved != 0 && reserved != EOPNOTSUPP) {
        (void)limitedFtruncate(fd, oldSize_);  // gives back blocks reserved part way; the old length is within the limit
        return reserved;
    }
    return 0;
}

void InPlaceWrite::putBack()
{
    if (restorable_ && keptEnd_ > offset_)
        (void)writeAllAt(fd_, kept_, offset_);
    // Best effort: the old length was within the limit, and the error the
    // caller gets is the write's, not this one's.
    (void)limitedFtruncate(fd_, oldSize_);
    (void)::fsync(fd_);
    if (!whole_)
        ::lseek(fd_, offset_, SEEK_SET);
}

int InPlaceWrite::apply(std::string_view contents)
{
    const auto failed = [&](int error) {
        putBack();
        return error;
    };
    if (!writeAllAt(fd_, contents, offset_))
        return failed(errno);
    if (countSteps_)
        setCommitStep();
    if (whole_ && length_ < oldSize_ && limitedFtruncate(fd_, length_) != 0)
        return failed(errno);
    if (::fsync(fd_) != 0)
        return failed(errno);
    if (!whole_ && ::lseek(fd_, offset_ + length_, SEEK_SET) < 0)
        return errno;
    return 0;
}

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
    // A set whose save ended half way is finished before one of its files
    // changes alone (a set's own files are opened under its folders' lock).
    if (!held_)
        if (const SetRecovery left = finishLeftSets({path}); !left.ok())
            return failure_ = {FileWriteStage::Create, left.error};
    const Destination destination = destinationOf(path);
    destination_ = destination.path;
    if (destination.descriptor >= 0) {
        // Written where the descriptor stands, as the program's own output would be.
        fd_ = ::fcntl(destination.descriptor, F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0)
            return failure_ = {FileWriteStage::Create, errno};
        struct stat open {};
        way_ = ::fstat(fd_, &open) == 0 && S_ISREG(open.st_mode) ? Way::AtPosition : Way::Stream;
        return failure_;
    }
    struct stat existing {};
    const bool replacing = ::stat(destination_.c_str(), &existing) == 0;
    if (replacing && S_ISDIR(existing.st_mode))
        return failure_ = {FileWriteStage::Create, EISDIR};
    // A device or a pipe cannot be replaced; a rename would part a file from its other names.
    if (replacing && (!S_ISREG(existing.st_mode) || existing.st_nlink > 1))
        return openInPlace(S_ISREG(existing.st_mode));
    hadOld_ = replacing;
    fd_ = createUnique(destination_, std::string(), temporary_);
    if (fd_ < 0) {
        const int error = errno;
        temporary_.clear();
        // A folder the user may not write can still hold a file the user may.
        if (replacing && (error == EACCES || error == EPERM))
            return openInPlace(true);
        return failure_ = {FileWriteStage::Create, error};
    }
    way_ = Way::Beside;
    int error = 0;
    if (replacing && !takeOwnerAndMode(fd_, existing, error)) {
        // A file keeps its owner and group where the user may write it in
        // place; else it becomes the user's own, as the folder allows.
        if (error == EPERM) {
            discard();
            if (openInPlace(true).ok())
                return failure_;
            failure_ = {};
            fd_ = createUnique(destination_, std::string(), temporary_);
            if (fd_ < 0) {
                temporary_.clear();
                return failure_ = {FileWriteStage::Create, errno};
            }
            way_ = Way::Beside;
            hadOld_ = true;
            if (::fchmod(fd_, existing.st_mode & 07777) == 0)
                return failure_;
            error = errno;
        }
        discard();
        return failure_ = {FileWriteStage::Create, error};
    }
    return failure_;
}

FileWriteResult FileReplacement::openInPlace(bool regular)
{
    // Without waiting: a pipe with no reader answers ENXIO at once instead of
    // blocking until one comes. The writes then wait for the reader as usual.
    const int flags = regular ? O_RDWR : O_WRONLY | O_NONBLOCK;
    fd_ = platform::openForWriting(destination_.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0 && regular && errno == EACCES)
        fd_ = platform::openForWriting(destination_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);  // written, not read back
    if (fd_ < 0)
        return failure_ = {FileWriteStage::Create, errno};
    if (!regular) {
        const int status = ::fcntl(fd_, F_GETFL);
        if (status < 0 || ::fcntl(fd_, F_SETFL, status & ~O_NONBLOCK) != 0) {
            const int error = errno;
            discard();
            return failure_ = {FileWriteStage::Create, error};
        }
    }
    way_ = regular ? Way::WholeFile : Way::Stream;
    return failure_;
}

FileWriteResult FileReplacement::fail(FileWriteStage stage, int error)
{
    if (failure_.ok())
        failure_ = {stage, error};
    return failure_;
}

bool FileReplacement::write(const GatheredText& part)
{
    const std::string_view text = part.text();
    if (fd_ < 0 && failure_.ok())
        fail(FileWriteStage::Create, EBADF);
    if (!failure_.ok())
        return false;
    if (way_ == Way::WholeFile || way_ == Way::AtPosition || (held_ && way_ == Way::Stream)) {
        pending_.append(text);
        return true;
    }
    const SigpipeHeld pipe;
    if (!writeAll(fd_, text)) {
        fail(FileWriteStage::Write, errno);
        return false;
    }
    return true;
}

FileWriteResult FileReplacement::finish()
{
    if (!prepare(false).ok())
        return failure_;
    commit();
    if (fd_ >= 0) {
        const int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0 && failure_.ok())
            fail(FileWriteStage::Close, errno);
    }
    const FileWriteResult result = failure_;
    discard();
    return failure_ = result;
}

FileWriteResult FileReplacement::prepare(bool undoable)
{
    if (fd_ < 0 && failure_.ok())
        fail(FileWriteStage::Create, EBADF);
    if (failure_.ok()) {
        switch (way_) {
        case Way::WholeFile:
        case Way::AtPosition:
            if (const int error = inPlace_.prepare(fd_, pending_.size(), way_ == Way::WholeFile); error != 0)
                fail(FileWriteStage::Write, error);
            else if (undoable && !inPlace_.restorable())
                fail(FileWriteStage::Create, inPlace_.pastBound() ? EFBIG : EACCES);  // the old bytes could not be put back
            break;
        case Way::Stream: break;
        case Way::Beside: {
            if (::fsync(fd_) != 0)
                fail(FileWriteStage::Sync, errno);
            const int closed = ::close(fd_);
            fd_ = -1;
            if (closed != 0)
                fail(FileWriteStage::Close, errno);
            if (const int error = undoable && hadOld_ && failure_.ok() ? keepOld() : 0; error != 0)
                fail(FileWriteStage::Create, error);
            break;
        }
        }
    }
    if (!failure_.ok()) {
        const FileWriteResult failed = failure_;
        discard();
        return failure_ = failed;
    }
    prepared_ = true;
    return failure_;
}

// A second name for the old file, for putBack: a link (the very file, with
// its owner), else a copy of its bytes with its mode. 0 or the errno.
int FileReplacement::keepOld()
{
    const int fd = createUnique(destination_, std::string(), oldCopy_);
    if (fd < 0) {
        oldCopy_.clear();
        return errno;
    }
    ::close(fd);
    if (::unlink(oldCopy_.c_str()) == 0 && ::link(destination_.c_str(), oldCopy_.c_str()) == 0)
        return 0;
    const int copy = platform::openForWriting(oldCopy_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (copy < 0) {
        const int error = errno;
        oldCopy_.clear();
        return error;
    }
    std::string bytes;
    struct stat old {};
    int error = 0;
    if (!readWholeFile(destination_, kSavedFile, bytes) || ::stat(destination_.c_str(), &old) != 0)
        error = errno != 0 ? errno : EACCES;
    else if (!writeAll(copy, bytes) || ::fsync(copy) != 0)
        error = errno;
    else if (!takeOwnerAndMode(copy, old, error) && ::fchmod(copy, old.st_mode & 07777) == 0)
        error = 0;  // the user's own copy where it cannot take another's owner
    if (::close(copy) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(oldCopy_.c_str());
        oldCopy_.clear();
    }
    return error;
}

FileWriteResult FileReplacement::commit()
{
    if (!prepared_ || !failure_.ok())
        return fail(FileWriteStage::Create, EBADF);
    switch (way_) {
    case Way::WholeFile:
    case Way::AtPosition:
        if (const int error = inPlace_.apply(pending_); error != 0)
            fail(FileWriteStage::Write, error);
        break;
    case Way::Stream: {
        const SigpipeHeld pipe;
        if (held_ && !writeAll(fd_, pending_))
            fail(FileWriteStage::Write, errno);
        // Devices and pipes have nothing to flush (EINVAL); any other failure counts.
        else if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
            fail(FileWriteStage::Sync, errno);
        break;
    }
    case Way::Beside:
        if (::rename(temporary_.c_str(), destination_.c_str()) == 0)
            temporary_.clear();
        else
            fail(FileWriteStage::Rename, errno);
        break;
    }
    committed_ = failure_.ok();
    return failure_;
}

void FileReplacement::putBack()
{
    if (!committed_)
        return;
    committed_ = false;
    if (way_ == Way::WholeFile || way_ == Way::AtPosition) {
        inPlace_.putBack();
    } else if (way_ == Way::Beside) {
        if (!oldCopy_.empty()) {
            if (::rename(oldCopy_.c_str(), destination_.c_str()) == 0)
                oldCopy_.clear();
        } else if (!hadOld_) {
            ::unlink(destination_.c_str());
        }
    }
}

void FileReplacement::settle()
{
    committed_ = false;
    discard();
}

void FileReplacement::discard()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
    if (!oldCopy_.empty())
        ::unlink(oldCopy_.c_str());
    oldCopy_.clear();
    pending_.clear();
    pending_.shrink_to_fit();
    way_ = Way::Beside;
    prepared_ = committed_ = hadOld_ = false;
    inPlace_ = InPlaceWrite();
}

FileWriteResult replaceFile(const std::string& path, const GatheredText& contents)
{
    FileReplacement file;
    if (const FileWriteResult opened = file.open(path); !opened.ok())
        return opened;
    file.write(contents);
    return file.finish();
}

std::string replacedFileOf(const std::string& path) { return destinationOf(path).path; }

int createStagingFile(const std::string& beside, const std::string& ending, std::string& made)
{
    return createUnique(beside, ending, made);
}

namespace {

// True where a file beside the name would land among devices or in the
// kernel's own folders: a descriptor's name, or a name of a device or a pipe.
bool besideIsNoPlace(const std::string& path)
{
    const Destination destination = destinationOf(path);
    if (destination.descriptor >= 0 || ownDescriptorNamed(path) >= 0)
        return true;
    for (const char* system : {"/dev/", "/proc/", "/sys/"})
        if (path.compare(0, std::strlen(system), system) == 0)
            return true;
    struct stat existing {};
    return ::stat(destination.path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode);
}

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TemporaryBeside::TemporaryBeside(const std::string& path)
{
    // Beside the name as given: a link may name a device, whose folder is no place for it.
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const bool hasEnding = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string ending = hasEnding ? path.substr(dot) : std::string();
    int fd = -1;
    int error = 0;
    if (!besideIsNoPlace(path)) {
        fd = createUnique(path, ending, path_);
        error = fd < 0 ? errno : 0;
        // A folder that is not there, or that refuses a new file where no
        // file is there to write in place, fails the save as it is.
        struct stat existing {};
        const bool refused = error == EACCES || error == EPERM || error == EROFS;
        // A folder whose path leaves no room for a staging name stages under $TMPDIR.
        const bool tooLong = error == ENAMETOOLONG;
        if (fd < 0 && !tooLong && (!refused || ::stat(path.c_str(), &existing) != 0)) {
            error_ = error != 0 ? error : EEXIST;
            path_.clear();
            return;
        }
    }
    if (fd < 0) {
        const char* tmp = std::getenv("TMPDIR");
        const std::string staging = tmp && *tmp == '/' ? tmp : "/tmp";
        removeStaleStaging(staging);
        std::string pattern = staging + "/.quon-save." + stagingMark() + "XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            error_ = error != 0 ? error : errno;
            path_.clear();
            return;
        }
        folder_ = pattern;
        fd = createUnique(folder_ + "/" + baseName(path), ending, path_);
        if (fd < 0) {
            error_ = errno != 0 ? errno : EEXIST;
            path_.clear();
            ::rmdir(folder_.c_str());
            folder_.clear();
            return;
        }
    }
    ::close(fd);
}

TemporaryBeside::~TemporaryBeside()
{
    if (!path_.empty())
        ::unlink(path_.c_str());
    if (!folder_.empty())
        ::rmdir(folder_.c_str());
}

}  // namespace quon::templates::platform
