#include "LockWait.h"

#include "ReadBounds.h"
#include "FileOpen.h"
#include "FileSizeLimit.h"

#include "ProcessIdentity.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <linux/futex.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quon::templates::platform {

std::optional<pid_t> fileLockLineHolder(std::string_view line, std::string_view device, int operation);

const char* const stopAfterLockName = std::getenv("QUON_TEST_STOP_AFTER_LOCK");
const char* const lockLogPath = std::getenv("QUON_TEST_LOG_LOCKS");
const bool lockHooks = stopAfterLockName || lockLogPath;

// "name" stops at the first take of that lock, "name@N" at the N-th.
void stopAfterTaking(std::string_view name)
{
    if (lockLogPath) {
        // One line a take, appended whole (O_APPEND): the takes of every
        // thread and process that share the file.
        const std::string line = std::string(name) + "\n";
        const int fd = openForWriting(lockLogPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)!limitedWrite(fd, line.data(), line.size());
            ::close(fd);
        }
    }
    if (!stopAfterLockName)
        return;
    static const std::string_view wanted = std::string_view(stopAfterLockName).substr(
        0, std::string_view(stopAfterLockName).find('@'));
    static const long nth = std::max(1L, std::strchr(stopAfterLockName, '@')
                                             ? std::strtol(std::strchr(stopAfterLockName, '@') + 1, nullptr, 10)
                                             : 1L);
    static std::atomic<long> takes{0};
    if (name == wanted && takes.fetch_add(1) + 1 == nth)
        ::raise(SIGSTOP);
}

std::string describeHolder(const LockWaitResult& r)
{
    if (r.outcome == LockWaitOutcome::HolderStopped)
        return "the stopped process " + std::to_string(r.holderPid);
    if (r.outcome != LockWaitOutcome::HolderUnseen)
        return {};
    switch (r.unseen) {
    case UnseenHolder::OtherNamespace:
        return "a process of another PID namespace, which this one cannot look at" +
               (r.holderNamespace ? " (pid:[" + std::to_string(r.holderNamespace) + "])" : std::string());
    case UnseenHolder::Unnamed:
        return "one of its users, whom the kernel does not name (none of them was found stopped)";
    case UnseenHolder::None:
        break;
    }
    return "a process that cannot be looked at";
}

LockHolderStopped::LockHolderStopped(const std::string& what, const LockWaitResult& r)
    : std::runtime_error(what + " is held by " + describeHolder(r)), pid_(r.holderPid)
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
    platform::PlainFileInput status("/proc/" + std::to_string(tid) + "/status", platform::kKernelText, platform::PlainFileInput::Source::kernelFile);
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Tgid:", 0) == 0)
            return static_cast<pid_t>(std::strtol(line.c_str() + 5, nullptr, 10));
    return 0;
}

// Whether the tracer of a thread in a trace stop ("t") is about to let it
// run: the tracer is runnable (strace -f on a starved processor, between
// two of its thousands of stops a second). A debugger waiting for its user
// sleeps; so does a tracer that holds a process stopped by a signal.
// `task`: "/proc/<pid>" or "/proc/<pid>/task/<tid>".
bool tracerLetsRun(const std::string& task)
{
    platform::PlainFileInput status(task + "/status", platform::kKernelText, platform::PlainFileInput::Source::kernelFile);
    pid_t tracer = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("TracerPid:", 0) == 0) {
            tracer = static_cast<pid_t>(std::strtol(line.c_str() + 10, nullptr, 10));
            break;
        }
    // The waiter itself (running while it looks) lets nothing run meanwhile.
    if (tracer <= 0 || tracer == ::gettid())
        return false;
    const std::string line = procStatLine(std::to_string(tracer));
    const std::optional<std::string_view> state = statLineField(line, kStateField);
    return state && *state == "R";
}

// The first number of a schedstat file: nanoseconds on a processor.
uint64_t runNanoseconds(const std::string& path)
{
    platform::PlainFileInput in(path, platform::kKernelText, platform::PlainFileInput::Source::kernelFile);
    uint64_t ns = 0;
    return in >> ns ? ns : 0;
}

// A process-held lock's holder by all of its threads: stopped only when each
// is, and its time on a processor their sum. The process's line alone shows
// the first thread and whole ticks: a process stepped by a tracer (stopped
// often, let run each time) that mostly sleeps would look the same twice,
// while each step it is let run adds to some thread's nanoseconds.
void lookAtEveryThread(const std::string& process, HolderLook& look)
{
    DIR* tasks = ::opendir((process + "/task").c_str());
    if (!tasks)
        return;
    uint64_t runNs = 0;
    bool everyStopped = true;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const std::string task = process + "/task/" + entry->d_name;
        runNs += runNanoseconds(task + "/schedstat");
        if (!everyStopped)
            continue;
        const std::string line = procStatLine(task.substr(6));
        const std::optional<std::string_view> state = statLineField(line, kStateField);
        everyStopped = state && (*state == "T" || (*state == "t" && !tracerLetsRun(task)));
    }
    ::closedir(tasks);
    look.runNs = runNs;
    look.stopped = look.stopped && everyStopped;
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
    return std::min(limits.deadline, now + kHolderLookInterval);
}

