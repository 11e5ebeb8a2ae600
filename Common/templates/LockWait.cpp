#include "LockWait.h"

#include "ProcessIdentity.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace quon::templates::platform {

LockHolderStopped::LockHolderStopped(const std::string& what, int32_t pid)
    : std::runtime_error(what + " is held by the stopped process " + std::to_string(pid)),
      pid_(pid)
{
}
namespace {

using Clock = std::chrono::steady_clock;

// How often a flock waiter tries again.
constexpr auto kFilePollInterval = std::chrono::milliseconds(5);

constexpr int kStateField = 3;
constexpr int kUtimeField = 14;
constexpr int kStimeField = 15;
constexpr int kStartTimeField = 22;

// The thread group of a thread id (its "Tgid:" line); 0 when not there.
pid_t threadGroupOf(pid_t tid)
{
    std::ifstream status("/proc/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Tgid:", 0) == 0)
            return static_cast<pid_t>(std::strtol(line.c_str() + 5, nullptr, 10));
    return 0;
}

// The first number of a schedstat file: nanoseconds on a processor.
uint64_t runNanoseconds(const std::string& path)
{
    std::ifstream in(path);
    uint64_t ns = 0;
    return in >> ns ? ns : 0;
}

std::atomic<int>& lockWord(pthread_mutex_t& mutex)
{
    static_assert(sizeof(int) == sizeof(std::atomic<int>) && std::atomic<int>::is_always_lock_free);
    return *reinterpret_cast<std::atomic<int>*>(&mutex.__data.__lock);
}

timespec monotonicTimespec(Clock::time_point t)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

Clock::time_point sliceEnd(const LockWaitLimits& limits, Clock::time_point now)
{
    const auto end = now + kHolderLookInterval;
    return limits.deadline ? std::min(*limits.deadline, end) : end;
}

// Keeps the last look at the holder and tells when two in a row show a
// holder that made no progress. Looks at the caller's own process are
// never kept: it does not wait for itself as for a stopped peer.
class HolderWatch {
public:
    // True when the holder is found paused since the last look.
    bool paused(std::optional<HolderLook> look)
    {
        if (look && look->pid == ::getpid())
            look.reset();
        const bool stopped = look && last_ && pausedBetween(*last_, *look);
        last_ = look;
        return stopped;
    }
    pid_t pid() const { return last_ ? last_->pid : 0; }

private:
    std::optional<HolderLook> last_;
};

// The process holding an flock on the file of `fd` that keeps a lock of
// `operation` out, from /proc/locks; 0 when none is found.
pid_t fileLockHolder(int fd, int operation)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return 0;
    char device[64];
    std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (const pid_t pid = fileLockHolderInLine(line, device, operation); pid > 0)
            return pid;
    return 0;
}

}  // namespace

// "1: FLOCK  ADVISORY  WRITE 4242 00:1a:1234 0 EOF": number, type, kind,
// access, pid, device:inode, range. Waiters' lines have "->" after the number.
pid_t fileLockHolderInLine(std::string_view line, std::string_view device, int operation)
{
    std::string_view fields[6];
    size_t count = 0;
    for (size_t at = 0; count < 6;) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos)
            break;
        const size_t end = std::min(line.find_first_of(" \t", at), line.size());
        fields[count++] = line.substr(at, end - at);
        at = end;
    }
    if (count < 6 || fields[1] != "FLOCK" || fields[5] != device)
        return 0;
    if (operation == LOCK_SH && fields[3] != "WRITE")
        return 0;  // sharers do not keep a sharer out
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), pid);
    return error == std::errc() && end == fields[4].data() + fields[4].size() && pid > 0 ? pid : 0;
}

