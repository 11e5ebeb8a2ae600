#include "FileOpen.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <linux/magic.h>
#include <new>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace quon::templates::platform {

const char* notPlainText(NotPlain kind) noexcept
{
    switch (kind) {
    case NotPlain::none:
        return "";
    case NotPlain::pipe:
        return "a pipe";
    case NotPlain::folder:
        return "a folder";
    case NotPlain::device:
        return "a device";
    case NotPlain::socket:
        return "a socket";
    case NotPlain::kernelFile:
        return "a /proc file";
    case NotPlain::tooLarge:
        return "a file past its bound";
    }
    return "";
}

namespace {

// The last file refused past its bound on this thread, for its record.
struct PastBound {
    uint64_t size = 0;
    ReadBound bound{0, ""};
    bool grew = false;  // found while read: it held at least `size`
};
// A key, not a thread_local: the libraries are loaded with dlopen.
pthread_key_t pastBoundKey;
pthread_once_t pastBoundOnce = PTHREAD_ONCE_INIT;

PastBound* lastPastBound() noexcept
{
    (void)::pthread_once(&pastBoundOnce, [] { (void)::pthread_key_create(&pastBoundKey, [](void* p) { delete static_cast<PastBound*>(p); }); });
    auto* past = static_cast<PastBound*>(::pthread_getspecific(pastBoundKey));
    if (!past && (past = new (std::nothrow) PastBound) && ::pthread_setspecific(pastBoundKey, past) != 0) {
        delete past;
        past = nullptr;
    }
    return past;
}

void notePastBound(uint64_t size, const ReadBound& bound, bool grew) noexcept
{
    if (PastBound* past = lastPastBound())
        *past = PastBound{size, bound, grew};
}

}  // namespace

std::string refusedFileText(const std::string& path, NotPlain kind)
{
    if (kind != NotPlain::tooLarge)
        return path + " is " + notPlainText(kind) + ", not a file";
    const PastBound* noted = lastPastBound();
    const PastBound past = noted ? *noted : PastBound{};
    return path + " holds " + (past.grew ? "more than " + std::to_string(past.bound.most) + " bytes (it grew while read)"
                                         : std::to_string(past.size) + " bytes") +
           ", more than the " + std::to_string(past.bound.most) + " " + past.bound.what + " may hold";
}

namespace {

NotPlain kindOfMode(mode_t mode) noexcept
{
    if (S_ISREG(mode))
        return NotPlain::none;
    if (S_ISDIR(mode))
        return NotPlain::folder;
    if (S_ISFIFO(mode))
        return NotPlain::pipe;
    if (S_ISSOCK(mode))
        return NotPlain::socket;
    return NotPlain::device;
}

NotPlain kindOf(int fd) noexcept
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return NotPlain::device;  // not known to be plain
    if (const NotPlain kind = kindOfMode(st.st_mode); kind != NotPlain::none)
        return kind;
    // The kernel's files are "regular" with a size of 0 or of a page, and
    // their bytes are made as they are read: no file to load. Some wait for
    // bytes as a pipe does (tracefs's trace_pipe).
    struct statfs fs{};
    if (::fstatfs(fd, &fs) != 0)
        return NotPlain::none;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case TRACEFS_MAGIC:
    case DEBUGFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
        return NotPlain::kernelFile;
    default:
        return NotPlain::none;
    }
}

bool clearNonBlocking(int fd) noexcept
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

int openPlainFile(const char* path, const ReadBound& bound, NotPlain* kind, bool noFollow) noexcept
{
    if (kind)
        *kind = NotPlain::none;
    if (!path) {
        errno = EFAULT;
        return -1;
    }
    // A pipe is not opened at all where the name says so: an open of its
    // reading end would let a writer waiting for a reader go on, to a reader
    // that leaves at once. A socket, or a device without its driver, does not
    // open at all.
    NotPlain found = NotPlain::none;
    if (struct stat st{}; (noFollow ? ::lstat(path, &st) : ::stat(path, &st)) == 0 && !S_ISLNK(st.st_mode))
        found = kindOfMode(st.st_mode);
    // What the name holds may change meanwhile: the opened descriptor decides.
    // O_NONBLOCK: the open of a pipe without a writer returns at once.
    const int fd = found != NotPlain::none
                       ? -1
                       : ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (noFollow ? O_NOFOLLOW : 0));
    if (fd < 0 && found == NotPlain::none)
        return -1;  // errno of open(2)
    if (fd >= 0)
        found = kindOf(fd);
    int refused = found == NotPlain::none ? 0 : found == NotPlain::folder ? EISDIR : EINVAL;
    if (struct stat st{}; !refused && ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > bound.most) {
        notePastBound(static_cast<uint64_t>(st.st_size), bound, false);
        found = NotPlain::tooLarge;
        refused = EFBIG;
    }
    if (!refused && !clearNonBlocking(fd))
        refused = errno;
    if (refused) {
        if (fd >= 0)
            ::close(fd);
        if (kind)
            *kind = found;
        errno = refused;
        return -1;
    }
    return fd;
}