LockWaitResult unseen(UnseenHolder holder, uint64_t pidNamespace = 0)
{
    LockWaitResult r;
    r.outcome = LockWaitOutcome::HolderUnseen;
    r.unseen = holder;
    r.holderNamespace = pidNamespace;
    return r;
}

LockWaitResult stoppedHolder(pid_t pid)
{
    LockWaitResult r;
    r.outcome = LockWaitOutcome::HolderStopped;
    r.holderPid = pid;
    return r;
}

LockWaitResult acquiredNow()
{
    LockWaitResult r;
    r.outcome = LockWaitOutcome::Acquired;
    return r;
}


// The last holder found stopped by a wait of this process: a later wait
// that meets it again with no progress since (the same acquisition, no CPU
// time) needs no second look, so that a call made of many steps beside a
// stopped holder is refused about as fast as one step.
class StoppedHolderMemo {
public:
    static void remember(const HolderLook& look)
    {
        std::lock_guard<std::mutex> guard(mutex());
        last() = look;
        any().store(true, std::memory_order_relaxed);
    }
    // Whether any holder was found stopped yet: a wait looks at once only then.
    static bool anyRemembered() { return any().load(std::memory_order_relaxed); }
    static bool seenStopped(const HolderLook& look)
    {
        std::lock_guard<std::mutex> guard(mutex());
        return last() && pausedBetween(*last(), look);
    }

private:
    static std::atomic<bool>& any()
    {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static std::mutex& mutex()
    {
        static auto* m = new std::mutex;
        return *m;
    }
    static std::optional<HolderLook>& last()
    {
        static auto* l = new std::optional<HolderLook>;
        return *l;
    }
};

// Keeps the last look at the holder and tells when two in a row show a
// holder that made no progress. Looks at the caller's own process are
// never kept: it does not wait for itself as for a stopped peer.
class HolderWatch {
public:
    // True when the holder is found paused since the last look (or since a
    // wait before found it stopped).
    bool paused(std::optional<HolderLook> look)
    {
        if (look && look->pid == ::getpid())
            look.reset();
        const bool stopped =
            look && ((last_ && pausedBetween(*last_, *look)) || (!last_ && StoppedHolderMemo::seenStopped(*look)));
        if (stopped)
            StoppedHolderMemo::remember(*look);
        last_ = look;
        return stopped;
    }
    pid_t pid() const { return last_ ? last_->pid : 0; }

private:
    std::optional<HolderLook> last_;
};

// The "<major>:<minor>:<inode>" of the file of `fd` as /proc/locks prints
// it; empty when it cannot be told.
std::string lockDevice(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {};
    char device[64];
    std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return device;
}

// The processes holding an flock on the file of `fd` that keeps a lock of
// `operation` out (LOCK_SH: writers only), from /proc/locks; 0 for a holder
// the kernel does not show by its id here (another PID namespace).
std::vector<pid_t> fileLockHolders(int fd, int operation)
{
    std::vector<pid_t> holders;
    const std::string device = lockDevice(fd);
    if (device.empty())
        return holders;
    platform::PlainFileInput locks("/proc/locks", platform::kKernelText, platform::PlainFileInput::Source::kernelFile);
    for (std::string line; std::getline(locks, line);)
        if (const std::optional<pid_t> pid = fileLockLineHolder(line, device, operation))
            holders.push_back(*pid);
    return holders;
}

}  // namespace

// "1: FLOCK  ADVISORY  WRITE 4242 00:1a:1234 0 EOF": number, type, kind,
// access, pid, device:inode, range. Waiters' lines have "->" after the number.
// The holder's id, 0 when the kernel shows none here; nullopt for another line.
std::optional<pid_t> fileLockLineHolder(std::string_view line, std::string_view device, int operation)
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
        return std::nullopt;
    if (operation == LOCK_SH && fields[3] != "WRITE")
        return std::nullopt;  // sharers do not keep a sharer out
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), pid);
    return error == std::errc() && end == fields[4].data() + fields[4].size() && pid > 0 ? pid : 0;
}