uint64_t ownPidNamespace()
{
    struct stat st {};
    return ::stat("/proc/self/ns/pid", &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

std::optional<HolderLook> lookAtHolder(pid_t pid, pid_t tid, uint64_t acquisitions)
{
    if (tid > 0 && pid <= 0)
        pid = threadGroupOf(tid);
    if (pid <= 0)
        return std::nullopt;
    // A thread's own line; a process-held lock's holder is the whole process.
    const std::string task =
        tid > 0 ? "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) : "/proc/" + std::to_string(pid);
    const std::string line = procStatLine(task.substr(6));
    const std::optional<std::string_view> state = statLineField(line, kStateField);
    const std::optional<uint64_t> utime = statLineNumber(line, kUtimeField);
    const std::optional<uint64_t> stime = statLineNumber(line, kStimeField);
    const std::optional<uint64_t> start = statLineNumber(line, kStartTimeField);
    if (!state || !utime || !stime || !start)
        return std::nullopt;
    HolderLook look;
    look.tid = tid;
    look.pid = pid;
    look.startTime = *start;
    look.acquisitions = acquisitions;
    look.cpuTicks = *utime + *stime;
    look.runNs = tid > 0 ? runNanoseconds(task + "/schedstat") : 0;
    look.stopped = *state == "T" || *state == "t";
    return look;
}

bool pausedBetween(const HolderLook& first, const HolderLook& second)
{
    return first.stopped && second.stopped && first.tid == second.tid && first.pid == second.pid &&
           first.startTime == second.startTime && first.acquisitions == second.acquisitions &&
           first.cpuTicks == second.cpuTicks && first.runNs == second.runNs;
}

namespace {

LockWaitResult taken(SharedMutexRef lock, int result)
{
    LockWaitResult r;
    r.outcome = LockWaitOutcome::Acquired;
    r.abandoned = result == EOWNERDEAD;
    settleTake(lock, result);
    return r;
}

}  // namespace

LockWaitResult tryLockSharedMutex(SharedMutexRef lock, const LockRepair& repair)
{
    int r = pthread_mutex_trylock(&lock.mutex);
    if (r != 0 && r != EOWNERDEAD && repair) {
        repair(r);
        r = pthread_mutex_trylock(&lock.mutex);
    }
    if (r == 0 || r == EOWNERDEAD)
        return taken(lock, r);
    return {};
}

LockWaitResult lockSharedMutex(SharedMutexRef lock, const LockWaitLimits& limits, const LockRepair& repair)
{
    if (LockWaitResult r = tryLockSharedMutex(lock, repair); r.acquired())
        return r;
    // Whether the holder can be looked at is asked at the first look, after
    // a whole slice: a wait that a working holder ends sooner reads nothing.
    std::optional<bool> canLook;
    HolderWatch watch;
    for (;;) {
        const auto now = Clock::now();
        if (limits.deadline && now >= *limits.deadline)
            return {};
        const timespec until = monotonicTimespec(sliceEnd(limits, now));
        const int r = pthread_mutex_clocklock(&lock.mutex, CLOCK_MONOTONIC, &until);
        if (r == 0 || r == EOWNERDEAD)
            return taken(lock, r);
        if (repair)
            repair(r);
        else if (r != ETIMEDOUT)
            std::this_thread::sleep_until(sliceEnd(limits, Clock::now()));  // nothing to put it right with
        if (limits.givenUp && limits.givenUp())
            return {};
        if (!limits.refuseStoppedHolder)
            continue;
        if (!canLook) {
            const uint64_t ownNamespace = ownPidNamespace();
            canLook = lock.pidNamespace == 0 || ownNamespace == 0 || lock.pidNamespace == ownNamespace;
        }
        if (!*canLook)
            continue;
        const pid_t holder = lockWord(lock.mutex).load(std::memory_order_relaxed) & FUTEX_TID_MASK;
        const uint64_t acquisitions = std::atomic_ref<uint64_t>(lock.acquisitions).load(std::memory_order_relaxed);
        if (watch.paused(holder > 0 ? lookAtHolder(0, holder, acquisitions) : std::nullopt))
            return {LockWaitOutcome::HolderStopped, watch.pid(), false};
    }
}

LockWaitResult lockSharedFile(int fd, int operation, const LockWaitLimits& limits)
{
    HolderWatch watch;
    auto nextLook = Clock::now() + kHolderLookInterval;
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0)
            return {LockWaitOutcome::Acquired, 0, false};
        if (errno != EWOULDBLOCK && errno != EINTR)
            return {};
        const auto now = Clock::now();
        if (limits.deadline && now >= *limits.deadline)
            return {};
        if (now >= nextLook) {
            nextLook = now + kHolderLookInterval;
            if (limits.givenUp && limits.givenUp())
                return {};
            if (limits.refuseStoppedHolder) {
                const pid_t holder = fileLockHolder(fd, operation);
                if (watch.paused(holder > 0 ? lookAtHolder(holder, 0, 0) : std::nullopt))
                    return {LockWaitOutcome::HolderStopped, watch.pid(), false};
            }
        }
        auto wake = now + kFilePollInterval;
        if (limits.deadline)
            wake = std::min(wake, *limits.deadline);
        std::this_thread::sleep_until(wake);
    }
}

LockWaitResult lockFileGate(int fd, std::chrono::steady_clock::time_point deadline)
{
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &range) == 0)
            return {LockWaitOutcome::Acquired, 0, false};
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            return {};
        const auto now = Clock::now();
        if (now >= deadline)
            return {};
        std::this_thread::sleep_until(std::min(deadline, now + kFilePollInterval));
    }
}

}  // namespace quon::templates::platform
