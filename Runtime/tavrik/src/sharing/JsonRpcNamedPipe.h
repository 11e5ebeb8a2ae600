#pragma once
// JSON-RPC over a local pipe: one connection per call, one request line and
// at most one reply line per connection, clients served one after another.
#include "JsonRpcEndpoint.h"
#include "LocalStream.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace Json::Rpc {

using quon::runtime::sharing::PipeAccess;

// Thread use: run() and every callback on the serving thread; close() from
// any thread. Callbacks are set before the serving thread starts.
class NamedPipeServer : public Server {
public:
    // readTimeoutMs: how long a connected client has to deliver its request
    // line (negative: no limit). Nothing is opened before listen() or run().
    NamedPipeServer(const std::string& endpoint, int32_t readTimeoutMs, PipeAccess access = PipeAccess::OwnerOnly);
    ~NamedPipeServer() override;

    // Binds the pipe now, so that its owner learns a failure: throws
    // EndpointError naming the path and the error number. A pipe that another
    // server serves goes to onPipeServedHere or onPipeServedElsewhere when
    // there is one (run() then returns at once). Without it run() binds.
    void listen();
    void run() override;
    void close() override;

    const std::string& endpoint() const { return endpoint_; }
    // Waits until run() listens on the pipe (true) or has given up (false),
    // so that the owner can tell its clients that the endpoint is there.
    bool waitUntilServing(int32_t timeoutMs);

    EventHandler onStarted = ignoreEvent;
    EventHandler onStopped = ignoreEvent;
    EventHandler onConnected = ignoreEvent;
    EventHandler onDisconnected = ignoreEvent;
    TextHandler onConnectionError = ignoreText;
    TextHandler onReceived = ignoreText;
    TextHandler onSending = ignoreText;
    TextHandler onProcessingError = ignoreText;
    // Failures of the pipe itself (it cannot be created or waited on); after
    // one, run() returns.
    TextHandler onPipeError = ignoreText;
    // The pipe is served by another server of this process; run() returns.
    // Without a handler of its own it is a failure of the pipe.
    TextHandler onPipeServedHere;
    // The pipe is served by a live server of another process; run() returns.
    // Without a handler of its own it is a failure of the pipe.
    TextHandler onPipeServedElsewhere;

private:
    void serve();
    void servedAlready(const TextHandler& handler, const quon::runtime::sharing::EndpointError& served);
    void handleConnection(int fd);
    void handleLine(int fd, const std::string& line);

    std::string endpoint_;
    int32_t readTimeoutMs_;
    PipeAccess access_;
    std::optional<quon::runtime::sharing::LocalListener> listener_;
    bool servedAlready_ = false;
    quon::runtime::sharing::StopSignal stop_;
    enum class Listening { Pending, Yes, No } listening_ = Listening::Pending;
    std::mutex listeningMutex_;
    std::condition_variable listeningChanged_;
    void setListening(Listening state);
};

// Thread-safe: overlapping calls from several threads are served one after
// another.
class NamedPipeClient : public Client {
public:
    explicit NamedPipeClient(const std::string& endpoint, PipeAccess access = PipeAccess::OwnerOnly);
    ~NamedPipeClient() override;

    void send(const std::string& request, std::string* reply, int32_t timeoutMs, TextHandler onError) override;

    // How long a call waits for a server that is busy with other clients.
    static constexpr int32_t busyWaitMs = 10000;

private:
    std::string endpoint_;
    PipeAccess access_;
    std::mutex callMutex_;
};

}  // namespace Json::Rpc
