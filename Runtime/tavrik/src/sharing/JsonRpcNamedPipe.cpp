/*
 * Carries JSON-RPC lines over a local socket, one connection per call. The server binds in
 * listen() or, failing that, in run(), then waits for either a client or the stop signal, reads
 * one line, passes it to processMessage and writes back any reply before it accepts the next
 * client. The listening state, guarded by its own mutex, tells other threads whether the endpoint
 * is up. The client connects, writes its request and reads one line, all under a mutex that keeps
 * calls apart.
 */
#include "JsonRpcNamedPipe.h"

#include "Guarded.h"
#include "ThreadName.h"

#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>

namespace Json::Rpc {

using namespace quon::runtime::sharing;
using detail::failureOf;
using detail::quietly;

namespace {

// Writing a reply may not outlast the client's own patience by much.
Clock::time_point replyDeadline(int32_t readTimeoutMs) { return deadlineAfter(readTimeoutMs < 0 ? 10000 : readTimeoutMs); }

}  // namespace

NamedPipeServer::NamedPipeServer(const std::string& endpoint, int32_t readTimeoutMs, PipeAccess access)
    : endpoint_(endpoint), readTimeoutMs_(readTimeoutMs), access_(access)
{
}

// Has to happen in this destructor: stop() calls the virtual close(), and the serving thread uses
// members that are gone once this body ends.
NamedPipeServer::~NamedPipeServer() { stop(); }

void NamedPipeServer::run()
{
    quon::templates::platform::setCurrentThreadName("MasterSlaveParamSyncServer");
    quietly(onStarted);
    serve();
    // Covers every way out of serve(), so a thread in waitUntilServing is released even if serving
    // never began, and later callers get false.
    setListening(Listening::No);
    quietly(onStopped);
}

void NamedPipeServer::close() { stop_.signal(); }

void NamedPipeServer::setListening(Listening state)
{
    {
        std::lock_guard lock(listeningMutex_);
        listening_ = state;
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    listeningChanged_.notify_all();
}

bool NamedPipeServer::waitUntilServing(int32_t timeoutMs)
{
    // The state is tested under the lock before any waiting, so a change made earlier is not
    // missed. A timeout leaves it Pending, which returns false just like a server that gave up.
    std::unique_lock lock(listeningMutex_);
    auto pending = [this] { return listening_ == Listening::Pending; };
    if (timeoutMs < 0)
        listeningChanged_.wait(lock, [&] { return !pending(); });
    else
        listeningChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !pending(); });
    return listening_ == Listening::Yes;
}

void NamedPipeServer::listen()
{
    // Only the two cases of a pipe already being served are handled here; other binding errors
    // pass on to the caller.
    try {
        listener_.emplace(localPipePath(endpoint_), access_);
    } catch (const PipeServedHere& e) {
        servedAlready(onPipeServedHere, e);
    } catch (const PipeServedElsewhere& e) {
        servedAlready(onPipeServedElsewhere, e);
    }
}

void NamedPipeServer::servedAlready(const TextHandler& handler, const EndpointError& served)
{
    // Thrown by its static type: the caller catches an EndpointError, not the more specific type
    // that listen() caught.
    if (!handler)
        throw served;
    // Makes a later run() return without trying to bind again; it still calls onStarted and
    // onStopped.
    servedAlready_ = true;
    setListening(Listening::No);
    quietly(handler, std::string(served.what()));
}

void NamedPipeServer::serve()
{
    if (servedAlready_)
        return;
    // Empty when listen() was not called or did not succeed. Here nobody is waiting for an
    // exception, so failures go to handlers instead.
    if (!listener_) {
        try {
            listener_.emplace(localPipePath(endpoint_), access_);
        } catch (const PipeServedHere& e) {
            setListening(Listening::No);
            // The specific handler has no default, and an empty one means the failure goes to
            // onPipeError.
            quietly(onPipeServedHere ? onPipeServedHere : onPipeError, std::string(e.what()));
            return;
        } catch (const PipeServedElsewhere& e) {
            setListening(Listening::No);
            quietly(onPipeServedElsewhere ? onPipeServedElsewhere : onPipeError, std::string(e.what()));
            return;
        } catch (const std::exception& e) {
            setListening(Listening::No);
            quietly(onPipeError, std::string(e.what()));
            return;
        }
    }
    LocalListener& listener = *listener_;
    setListening(Listening::Yes);
    while (!stop_.signalled()) {
        // No deadline is set: an idle server sleeps here until a client connects or close() raises
        // the signal.
        WaitResult waited = waitFor(listener.fd(), POLLIN, Clock::time_point::max(), &stop_);
        if (waited == WaitResult::Stopped)
            break;
        if (waited == WaitResult::Failed) {
            quietly(onPipeError, "Waiting for a client failed; error " + std::to_string(errno));
            break;
        }
        FileDescriptor connection(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection.valid()) {
            // The client stays pending while descriptors or memory are short, so the wait above
            // would return immediately; without the pause this loop would spin.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));  // let descriptors free up
            continue;
        }
        // A stop that arrived during the accept drops this client before anything is read from it.
        if (stop_.signalled())
            break;
        handleConnection(connection.get());
    }
    listener_.reset();  // the socket file goes with the serving
}

