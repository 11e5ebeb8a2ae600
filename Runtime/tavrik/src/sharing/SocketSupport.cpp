/*
 * Owns descriptors, raises a stop through an eventfd and waits with poll until a descriptor is
 * ready, a deadline passes or the stop is raised. deadlineAfter turns a time-out into one absolute
 * deadline, so waitFor can poll several times without stretching the limit. Nothing here reads the
 * eventfd back to zero, so a raised stop also ends later waits that are given it.
 */
#include "SocketSupport.h"

#include "FileSizeLimit.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quon::runtime::sharing {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int FileDescriptor::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileDescriptor::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!fd_.valid())
        throw std::runtime_error(std::string("Failed to create stop signal; error ") + std::to_string(errno));
}

void StopSignal::signal()
{
    uint64_t one = 1;
    // The counter only needs to become non-zero; a full counter is signalled too.
    [[maybe_unused]] ssize_t n = quon::templates::platform::limitedWrite(fd_.get(), &one, sizeof one);
}

bool StopSignal::signalled() const
{
    pollfd p{fd_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

Clock::time_point deadlineAfter(int32_t timeoutMs)
{
    if (timeoutMs < 0)
        return Clock::time_point::max();
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

WaitResult waitFor(int fd, short events, Clock::time_point deadline, const StopSignal* stop)
{
    for (;;) {
        int timeout = -1;
        if (deadline != Clock::time_point::max()) {
            // Rounding up keeps a remainder such as 0.4 ms from becoming a zero time-out, which
            // would report TimedOut before the deadline.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                timeout = 0;
            else
                timeout = left > 1'000'000 ? 1'000'000 : static_cast<int>(left);
        }
        pollfd p[2] = {{fd, events, 0}, {stop ? stop->fd() : -1, POLLIN, 0}};
        int n = ::poll(p, stop ? 2 : 1, timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return WaitResult::Failed;
        }
        // Tested before the descriptor, so a stop wins when both are ready.
        if (stop && (p[1].revents & POLLIN))
            return WaitResult::Stopped;
        if (n > 0 && p[0].revents != 0)
            return WaitResult::Ready;  // errors and hang-ups show on the next read or write
        // A poll cut at 1,000,000 ms with time left, as for a 30-minute deadline, goes round
        // again.
        if (timeout == 0 || (deadline != Clock::time_point::max() && Clock::now() >= deadline))
            return WaitResult::TimedOut;
    }
}

}  // namespace quon::runtime::sharing
