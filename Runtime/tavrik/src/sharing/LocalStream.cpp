/*
 * Carries lines of text over local Unix stream sockets between a server and its clients on one
 * machine. A pipe name becomes a socket path, LocalListener binds it, connectLocal reaches it from
 * the other end, and LineReader and writeAll move text over a connected descriptor. The sockets
 * made here are non-blocking, so the waiting is done by waitFor or by short sleeps against a
 * deadline. A listener is set up and torn down under the lock of the named-objects registry, and a
 * fork generation other than the one that bound the socket file leaves it in place.
 */
#include "LocalStream.h"
#include "FileOpen.h"

#include "ForkSafety.h"
#include "RuntimeDir.h"

#include <cerrno>
#include <mutex>
#include <cstdio>
#include <fcntl.h>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace quon::runtime::sharing {
namespace {

// A socket address for a path of any length: a path longer than sun_path
// is reached through its folder's descriptor (/proc/self/fd/N/name), which
// stays open as long as the address is used.
struct SocketAddress {
    sockaddr_un address{};
    FileDescriptor folder;
    bool valid = false;
};

SocketAddress makeAddress(const std::string& path)
{
    SocketAddress result;
    result.address.sun_family = AF_UNIX;
    std::string usable = path;
    // sun_path holds 108 bytes on Linux, so a path of 120 bytes comes here: with its folder open
    // as descriptor 7 it is reached as /proc/self/fd/7/name. A long path with no folder, or
    // directly under the root, stays invalid.
    if (path.size() >= sizeof result.address.sun_path) {
        size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0)
            return result;
        result.folder.reset(quon::templates::platform::openFolder(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!result.folder.valid())
            return result;
        usable = "/proc/self/fd/" + std::to_string(result.folder.get()) + path.substr(slash);
    }
    // One byte has to stay free for the closing zero, which the zeroed address already holds;
    // memcpy copies the name alone.
    if (usable.empty() || usable.size() >= sizeof result.address.sun_path)
        return result;
    std::memcpy(result.address.sun_path, usable.data(), usable.size());
    result.valid = true;
    return result;
}

const sockaddr* asSockaddr(const SocketAddress& a) { return reinterpret_cast<const sockaddr*>(&a.address); }

int newStreamSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

// Somebody answers on the path: a live server owns it. Its process, when
// the kernel tells it, goes to `server` (0 otherwise).
bool someoneListens(const SocketAddress& address, pid_t& server)
{
    server = 0;
    FileDescriptor probe(newStreamSocket());
    if (!probe.valid())
        return false;
    int r = ::connect(probe.get(), asSockaddr(address), sizeof address.address);
    // EAGAIN means the queue of a listening socket is full, so it counts as an answer, with server
    // left at 0 because there is no connection to ask. The probe is a real connection that closes
    // unused on return.
    if (r != 0 && errno != EAGAIN)
        return false;
    struct ucred peer {};
    socklen_t length = sizeof peer;
    if (r == 0 && ::getsockopt(probe.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0)
        server = peer.pid;
    return true;
}

EndpointError pipeError(const std::string& what, const std::string& path)
{
    // Taken first, since building the message may change errno. Callers that choose the code
    // themselves set errno just before the call.
    const int error = errno;
    return EndpointError(what + " " + path + "; error " + std::to_string(error), error);
}

}  // namespace

std::string localPipePath(const std::string& name)
{
    std::string dir = quon::templates::platform::privateRuntimeDir() + "/pipe";
    ::mkdir(dir.c_str(), 0700);
    std::string file = quon::templates::platform::sanitizeObjectName(name);
    // Keeps the socket name within what an address can carry.
    constexpr size_t maxFileName = 64;
    // A longer name keeps its first 47 characters, then a dash and 16 hex digits: 47 + 1 + 16 =
    // 64. The hash is taken from the name as given, so long names that share a beginning still get
    // different files unless their hashes collide.
    if (file.size() > maxFileName) {
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx",
                      static_cast<unsigned long long>(quon::templates::platform::stableNameHash(name)));
        file = file.substr(0, maxFileName - 17) + "-" + hash;
    }
    return dir + "/" + file;
}