pid_t fileLockHolderInLine(std::string_view line, std::string_view device, int operation)
{
    return fileLockLineHolder(line, device, operation).value_or(0);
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
    look.stopped = *state == "T" || (*state == "t" && !tracerLetsRun(task));
    if (tid <= 0)
        lookAtEveryThread(task, look);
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
    auto lookAtLockHolder = [&] {
        const pid_t holder = lockWord(lock.mutex).load(std::memory_order_relaxed) & FUTEX_TID_MASK;
        const uint64_t acquisitions = std::atomic_ref<uint64_t>(lock.acquisitions).load(std::memory_order_relaxed);
        return watch.paused(holder > 0 ? lookAtHolder(0, holder, acquisitions) : std::nullopt);
    };
    // A holder this process found stopped a moment ago is refused at once.
    if (limits.refuseStoppedHolder && canLook && StoppedHolderMemo::anyRemembered() && lookAtLockHolder())
        return stoppedHolder(watch.pid());
    for (;;) {
        const auto now = Clock::now();
        if (now >= limits.deadline) {
            if (!canLook)
                return unseen(UnseenHolder::OtherNamespace, lock.pidNamespace);
            return {};
        }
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
        if (lookAtLockHolder())
            return stoppedHolder(watch.pid());
    }
}

namespace {

// Looks at every process that holds an flock on a file, each watched on its
// own: one found stopped is the answer, and one that the kernel does not
// show here is remembered for the answer at the deadline. Some kernels show
// a holder of another PID namespace as pid 0, others leave its line out: a
// lock still busy whose last look listed nobody is held by such a process.
class FileHoldersWatch {
public:
    FileHoldersWatch(int fd, int operation) : fd_(fd), operation_(operation) {}

    // The pid of a holder found stopped since the last look; 0 otherwise.
    pid_t look()
    {
        std::vector<std::pair<pid_t, HolderWatch>> next;
        pid_t stopped = 0;
        const std::vector<pid_t> holders = fileLockHolders(fd_, operation_);
        nobodyListed_ = holders.empty();
        for (const pid_t pid : holders) {
            if (pid == 0) {
                unseen_ = true;
                continue;
            }
            HolderWatch watch;
            for (auto& [seen, kept] : watches_)
                if (seen == pid)
                    watch = kept;
            if (watch.paused(lookAtHolder(pid, 0, 0)) && stopped == 0)
                stopped = pid;
            next.emplace_back(pid, watch);
        }
        watches_ = std::move(next);
        return stopped;
    }

    // The answer at the deadline. busy: the flock itself is what is waited
    // for, so a holder there is, listed or not.
    LockWaitResult atDeadline(bool busy) const
    {
        return unseen_ || (busy && nobodyListed_) ? unseen(UnseenHolder::OtherNamespace) : LockWaitResult{};
    }

private:
    int fd_;
    int operation_;
    std::vector<std::pair<pid_t, HolderWatch>> watches_;
    bool unseen_ = false;
    bool nobodyListed_ = false;
};

}  // namespace

LockWaitResult lockSharedFile(int fd, int operation, const LockWaitLimits& limits)
{
    FileHoldersWatch holders(fd, operation);
    auto nextLook = Clock::now() + kHolderLookInterval;
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0)
            return acquiredNow();
        if (errno != EWOULDBLOCK && errno != EINTR)
            return {};
        const auto now = Clock::now();
        if (now >= limits.deadline)
            return holders.atDeadline(true);
        if (now >= nextLook) {
            nextLook = now + kHolderLookInterval;
            if (limits.givenUp && limits.givenUp())
                return {};
            if (limits.refuseStoppedHolder)
                if (const pid_t stopped = holders.look())
                    return stoppedHolder(stopped);
        }
        std::this_thread::sleep_until(std::min(now + kFilePollInterval, limits.deadline));
    }
}

// The gate's holder is one of the file's flock holders (every user of a
// block holds its file shared while it has it open).
LockWaitResult lockFileGate(int fd, const LockWaitLimits& limits)
{
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    FileHoldersWatch users(fd, LOCK_EX);
    auto nextLook = Clock::now() + kHolderLookInterval;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &range) == 0)
            return acquiredNow();
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            return {};
        const auto now = Clock::now();
        if (now >= limits.deadline) {
            // The gate's holder may hold no flock: nobody listed says nothing.
            LockWaitResult r = users.atDeadline(false);
            if (r.outcome != LockWaitOutcome::HolderUnseen)
                r = unseen(UnseenHolder::Unnamed);
            return r;
        }
        if (now >= nextLook) {
            nextLook = now + kHolderLookInterval;
            if (limits.givenUp && limits.givenUp())
                return {};
            if (limits.refuseStoppedHolder)
                if (const pid_t stopped = users.look())
                    return stoppedHolder(stopped);
        }
        std::this_thread::sleep_until(std::min(limits.deadline, now + kFilePollInterval));
    }
}

}  // namespace quon::templates::platform