int openKernelFile(const char* path) noexcept
{
    if (!path || (std::strncmp(path, "/proc/", 6) != 0 && std::strncmp(path, "/sys/", 5) != 0)) {
        errno = EINVAL;
        return -1;
    }
    return ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

int openForWriting(const char* path, int flags, mode_t mode) noexcept
{
    if ((flags & O_ACCMODE) != O_WRONLY && (flags & O_ACCMODE) != O_RDWR) {
        errno = EINVAL;
        return -1;
    }
    return ::open(path, flags, mode);
}

int openFolderAt(int parent, const char* name, int flags) noexcept
{
    if (!(flags & (O_DIRECTORY | O_PATH)) || (flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT)) {
        errno = EINVAL;
        return -1;
    }
    return ::openat(parent, name, flags);
}

int openFolder(const char* path, int flags) noexcept { return openFolderAt(AT_FDCWD, path, flags); }

ssize_t readWithinBound(int fd, void* bytes, size_t count, off_t at, const ReadBound& bound, bool& past) noexcept
{
    // One byte past the bound is asked for, so that a file that grew past it is told from one that ends there.
    const uint64_t left = at < 0 || static_cast<uint64_t>(at) > bound.most ? 0 : bound.most - static_cast<uint64_t>(at);
    const size_t asked = left >= count ? count : static_cast<size_t>(left) + 1;
    ssize_t got;
    do
        got = ::read(fd, bytes, asked);
    while (got < 0 && errno == EINTR);
    if (got > 0 && static_cast<uint64_t>(got) > left) {
        notePastBound(bound.most + 1, bound, true);
        past = true;
        errno = EFBIG;
        return -1;
    }
    return got;
}

// A read buffer over the descriptor, with seeking for tellg and seekg.
class PlainFileInput::Buffer : public std::streambuf {
public:
    Buffer(int fd, const ReadBound& bound) : fd_(fd), bound_(bound) {}
    bool past() const { return past_; }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        if (past_)
            return traits_type::eof();
        const ssize_t got = readWithinBound(fd_, bytes_, sizeof bytes_, ::lseek(fd_, 0, SEEK_CUR), bound_, past_);
        if (got <= 0) {
            // The bound ends the text as its end would (an iterator over the
            // buffer would not catch a throw); refusal() tells it.
            if (got < 0 && !past_)
                throw std::ios_base::failure("read failed");  // the stream sets badbit
            return traits_type::eof();
        }
        setg(bytes_, bytes_, bytes_ + got);
        return traits_type::to_int_type(*gptr());
    }

    pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode) override
    {
        const int whence = way == std::ios_base::beg ? SEEK_SET : way == std::ios_base::cur ? SEEK_CUR : SEEK_END;
        if (whence == SEEK_CUR)
            offset -= egptr() - gptr();  // the kernel's position is past what is buffered
        const off_t at = ::lseek(fd_, offset, whence);
        if (at < 0)
            return pos_type(off_type(-1));
        setg(bytes_, bytes_, bytes_);
        return pos_type(at);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override
    {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }

private:
    int fd_;
    ReadBound bound_;
    bool past_ = false;
    char bytes_[65536];
};

PlainFileInput::PlainFileInput(const std::string& path, const ReadBound& bound, Source source) : std::istream(nullptr)
{
    fd_ = source == Source::kernelFile ? openKernelFile(path.c_str()) : openPlainFile(path.c_str(), bound, &refusal_);
    if (fd_ < 0) {
        setstate(std::ios_base::failbit);
        return;
    }
    buffer_ = std::make_unique<Buffer>(fd_, bound);
    rdbuf(buffer_.get());
}

NotPlain PlainFileInput::refusal() const noexcept
{
    return buffer_ && buffer_->past() ? NotPlain::tooLarge : refusal_;
}

bool readWholeFile(const std::string& path, const ReadBound& bound, std::string& contents, NotPlain* kind)
{
    contents.clear();
    const int fd = openPlainFile(path.c_str(), bound, kind);
    if (fd < 0)
        return false;
    bool past = false;
    int error = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t n = readWithinBound(fd, buffer, sizeof buffer, static_cast<off_t>(contents.size()), bound, past);
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        contents.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (past && kind)
        *kind = NotPlain::tooLarge;
    if (error != 0) {
        contents.clear();
        errno = error;
        return false;
    }
    return true;
}

PlainFileInput::~PlainFileInput()
{
    rdbuf(nullptr);
    if (fd_ >= 0)
        ::close(fd_);
}

}  // namespace quon::templates::platform
