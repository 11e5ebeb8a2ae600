#pragma once
// Small POSIX helpers shared by the pipe and datagram transports: an owned
// descriptor, a stop signal that wakes a thread blocked in poll (a descriptor
// that another thread is blocked on is never closed under its feet), and
// waits with a deadline.
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace quon::runtime::sharing {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// An eventfd that stays readable once signalled. Thread-safe.
class StopSignal {
public:
    StopSignal();  // throws std::runtime_error when no eventfd can be made
    void signal();
    bool signalled() const;
    int fd() const { return fd_.get(); }

private:
    FileDescriptor fd_;
};

// An endpoint that cannot be set up (socket, bind, listen): the text names
// the step, the address or path and the error number, which error() keeps.
class EndpointError : public std::runtime_error {
public:
    EndpointError(const std::string& text, int error) : std::runtime_error(text), error_(error) {}
    int error() const { return error_; }

private:
    int error_;
};

using Clock = std::chrono::steady_clock;

enum class WaitResult { Ready, TimedOut, Stopped, Failed };

// Waits until fd has the events (POLLIN or POLLOUT), the deadline passes or
// stop is signalled. A deadline of Clock::time_point::max() waits without
// limit. On Failed, errno tells why.
WaitResult waitFor(int fd, short events, Clock::time_point deadline, const StopSignal* stop);

// Deadline for a time-out in milliseconds; a negative time-out has none.
Clock::time_point deadlineAfter(int32_t timeoutMs);

// Errno code that reports a wait or receive ended because the owner closed
// the endpoint.
inline constexpr int closedByOwnerError = 125;  // ECANCELED

}  // namespace quon::runtime::sharing
