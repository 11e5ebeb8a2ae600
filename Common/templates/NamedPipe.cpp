/*
 * Exchanges text between processes of one user over Unix stream sockets, on the connecting or the
 * serving side. connect passes its descriptor to adopt, while serve hands accepted ones to
 * onConnection. readLines and write borrow the adopted descriptor through enter and leave, so that
 * close may run on another thread while they wait. An eventfd wakes those waits: close and
 * stopServing signal it, and adopt drains it before the next connection is used.
 */
#include "NamedPipe.h"
#include "FileOpen.h"

#include "FileSizeLimit.h"
#include "NeverDestroyed.h"
#include "RuntimeDir.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quon::templates::platform {
namespace {

constexpr size_t readChunk = 8191;
// A peer that sends this much without a line feed is not speaking a line
// protocol; refusing it keeps a broken peer from exhausting memory.
constexpr size_t maxPendingBytes = 256u << 20;

// Runs fn with a socket address for path. Paths longer than sun_path are
// reached through the folder's descriptor under /proc/self/fd.
template <typename Fn>
int withAddress(const std::string& path, Fn fn)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, to leave room for the final zero: with Linux's 108-byte sun_path, 107
    // characters fit and 108 take the detour through the folder.
    if (path.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        return fn(address);
    }
    // Relies on a slash in the path, which socketPath puts there. The last part keeps its slash,
    // so folder descriptor 12 and file "x" give "/proc/self/fd/12/x".
    const size_t slash = path.rfind('/');
    int dir = quon::templates::platform::openFolder(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    std::string viaFd = "/proc/self/fd/" + std::to_string(dir) + path.substr(slash);
    int result = -1;
    if (viaFd.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, viaFd.c_str(), viaFd.size() + 1);
        result = fn(address);
    } else {
        errno = ENAMETOOLONG;
    }
    // The folder must stay open until fn has returned, and closing it may change errno, which the
    // callers use to choose their next step.
    const int saved = errno;
    ::close(dir);
    errno = saved;
    return result;
}

// Asks the kernel for the peer's user id rather than the peer itself; a failed query counts as
// another user.
bool peerIsSameUser(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == geteuid();
}

// Returns a non-blocking connected descriptor, or -1 with errno kept: connect retries on EAGAIN,
// and serve removes a stale file only on ECONNREFUSED.
int connectSocket(const std::string& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const int r = withAddress(path, [&](const sockaddr_un& a) {
        return ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    });
    if (r != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

NamedPipe::NamedPipe() : cancelFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

NamedPipe::~NamedPipe()
{
    // close locks mutex_ itself, so it has to run before the guard is taken.
    close();
    std::lock_guard<std::mutex> guard(mutex_);
    for (int fd : zombies_)
        ::close(fd);
    if (cancelFd_ >= 0)
        ::close(cancelFd_);
}

void NamedPipe::onError(const std::string&) {}

// An override owns the descriptor from here on, since serve does not touch it again.
void NamedPipe::onConnection(int fd)
{
    ::close(fd);  // nobody takes it
}

bool NamedPipe::onLine(const std::string&)
{
    return true;
}

void NamedPipe::onListening() {}

std::string NamedPipe::socketPath(const std::string& name)
{
    return privateRuntimeDir() + "/pipe/" + sanitizeObjectName(name);
}

// Retries only while the listener's backlog is full. With busyWaitMs 25 the attempts come at about
// 0, 10, 20 and 30 ms, as the deadline is tested after each failure; 0 means a single attempt.
bool NamedPipe::connect(const std::string& name, uint32_t busyWaitMs)
{
    close();
    std::string path;
    try {
        path = socketPath(name);  // a refused runtime folder has been said
    } catch (const std::exception&) {
        onError("CreateFile(...) failed.");
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyWaitMs);
    int fd = -1;
    for (;;) {
        fd = connectSocket(path);
        if (fd >= 0)
            break;
        if (errno != EAGAIN) {
            onError("CreateFile(...) failed.");
            return false;
        }
        // Every instance is busy (the listener's backlog is full): wait for one.
        if (std::chrono::steady_clock::now() >= deadline) {
            onError("WaitNamedPipe(10s, ...) failed.");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!peerIsSameUser(fd)) {
        ::close(fd);
        onError("CreateFile(...) failed.");
        return false;
    }
    adopt(fd);
    // Set after adopt, whose call to close clears name_.
    std::lock_guard<std::mutex> guard(mutex_);
    name_ = name;
    return true;
}

void NamedPipe::adopt(int fd)
{
    close();
    // serve accepts clients without the non-blocking flag. Without it a read or send could block
    // outside poll, where the eventfd cannot wake it.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::lock_guard<std::mutex> guard(mutex_);
    // The close above has just raised the signal; left in place, it would make the first wait on
    // the new descriptor report Cancelled.
    resetCancel();
    fd_ = fd;
    discardPending();
    stop_ = false;
}

// One read takes the eventfd's whole count; the next fails with EAGAIN because the descriptor is
// non-blocking, and that ends the loop.
void NamedPipe::resetCancel()
{
    uint64_t value = 0;
    while (::read(cancelFd_, &value, sizeof value) > 0) {
    }
}

// Fetches and counts the descriptor under one lock, so close cannot release it in between. Each
// success needs one leave; -1 needs none.
int NamedPipe::enter()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (fd_ < 0)
        return -1;
    ++activeCalls_;
    return fd_;
}

// The last borrower closes what close had to leave open. With a reader and a writer active the
// count goes 2, 1, 0, and only the second leave frees the descriptor.
void NamedPipe::leave()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (--activeCalls_ == 0) {
        for (int fd : zombies_)
            ::close(fd);
        zombies_.clear();
    }
}

NamedPipe::Wait NamedPipe::waitFor(int fd, short events, int timeoutMs)
{
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {cancelFd_, POLLIN, 0}};
        const int r = ::poll(fds, 2, timeoutMs);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Failed;
        }
        if (r == 0)
            return Wait::TimedOut;
        // Tested first, so a cancel wins even when data is ready too.
        if (fds[1].revents)
            return Wait::Cancelled;
        return Wait::Ready;  // readable, writable, hung up or in error: the next call tells
    }
}

