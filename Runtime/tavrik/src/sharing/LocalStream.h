#pragma once
// Local stream endpoints for the JSON-RPC pipe transport: AF_UNIX stream
// sockets at <runtime dir>/pipe/<name>, line framing with deadlines, and the
// peer-user check that keeps other users of the machine out.
#include "LibraryEnd.h"
#include "SocketSupport.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace quon::runtime::sharing {

// Who may talk to a pipe endpoint. OwnerOnly: socket file mode 0600 and the
// peer must run under our user (both directions are checked); AnyUser widens
// it to every local user.
enum class PipeAccess { OwnerOnly, AnyUser };

// Socket path of a pipe name; creates the pipe folder (mode 0700) on the way.
std::string localPipePath(const std::string& name);

// The path is served already, by a listener of this very process.
class PipeServedHere : public EndpointError {
public:
    using EndpointError::EndpointError;
};

// The path is served already, by a live listener of another process.
class PipeServedElsewhere : public EndpointError {
public:
    using EndpointError::EndpointError;
};

// The listening end. Binds the path (replacing a stale socket that nobody
// answers on, never a live one or a non-socket file) and removes it again
// when destroyed, or at the end of the library copy while it still listens,
// if it is still ours (LibraryEnd.h; never in a fork child: the file is its
// parent's). Once that end has begun none is made. Throws EndpointError
// naming the path and the error number (PipeServedHere when this process
// serves the path already, PipeServedElsewhere when another one does).
class LocalListener final : private templates::platform::GivenBackAtLibraryEnd {
public:
    LocalListener(const std::string& path, PipeAccess access);
    ~LocalListener();
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;
    int fd() const { return fd_.get(); }

private:
    // Removes the socket file if the path still names the one bound here.
    void releaseName() override;

    std::string path_;
    FileDescriptor fd_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    uint64_t generation_ = 0;
};

enum class ConnectResult { Connected, Missing, Busy, Refused };

// Connects to a listening path; waits up to busyWaitMs while the server's
// queue is full. Refused also covers a peer of another user.
ConnectResult connectLocal(const std::string& path, PipeAccess access, int32_t busyWaitMs, FileDescriptor& out);

// True when the connected peer may be served under the access rule.
bool peerAllowed(int fd, PipeAccess access);

enum class ReadStatus { Line, TimedOut, Closed, Stopped, TooLong };

// Gathers one line (without its line feed) from a stream. Reads at most
// 8191 bytes at a time; bytes after a zero byte within one read are dropped.
class LineReader {
public:
    static constexpr size_t maxLineLength = 32u << 20;
    ReadStatus readLine(int fd, Clock::time_point deadline, const StopSignal* stop, std::string& line);
    // Nothing of a line read yet (a connection that closes now sent nothing).
    bool holdsNothing() const { return pending_.empty(); }

private:
    std::string pending_;
    size_t scanned_ = 0;  // bytes of pending_ known to hold no line feed
};

// Writes all of text; false on failure, time-out or stop.
bool writeAll(int fd, const std::string& text, Clock::time_point deadline, const StopSignal* stop);

}  // namespace quon::runtime::sharing
