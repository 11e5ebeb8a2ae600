#include "ProcessIdentity.h"
#include "FileOpen.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace quon::templates::platform {
namespace {

constexpr int startTimeField = 22;

}  // namespace

std::string procStatLine(const std::string& which)
{
    const int fd = quon::templates::platform::openKernelFile(("/proc/" + which + "/stat").c_str());
    if (fd < 0)
        return {};
    // The line is short (command name at most 64 bytes with the kernel's
    // escaping, 52 numbers); read until its end all the same.
    std::string text;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

std::optional<std::string_view> statLineField(std::string_view line, int wanted)
{
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    int32_t pid = 0;
    const auto [pidEnd, pidError] = std::from_chars(line.data(), line.data() + open, pid);
    if (pidError != std::errc() || pid <= 0 || pidEnd != line.data() + open - 1 || line[open - 1] != ' ')
        return std::nullopt;
    // Fields 3 on: each after one space.
    size_t at = close + 1;
    for (int field = 3; field <= wanted; ++field) {
        if (at >= line.size() || line[at] != ' ')
            return std::nullopt;
        const size_t begin = at + 1;
        at = line.find_first_of(" \n", begin);
        if (at == std::string_view::npos)
            at = line.size();
        if (at == begin)
            return std::nullopt;
        if (field == wanted)
            return line.substr(begin, at - begin);
    }
    return std::nullopt;
}

std::optional<uint64_t> startTimeInStatLine(std::string_view line)
{
    return statLineNumber(line, startTimeField);
}

std::optional<uint64_t> statLineNumber(std::string_view line, int field)
{
    const std::optional<std::string_view> text = statLineField(line, field);
    if (!text)
        return std::nullopt;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size())
        return std::nullopt;
    return value;
}

std::optional<ProcessIdentity> identityOf(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    const std::optional<uint64_t> start = startTimeInStatLine(procStatLine(std::to_string(pid)));
    if (!start)
        return std::nullopt;
    return ProcessIdentity{static_cast<int32_t>(pid), 0, *start};
}

ProcessIdentity currentProcessIdentity()
{
    // Asked on every board call: read once per process, and again in a fork
    // child. No lock (a fork could leave it taken in the child): racing
    // first callers store the same values.
    static std::atomic<int32_t> pid{0};
    static std::atomic<uint64_t> start{0};
    static const int registered = pthread_atfork(nullptr, nullptr, [] { pid.store(0); });
    (void)registered;
    int32_t id = pid.load(std::memory_order_acquire);
    if (id == 0) {
        // /proc/self is this process whatever the pid namespace of /proc.
        start.store(startTimeInStatLine(procStatLine("self")).value_or(0), std::memory_order_relaxed);
        id = static_cast<int32_t>(::getpid());
        pid.store(id, std::memory_order_release);
    }
    return ProcessIdentity{id, 0, start.load(std::memory_order_relaxed)};
}

}  // namespace quon::templates::platform