// Keeps handing lines to onLine until one is refused, time runs out, or the connection ends or
// fails. A negative timeout waits without limit; zero delivers only lines already buffered.
NamedPipe::ReadStatus NamedPipe::readLines(int32_t timeoutMs)
{
    const int fd = enter();
    if (fd < 0)
        return Closed;
    // Runs leave on each return and also when a callback throws.
    struct Leave {
        NamedPipe* pipe;
        ~Leave() { pipe->leave(); }
    } leaveGuard{this};

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        // Only bytes not searched before are looked at: searching all of a
        // long line after every read made its cost grow with its square.
        for (size_t end = pending_.find('\n', scanned_); end != std::string::npos; end = pending_.find('\n')) {
            // Taken out of pending_ before onLine runs, so a refused line is not delivered again.
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            scanned_ = 0;
            if (!onLine(line))
                return LineRefused;
        }
        // After "cd" without a line feed scanned_ is 2; when "e\n" arrives, the search starts at
        // index 2 and finds the end at 3.
        scanned_ = pending_.size();
        if (stop_)
            return Closed;
        int waitMs = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return TimedOut;
            waitMs = static_cast<int>(left.count());
        }
        switch (waitFor(fd, POLLIN, waitMs)) {
        case Wait::Ready:
            break;
        case Wait::TimedOut:
            return TimedOut;
        case Wait::Cancelled:
            return Closed;
        case Wait::Failed:
            if (stop_)
                return Closed;
            onError("WaitForSingleObject(...) failed.");
            return Failed;
        }
        char buffer[readChunk + 1] = {};
        const ssize_t n = ::read(fd, buffer, readChunk);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            if (stop_ || errno == ECONNRESET)
                return Closed;  // closed by us, or the peer went away
            onError("ReadFile(...) failed.");
            return Failed;
        }
        // The peer's end of stream: an unfinished last line stays in pending_ and is not handed to
        // onLine.
        if (n == 0 || stop_)
            return Closed;
        // Bytes after a zero byte are not text and are dropped.
        pending_.append(buffer, ::strnlen(buffer, static_cast<size_t>(n)));
        if (pending_.size() > maxPendingBytes) {
            discardPending();
            onError("ReadFile(...) failed.");
            return Failed;
        }
    }
}

// Sends the text as it stands, adding no line feed, and waits without limit while the socket
// buffer is full. False may follow a partial send.
bool NamedPipe::write(const std::string& text)
{
    const int fd = enter();
    if (fd < 0) {
        onError("WriteFile(...) failed.");
        return false;
    }
    struct Leave {
        NamedPipe* pipe;
        ~Leave() { pipe->leave(); }
    } leaveGuard{this};
    size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could end the
        // process.
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && waitFor(fd, POLLOUT, -1) == Wait::Ready)
            continue;
        onError("WriteFile(...) failed.");
        return false;
    }
    return true;
}