// The socket file is made and registered under one hold of the registry's
// lock, so that an end of the library meanwhile finds it or comes first.
LocalListener::LocalListener(const std::string& path, PipeAccess access) : path_(path)
{
    std::lock_guard<std::recursive_mutex> guard(templates::platform::namedObjectsMutex());
    templates::platform::refuseOnceLibraryEnded("Pipe " + path);
    SocketAddress address = makeAddress(path);
    if (!address.valid) {
        errno = ENAMETOOLONG;
        throw pipeError("Pipe name too long:", path);
    }
    struct stat existing;
    // lstat does not follow a symbolic link, so a link at this path is refused as a non-socket,
    // whatever it points to.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            errno = EEXIST;
            throw pipeError("Pipe path is taken by a file:", path);
        }
        if (pid_t server = 0; someoneListens(address, server)) {
            errno = EADDRINUSE;
            if (server == ::getpid())
                throw PipeServedHere(pipeError("Pipe is already served by this process:", path).what(), EADDRINUSE);
            throw PipeServedElsewhere(pipeError("Pipe is already served:", path).what(), EADDRINUSE);
        }
        ::unlink(path.c_str());  // left behind by a server that died
    }
    fd_.reset(newStreamSocket());
    if (!fd_.valid())
        throw pipeError("Failed to create pipe", path);
    if (::bind(fd_.get(), asSockaddr(address), sizeof address.address) != 0)
        throw pipeError("Failed to bind pipe", path);
    struct stat mine;
    // Remembers which file bind made, so that releaseName can tell it from a later one under the
    // same name.
    if (::lstat(path.c_str(), &mine) == 0) {
        device_ = mine.st_dev;
        inode_ = mine.st_ino;
    }
    // The mode is set before listen: until then the kernel refuses connections, so no client gets
    // in under the mode bind gave the file.
    if (::chmod(path.c_str(), access == PipeAccess::AnyUser ? 0666 : 0600) != 0 || ::listen(fd_.get(), 16) != 0) {
        // A constructor that throws gets no destructor call, so the file has to go here. unlink
        // may change errno, hence the copy.
        int saved = errno;
        ::unlink(path.c_str());
        errno = saved;
        throw pipeError("Failed to listen on pipe", path);
    }
    generation_ = templates::platform::forkGeneration();
    templates::platform::registerForLibraryEnd(this);
}

LocalListener::~LocalListener()
{
    // fd_ closes only after this body, so the name is gone before the socket stops listening.
    std::lock_guard<std::recursive_mutex> guard(templates::platform::namedObjectsMutex());
    templates::platform::unregisterFromLibraryEnd(this);
    releaseName();
}

void LocalListener::releaseName()
{
    // An inode of 0 means there is nothing to remove, which also makes a second call harmless.
    if (inode_ == 0 || generation_ != templates::platform::forkGeneration())
        return;
    // Only our own socket file goes: a successor may have bound the name since.
    struct stat now;
    if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_)
        ::unlink(path_.c_str());
    inode_ = 0;
}

bool peerAllowed(int fd, PipeAccess access)
{
    if (access == PipeAccess::AnyUser)
        return true;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    // Under OwnerOnly even a root peer is turned away, unless we run as root ourselves.
    return credentials.uid == ::geteuid();
}

ConnectResult connectLocal(const std::string& path, PipeAccess access, int32_t busyWaitMs, FileDescriptor& out)
{
    SocketAddress address = makeAddress(path);
    if (!address.valid)
        return ConnectResult::Missing;
    // The deadline is looked at only after a failed try, so at least one connect is made. With 12
    // ms the tries fall at about 0, 5, 10 and 15 ms, and the last one ends in Busy.
    auto deadline = deadlineAfter(busyWaitMs);
    for (;;) {
        FileDescriptor fd(newStreamSocket());
        if (!fd.valid())
            return ConnectResult::Refused;
        if (::connect(fd.get(), asSockaddr(address), sizeof address.address) == 0) {
            // Checks the server's user as well, before the descriptor is handed over; out is
            // untouched unless the result is Connected.
            if (!peerAllowed(fd.get(), access))
                return ConnectResult::Refused;
            out = std::move(fd);
            return ConnectResult::Connected;
        }
        if (errno == ENOENT || errno == ECONNREFUSED)
            return ConnectResult::Missing;
        if (errno != EAGAIN && errno != EINTR)
            return ConnectResult::Refused;
        // The server's queue is full: it serves one client at a time.
        if (Clock::now() >= deadline)
            return ConnectResult::Busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ReadStatus LineReader::readLine(int fd, Clock::time_point deadline, const StopSignal* stop, std::string& line)
{
    for (;;) {
        // Only the bytes added since the last look are searched: searching all
        // of a long line after every read made its cost grow with its square.
        if (size_t end = pending_.find('\n', scanned_); end != std::string::npos) {
            // With "ab\ncd" pending, line becomes "ab" and "cd" stays for the next call, which
            // searches it before it reads from the socket.
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            scanned_ = 0;
            return ReadStatus::Line;
        }
        scanned_ = pending_.size();
        // Reached only when no line feed was found, so the limit stops unfinished lines. After a
        // time-out or a stop the part read so far stays in pending_, and a later call goes on from
        // it.
        if (pending_.size() > maxLineLength)
            return ReadStatus::TooLong;
        switch (waitFor(fd, POLLIN, deadline, stop)) {
        case WaitResult::Ready:
            break;
        case WaitResult::TimedOut:
            return ReadStatus::TimedOut;
        case WaitResult::Stopped:
            return ReadStatus::Stopped;
        case WaitResult::Failed:
            return ReadStatus::Closed;
        }
        char buffer[8192] = {};
        ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return ReadStatus::Closed;
        // The read leaves the last byte of the buffer zero, and strnlen stops at n or at the first
        // zero byte: "ab", a zero and "cd" in one read add just "ab".
        pending_.append(buffer, ::strnlen(buffer, static_cast<size_t>(n)));
    }
}

// Sends first and waits only when the socket takes no more, so the deadline is checked only in
// those waits. After false, part of the text may already have been sent.
bool writeAll(int fd, const std::string& text, Clock::time_point deadline, const StopSignal* stop)
{
    size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, which would
        // by default end the process.
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (waitFor(fd, POLLOUT, deadline, stop) != WaitResult::Ready)
            return false;
    }
    return true;
}

}  // namespace quon::runtime::sharing
