#pragma once
// One end of a local named pipe: an AF_UNIX stream socket at
// <runtime dir>/pipe/<name>, mode 0600, whose peer must run under the same
// user. Blocking waits use poll() together with an eventfd, so that close()
// from another thread wakes a blocked reader without closing the descriptor
// under it; the descriptor is closed once the last blocked call has left.
// Thread guarantees: close() and isOpen() may be called from any thread;
// readLines() and write() may each run on one thread at a time.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quon::templates::platform {

class NamedPipe {
public:
    // Results of readLines().
    enum ReadStatus : int32_t { LineRefused = 0, TimedOut = 1, Closed = 2, Failed = 3 };

    NamedPipe();
    virtual ~NamedPipe();
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    // Hooks, in this order for derived endpoints.
    virtual void onError(const std::string& text);
    // A server accepted a client; the descriptor belongs to the hook from now on.
    virtual void onConnection(int fd);
    // One line without its line feed; false ends readLines().
    virtual bool onLine(const std::string& line);
    // A server's pipe accepts clients from now on.
    virtual void onListening();

    // Client side: connects to an existing pipe. A full backlog (all instances
    // busy) is retried for up to busyWaitMs. False after onError() with
    // "CreateFile(...) failed." (no such pipe, refused, foreign peer) or
    // "WaitNamedPipe(10s, ...) failed." (busy for the whole wait).
    bool connect(const std::string& name, uint32_t busyWaitMs = 10000);

    // Takes over a connected descriptor (one a server handed to onConnection).
    void adopt(int fd);

    // Splits the input into lines and hands each to onLine() until it answers
    // false (LineRefused), the time-out passes (TimedOut; negative: no limit),
    // the peer closes or close() is called (Closed) or a read fails (Failed).
    ReadStatus readLines(int32_t timeoutMs = -1);

    // Writes all bytes; false after onError("WriteFile(...) failed.").
    bool write(const std::string& text);

    // Server side: serves the pipe until stopServing(), handing every accepted
    // client to onConnection(). Returns after onError("CreateNamedPipeA(...)
    // failed. <path>; error <errno>") when the pipe cannot be created.
    void serve(const std::string& name, int backlog = 16);
    void stopServing();

    // Sets the stop flag, wakes blocked calls and closes the pipe (at once, or
    // when the last blocked call has returned). Safe from any thread.
    void close();
    bool isOpen() const;
    bool stopRequested() const { return stop_.load(); }
    // Drops input received but not yet split into lines.
    void discardPending()
    {
        pending_.clear();
        scanned_ = 0;
    }
    const std::string& name() const { return name_; }

    // Where the socket of a pipe name lives.
    static std::string socketPath(const std::string& name);

private:
    enum class Wait { Ready, TimedOut, Cancelled, Failed };
    Wait waitFor(int fd, short events, int timeoutMs);
    int enter();  // the descriptor for one blocking call, or -1
    void leave();
    void closeLocked();
    void resetCancel();

    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    int fd_ = -1;
    int cancelFd_ = -1;
    int activeCalls_ = 0;
    bool closePending_ = false;
    std::string name_;
    std::string pending_;
    size_t scanned_ = 0;  // bytes of pending_ known to hold no line feed
    std::vector<int> zombies_;  // closed once no call uses them
};

// The statically built objects every library keeps for its named-pipe users:
// the mutex that serialises the generic-service facade (plain, not
// recursive) and the default callbacks of the JSON-RPC transports (immutable;
// callers copy them). Built on first use, so no static-order problem.
namespace pipe_statics {
using TextCallback = std::function<void(const std::string&)>;
using PlainCallback = std::function<void()>;

std::mutex& facadeMutex();
// Two text callbacks that ignore their text.
const TextCallback& ignoreText();
const TextCallback& ignoreTextToo();
// Two text callbacks that throw std::logic_error with their text.
const TextCallback& throwText();
const TextCallback& throwTextToo();
// Three callbacks without arguments that do nothing.
const PlainCallback& doNothing();
const PlainCallback& doNothingToo();
const PlainCallback& doNothingEither();
}  // namespace pipe_statics

}  // namespace quon::templates::platform