void NamedPipe::close()
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Set before the wake-up, so that a woken reader finds it and returns Closed instead of
    // reporting an error.
    stop_ = true;
    if (cancelFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t r = limitedWrite(cancelFd_, &one, sizeof one);
    }
    if (fd_ < 0)
        return;
    ::shutdown(fd_, SHUT_RDWR);
    // Closing under a borrower would let the kernel reuse the number, and the blocked call could
    // then act on an unrelated file.
    if (activeCalls_ == 0)
        ::close(fd_);
    else
        zombies_.push_back(fd_);  // closed when the blocked call has returned
    fd_ = -1;
    name_.clear();
}

// Tells whether a descriptor is held, not whether the peer is still there: readLines can return
// Closed and leave fd_ set.
bool NamedPipe::isOpen() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return fd_ >= 0;
}

// Occupies the calling thread until it is stopped or poll fails. stop_ is not reset here, so an
// earlier stop ends the loop before any accept.
void NamedPipe::serve(const std::string& name, int backlog)
{
    std::string path;
    try {
        path = socketPath(name);  // a refused runtime folder has been said
    } catch (const std::exception&) {
        onError("CreateNamedPipeA(...) failed.");
        return;
    }
    ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0700);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    auto bindTo = [&] {
        return withAddress(path, [&](const sockaddr_un& a) {
            return ::bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        });
    };
    int bound = listener < 0 ? -1 : bindTo();
    int error = errno;
    struct stat there {};
    if (bound != 0 && error == EADDRINUSE && ::lstat(path.c_str(), &there) == 0 && S_ISSOCK(there.st_mode)) {
        // A socket file is there: take it over only when nobody listens on it
        // (any other file is left alone: a connect to it is refused too).
        int probe = connectSocket(path);
        // A live server answered: bound stays nonzero and error stays EADDRINUSE, so the failure
        // branch below reports it and leaves the file alone.
        if (probe >= 0) {
            ::close(probe);
        } else if (errno == ECONNREFUSED) {
            ::unlink(path.c_str());
            bound = bindTo();
            error = errno;
        }
    }
    struct stat own {};
    // chmod comes before listen because connects are refused until then, so no client gets in
    // under the wider mode.
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::stat(path.c_str(), &own) != 0 ||
        ::listen(listener, backlog) != 0) {
        if (bound == 0) {
            error = errno;
            ::unlink(path.c_str());  // bound, then not served: no file left behind
        }
        if (listener >= 0)
            ::close(listener);
        // The owner's one record says which path and why.
        onError("CreateNamedPipeA(...) failed. " + path + "; error " + std::to_string(error));
        return;
    }
    onListening();
    while (!stop_) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {cancelFd_, POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        if (fds[1].revents)
            break;
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        if (!peerIsSameUser(client)) {
            ::close(client);
            continue;
        }
        // Runs on the serving thread; further clients wait in the backlog until it returns.
        onConnection(client);
    }
    ::close(listener);
    // Compares device and inode with those noted after bind, so a socket file that has since
    // replaced ours is kept.
    struct stat now {};
    if (::stat(path.c_str(), &now) == 0 && now.st_ino == own.st_ino && now.st_dev == own.st_dev)
        ::unlink(path.c_str());
}

void NamedPipe::stopServing()
{
    stop_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = limitedWrite(cancelFd_, &one, sizeof one);
}

namespace pipe_statics {

using quon::templates::NeverDestroyed;

std::mutex& facadeMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Shares its behaviour with ignoreTextToo but not its object: the two references have different
// addresses.
const TextCallback& ignoreText()
{
    static const NeverDestroyed<TextCallback> callback{[](const std::string&) {}};
    return *callback;
}
const TextCallback& ignoreTextToo()
{
    static const NeverDestroyed<TextCallback> callback{[](const std::string&) {}};
    return *callback;
}
// The exception passes through whoever invokes the callback, with the text as its message.
const TextCallback& throwText()
{
    static const NeverDestroyed<TextCallback> callback{[](const std::string& text) { throw std::logic_error(text); }};
    return *callback;
}
const TextCallback& throwTextToo()
{
    static const NeverDestroyed<TextCallback> callback{[](const std::string& text) { throw std::logic_error(text); }};
    return *callback;
}
const PlainCallback& doNothing()
{
    static const NeverDestroyed<PlainCallback> callback{[] {}};
    return *callback;
}
const PlainCallback& doNothingToo()
{
    static const NeverDestroyed<PlainCallback> callback{[] {}};
    return *callback;
}
const PlainCallback& doNothingEither()
{
    static const NeverDestroyed<PlainCallback> callback{[] {}};
    return *callback;
}

}  // namespace pipe_statics
}  // namespace quon::templates::platform
