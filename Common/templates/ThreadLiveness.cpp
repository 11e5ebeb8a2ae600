#include "ThreadLiveness.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quon::templates::platform {
namespace {

struct ThreadStat {
    char state = 0;
    uint32_t startTime = 0;
};

enum class StatRead { Read, Missing, Unknown };

// Reads state and start time from a /proc stat file.
StatRead readStat(const char* path, ThreadStat& out)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? StatRead::Missing : StatRead::Unknown;
    char text[1024];
    ssize_t n;
    do
        n = ::read(fd, text, sizeof text - 1);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0)
        return StatRead::Unknown;
    text[n] = 0;
    // The command name may hold anything, ')' too: the fields start after the last one.
    const char* p = std::strrchr(text, ')');
    if (!p || p[1] != ' ' || !p[2])
        return StatRead::Unknown;
    p += 2;
    out.state = *p;
    // Field 3 is the state; the start time is field 22.
    for (int field = 3; field < 22; ++field) {
        p = std::strchr(p, ' ');
        if (!p)
            return StatRead::Read;  // a state without a start time
        ++p;
    }
    out.startTime = static_cast<uint32_t>(std::strtoull(p, nullptr, 10));
    return StatRead::Read;
}

bool procIsMounted()
{
    static const bool mounted = ::access("/proc/self/stat", R_OK) == 0;
    return mounted;
}

}  // namespace

uint32_t ownThreadStartTime()
{
    ThreadStat stat;
    return readStat("/proc/thread-self/stat", stat) == StatRead::Read ? stat.startTime : 0;
}

bool threadHasEnded(uint32_t tid, uint32_t startTime)
{
    if (tid == 0)
        return false;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%u/stat", tid);
    ThreadStat stat;
    switch (readStat(path, stat)) {
    case StatRead::Missing:
        return procIsMounted();
    case StatRead::Unknown:
        return false;
    case StatRead::Read:
        break;
    }
    if (stat.state == 'Z' || stat.state == 'X' || stat.state == 'x')
        return true;
    return startTime != 0 && stat.startTime != 0 && stat.startTime != startTime;
}

}  // namespace quon::templates::platform
