/*
 * Takes log records by logger handle, drops those below the logger's threshold, and passes the
 * rest to the capture list, the listener and the output descriptor. getLogger turns a name into a
 * handle and works out its threshold from the rules; log then reads the stored threshold without
 * matching patterns again. A rule change recomputes the stored thresholds and tells the registered
 * clients only the differences. Names, clients, output, listener and captures have separate locks;
 * a rule change takes rulesChangeMutex_ first and releases namesMutex_ before it takes
 * clientsMutex_.
 */
#include "Dispatcher.h"
#include "FileOpen.h"

#include "FileSizeLimit.h"
#include "RecordLine.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace quon::sim::logging {
namespace {

// Goes straight to descriptor 2 and not through log(), because the constructor calls it while
// instance() is still initialising its static.
void warn(const std::string& message)
{
    std::string line = "quon logging: " + message + "\n";
    [[maybe_unused]] ssize_t n = quon::templates::platform::limitedWrite(2, line.data(), line.size());
}

// O_APPEND puts each write at the current end of the file, so an existing log is kept; O_CLOEXEC
// keeps the descriptor out of programs started with exec.
int openLogFile(const char* path)
{
    return quon::templates::platform::openForWriting(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

void writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        // A log file at the process's file-size limit ends the log, not the process.
        ssize_t n = templates::platform::limitedWrite(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero also ends the loop, since retrying a write that makes no progress could spin
        // forever.
        if (n <= 0)
            return;  // a log line is not worth failing the caller for
        done += static_cast<size_t>(n);
    }
}

}  // namespace

Dispatcher& Dispatcher::instance()
{
    static Dispatcher* dispatcher = new Dispatcher;
    return *dispatcher;
}

Dispatcher::Dispatcher()
{
    if (const char* text = std::getenv("QUON_LOG")) {
        // Each entry on its own, so that one typo does not silence the rest.
        std::string_view rest = text;
        while (!rest.empty()) {
            size_t comma = rest.find(',');
            std::string_view entry = rest.substr(0, comma);
            // Without a comma, substr above took the whole rest, and emptying it here ends the
            // loop.
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            std::string bad;
            if (auto parsed = parseLevelRules(entry, &bad))
                rules_.insert(rules_.end(), parsed->begin(), parsed->end());
            else
                warn("ignoring QUON_LOG entry \"" + bad + "\" (expected name=level, level 0 to 7)");
        }
    }
    if (const char* path = std::getenv("QUON_LOG_FILE"); path && *path) {
        int fd = openLogFile(path);
        if (fd >= 0) {
            fd_ = fd;
            mode_ = LOGGING_OUTPUT_FILE;
        } else {
            warn(std::string("cannot open QUON_LOG_FILE \"") + path + "\"; writing to standard error");
        }
    }
}

int32_t Dispatcher::registerClient(void* client, LoggingDetachCallback onDetach, LoggingSetLevelCallback onSetLevel)
{
    std::lock_guard<std::mutex> guard(clientsMutex_);
    // A known id gets its callbacks replaced, so no client is listed twice and told twice.
    for (auto& c : clients_) {
        if (c.id == client) {
            c = {client, onDetach, onSetLevel};
            return 0;
        }
    }
    clients_.push_back({client, onDetach, onSetLevel});
    return 0;
}

void Dispatcher::unregisterClient(void* client)
{
    std::lock_guard<std::mutex> guard(clientsMutex_);
    std::erase_if(clients_, [&](const Client& c) { return c.id == client; });
}

// Callbacks run under clientsMutex_, which is not recursive, so onDetach must not call back into
// register, unregister or clientCount. Names, handles and thresholds survive; only the client list
// is emptied.
void Dispatcher::detachAll()
{
    std::lock_guard<std::mutex> guard(clientsMutex_);
    for (auto& c : clients_)
        if (c.onDetach)
            c.onDetach();
    clients_.clear();
}

int32_t Dispatcher::clientCount()
{
    std::lock_guard<std::mutex> guard(clientsMutex_);
    return static_cast<int32_t>(clients_.size());
}

void Dispatcher::getLogger(const char* name, uint32_t* handle, int32_t* threshold)
{
    if (!name)
        name = "";
    // Exclusive even for a lookup, because a new name is added under the same lock. That also
    // keeps a rule change from slipping in between computing the threshold and storing the entry.
    std::unique_lock<std::shared_mutex> guard(namesMutex_);
    auto found = handles_.find(name);
    uint32_t h;
    if (found != handles_.end()) {
        h = found->second;
    } else {
        entries_.emplace_back(name, thresholdFor(rules_, name));
        // The size after the append is the handle: the first name gets 1 and sits at entries_[0],
        // which leaves 0 free as an invalid handle.
        h = static_cast<uint32_t>(entries_.size());
        handles_.emplace(name, h);
    }
    if (handle)
        *handle = h;
    if (threshold)
        *threshold = entries_[h - 1].threshold.load();
}

void Dispatcher::log(uint32_t handle, int32_t level, const char* text)
{
    const Entry* entry = nullptr;
    {
        std::shared_lock<std::shared_mutex> guard(namesMutex_);
        if (handle == 0 || handle > entries_.size())
            return;  // not a handle this dispatcher gave out
        // The pointer stays usable after the lock is released: appending to a deque does not move
        // its elements, entries are not removed, the name is const and the threshold is atomic.
        // The lock is still needed for size() and the indexing, which would race with an append.
        entry = &entries_[handle - 1];
    }
    // The logger's own test may be a moment behind a threshold change.
    if (level < entry->threshold.load())
        return;
    if (!text)
        text = "";
    // Read once, so that the listener and the output line carry the same time.
    const int64_t now = wallClockMicros();
    if (capturing_.load()) {
        std::lock_guard<std::mutex> guard(captureMutex_);
        // Tested again because capturing may have stopped while this thread waited for the lock;
        // the first test spares the lock when no capture runs.
        if (capturing_.load())
            captured_.push_back({handle, level, entry->name, text});
    }
    // A listener that logs itself would take the listener lock again on this
    // thread; its own records skip the listener instead.
    // Initial-exec: a dynamic TLS block of a library opened with dlopen is
    // what LeakSanitizer's tracer misreads at exit (see ThreadId.h).
    __attribute__((tls_model("initial-exec"))) static thread_local bool inListener = false;
    if (!inListener) {
        // Held during the call, so setListener waits for running listeners and the old context is
        // no longer in use once it returns. For the same reason a listener must not call
        // setListener itself.
        std::shared_lock<std::shared_mutex> guard(listenerMutex_);
        if (listener_) {
            inListener = true;
            listener_(listenerContext_, now, entry->name.c_str(), level, text);
            inListener = false;
        }
    }
    write(formatRecordLine(now, entry->name, level, text));
}

void Dispatcher::write(const std::string& line)
{
    // Covers the whole line, so lines from different threads do not mix and setOutput cannot close
    // the descriptor halfway through.
    std::lock_guard<std::mutex> guard(outputMutex_);
    if (mode_ != LOGGING_OUTPUT_OFF && fd_ >= 0)
        writeAll(fd_, line);
}

Dispatcher::Changes Dispatcher::recomputeThresholds()
{
    Changes changes;
    for (size_t i = 0; i < entries_.size(); ++i) {
        int32_t t = thresholdFor(rules_, entries_[i].name);
        // exchange returns the old value, so only real changes are reported. If entries_[2] goes
        // from 7 to 4, the pair is {3, 4}.
        if (entries_[i].threshold.exchange(t) != t)
            changes.emplace_back(static_cast<uint32_t>(i + 1), t);
    }
    return changes;
}

void Dispatcher::tellClients(const Changes& changes)
{
    if (changes.empty())
        return;
    std::lock_guard<std::mutex> guard(clientsMutex_);
    for (auto& c : clients_)
        if (c.onSetLevel)
            for (auto [handle, threshold] : changes)
                c.onSetLevel(handle, threshold);
}

void Dispatcher::applyRules(const std::vector<LevelRule>& rules)
{
    // Held until the clients have been told; otherwise two changes could reach them in the reverse
    // order and leave them with a stale threshold.
    std::lock_guard<std::mutex> order(rulesChangeMutex_);
    Changes changes;
    {
        std::unique_lock<std::shared_mutex> guard(namesMutex_);
        for (const auto& rule : rules)
            std::erase_if(rules_, [&](const LevelRule& r) { return r.pattern == rule.pattern; });
        // New rules go in front, so a replaced rule also moves up. With "quon.*=4,*=7" in force,
        // applying "*=2" gives "*=2,quon.*=4", and quon.a now gets 2.
        rules_.insert(rules_.begin(), rules.begin(), rules.end());
        changes = recomputeThresholds();
    }
    // Called after namesMutex_ is released, so a client's callback may call getLogger or log
    // without deadlocking on it.
    tellClients(changes);
}

void Dispatcher::clearRules()
{
    std::lock_guard<std::mutex> order(rulesChangeMutex_);
    Changes changes;
    {
        std::unique_lock<std::shared_mutex> guard(namesMutex_);
        rules_.clear();
        changes = recomputeThresholds();
    }
    tellClients(changes);
}

int32_t Dispatcher::thresholdOf(const char* name)
{
    std::shared_lock<std::shared_mutex> guard(namesMutex_);
    return thresholdFor(rules_, name ? name : "");
}

int32_t Dispatcher::setOutput(int32_t mode, const char* path)
{
    int newFd;
    switch (mode) {
    case LOGGING_OUTPUT_OFF:
        newFd = -1;
        break;
    case LOGGING_OUTPUT_STDERR:
        newFd = 2;
        break;
    case LOGGING_OUTPUT_FILE:
        if (!path || !*path)
            return -1;
        // Opened before the lock and before any state changes, so a failure leaves the current
        // output working.
        newFd = openLogFile(path);
        if (newFd < 0)
            return -2;
        break;
    default:
        return -1;
    }
    std::lock_guard<std::mutex> guard(outputMutex_);
    // Only a descriptor opened for file output is closed; 0 to 2 are left alone because the rest
    // of the process may use them.
    if (mode_ == LOGGING_OUTPUT_FILE && fd_ > 2)
        ::close(fd_);
    mode_ = mode;
    fd_ = newFd;
    return 0;
}

int32_t Dispatcher::output()
{
    std::lock_guard<std::mutex> guard(outputMutex_);
    return mode_;
}

void Dispatcher::setListener(LoggingRecordListener listener, void* context)
{
    std::unique_lock<std::shared_mutex> guard(listenerMutex_);
    listener_ = listener;
    listenerContext_ = context;
}

void Dispatcher::startCapture()
{
    std::lock_guard<std::mutex> guard(captureMutex_);
    // Cleared under the lock before the flag is set, so the new capture starts empty.
    captured_.clear();
    capturing_ = true;
}

void Dispatcher::stopCapture() { capturing_ = false; }

size_t Dispatcher::capturedCount()
{
    std::lock_guard<std::mutex> guard(captureMutex_);
    return captured_.size();
}

bool Dispatcher::capturedAt(size_t index, Captured& out)
{
    std::lock_guard<std::mutex> guard(captureMutex_);
    if (index >= captured_.size())
        return false;
    // Copies the record out, so the caller's data does not depend on captured_, which may grow or
    // be cleared later.
    out = captured_[index];
    return true;
}

}  // namespace quon::sim::logging