void NamedPipeServer::handleConnection(int fd)
{
    std::optional<std::string> failure = failureOf([&] {
        // Inside the guard, so an onConnected that throws ends the connection unread;
        // onDisconnected is still called below.
        onConnected();
        // Checked before the first read, so no text from a refused user reaches onReceived or a
        // method handler.
        if (!peerAllowed(fd, access_))
            throw std::runtime_error("Connection refused: the client runs under another user");
        LineReader reader;
        std::string line;
        switch (reader.readLine(fd, deadlineAfter(readTimeoutMs_), &stop_, line)) {
        case ReadStatus::Line:
            handleLine(fd, line);
            break;
        case ReadStatus::TimedOut:
            throw std::runtime_error("Connection timed out");
        case ReadStatus::TooLong:
            throw std::runtime_error("Message too long");
        case ReadStatus::Closed:
            // A peer that only looked whether the pipe is served (a server
            // about to start on it) closes without a byte: no failure.
            if (reader.holdsNothing())
                break;
            throw std::runtime_error("Connection lost");
        case ReadStatus::Stopped:
            throw std::runtime_error("Connection lost");
        }
    });
    quietly(onConnectionError, failure);
    quietly(onDisconnected);
}

void NamedPipeServer::handleLine(int fd, const std::string& line)
{
    // A throwing onReceived prevents processing and a throwing onSending holds back the reply;
    // both are reported to onProcessingError. Failures inside processMessage go to onError
    // instead.
    quietly(onProcessingError, failureOf([&] {
        onReceived(line);
        std::string reply;
        if (processMessage(line, reply)) {
            onSending(reply);
            // The write gets a fresh deadline: a read timeout of 500 allows 500 ms more from here,
            // and -1 allows 10000 ms, so a client that stops reading cannot block the others
            // forever.
            writeAll(fd, reply, replyDeadline(readTimeoutMs_), &stop_);  // a client gone meanwhile is no failure here
        }
    }));
}

NamedPipeClient::NamedPipeClient(const std::string& endpoint, PipeAccess access)
    : endpoint_(endpoint), access_(access)
{
}

NamedPipeClient::~NamedPipeClient() = default;

void NamedPipeClient::send(const std::string& request, std::string* reply, int32_t timeoutMs, TextHandler onError)
{
    // Held for the whole call. Time spent waiting for another thread's call does not count towards
    // timeoutMs.
    std::lock_guard lock(callMutex_);
    // Cleared before anything can fail, so an old text is never taken for this call's answer;
    // Client::call relies on empty meaning failure.
    if (reply)
        reply->clear();
    std::optional<std::string> failure = failureOf(
        [&] {
            FileDescriptor connection;
            if (connectLocal(localPipePath(endpoint_), access_, busyWaitMs, connection) != ConnectResult::Connected)
                throw std::runtime_error("Failed to open connection");
            // Each step has its own time limit. With timeoutMs 500, connecting may take 10000 ms,
            // writing another 10000 ms and the reply 500 ms.
            if (!writeAll(connection.get(), request, deadlineAfter(busyWaitMs), nullptr))
                throw std::runtime_error("Failed to send message");
            // Without a reply pointer the call ends once the text is written, and a failure on the
            // server goes unnoticed here.
            if (reply) {
                LineReader reader;
                std::string line;
                switch (reader.readLine(connection.get(), deadlineAfter(timeoutMs), nullptr, line)) {
                case ReadStatus::Line:
                    *reply = std::move(line);
                    break;
                case ReadStatus::TimedOut:
                    throw std::runtime_error("Timed out while waiting for reply");
                case ReadStatus::TooLong:
                    throw std::runtime_error("Message too long");
                case ReadStatus::Closed:
                case ReadStatus::Stopped:
                    throw std::runtime_error("Connection lost");
                }
            }
        },
        "Unkown exception");
    // Outside the guard, so an onError that throws reaches the caller of send.
    detail::reportSendFailure(failure, reply, onError);
}

}  // namespace Json::Rpc
