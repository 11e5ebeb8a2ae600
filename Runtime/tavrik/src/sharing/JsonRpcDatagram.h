#pragma once
// JSON-RPC over UDP: one message per datagram, the text with its trailing
// line feed as payload. The server answers each request datagram with one
// reply datagram to its sender; the client sends from its own bound port and
// takes as reply only a datagram from the server it asked.
#include "JsonRpcEndpoint.h"
#include "LibraryThread.h"
#include "SocketSupport.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/socket.h>

namespace Json::Rpc {

// A resolved socket address.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
    // Same family, address and port.
    bool sameEndpoint(const sockaddr_storage& other, socklen_t otherLength) const;
};

// Thread use: run() and every callback on the serving thread; close() from
// any thread.
class DatagramSocketServer : public Server {
public:
    // Binds host:port at once; throws std::runtime_error.
    DatagramSocketServer(const std::string& host, uint16_t port);
    ~DatagramSocketServer() override;

    void run() override;
    void close() override;

    uint16_t boundPort() const;

    EventHandler onStarted = ignoreEvent;
    EventHandler onStopped = ignoreEvent;
    TextHandler onReceiveError = ignoreText;
    TextHandler onReceived = ignoreText;
    TextHandler onSending = ignoreText;
    TextHandler onProcessingError = ignoreText;

private:
    void handleMessage(const std::string& text, const sockaddr_storage& sender, socklen_t senderLength);

    quon::runtime::sharing::FileDescriptor socket_;
    int family_ = 0;
    quon::runtime::sharing::StopSignal stop_;
};

// Thread-safe: calls are served one after another. The receive thread is
// started with start() after the callbacks are set; the destructor ends it.
class DatagramSocketClient : public Client {
public:
    // Resolves the server, binds the local host:port (empty host: any
    // address of the server's family); throws std::runtime_error.
    DatagramSocketClient(const std::string& serverHost, uint16_t serverPort, const std::string& localHost,
                         uint16_t localPort);
    ~DatagramSocketClient() override;

    void start();
    void receiveLoop();
    void send(const std::string& request, std::string* reply, int32_t timeoutMs, TextHandler onError) override;

    uint16_t boundPort() const;

    EventHandler onStarted = ignoreEvent;
    EventHandler onStopped = ignoreEvent;
    TextHandler onReceived = ignoreText;
    TextHandler onReceiveError = ignoreText;

    // Replies kept for the current call; older ones make room (only the
    // server can fill the queue, and each call empties it first).
    static constexpr size_t maxQueuedReplies = 64;

private:
    quon::runtime::sharing::FileDescriptor socket_;
    SocketAddress server_;
    quon::templates::platform::LibraryThread receiveThread_;
    quon::runtime::sharing::StopSignal stop_;
    std::mutex callMutex_;
    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<std::string> received_;
};

}  // namespace Json::Rpc
