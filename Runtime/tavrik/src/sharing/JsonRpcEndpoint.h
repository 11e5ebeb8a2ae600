#pragma once
// Server and client of the JSON-RPC 2.0 layer, independent of the transport.
// A server turns one received text into at most one reply text through the
// handler registered for the method; a client sends one request through its
// transport and hands the parsed reply to the caller's callbacks.
//
// Neither lets an exception out of its serving loop or out of a call: every
// failure is a text handed to a handler chosen by the owner, which ignores
// it or throws it (throwText).
#include "JsonRpcMessage.h"
#include "LibraryThread.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace Json::Rpc {

using RequestHandler = std::function<std::unique_ptr<const Reply>(const Request*)>;
using NotificationHandler = std::function<void(const Notification*)>;
using ResultHandler = std::function<void(const Result*)>;
using ErrorHandler = std::function<void(const Error*)>;
using TextHandler = std::function<void(const std::string&)>;
using EventHandler = std::function<void()>;

// Plain functions, not std::function objects: endpoints are made and copied
// by pipe threads while the process ends, after static destructors ran.
void ignoreText(const std::string& text);  // does nothing; the default of every text callback
void throwText(const std::string& text);   // throws std::logic_error carrying the text
void ignoreEvent();

// Thread use: handlers are registered before the serving thread starts; run()
// and every handler run on that one thread; close() is the only operation
// another thread may call while it runs.
class Server {
public:
    Server();
    virtual ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves until close(); on the calling thread.
    virtual void run() = 0;
    // Makes a running run() return soon; from another thread.
    virtual void close() = 0;

    // Starts the serving thread on run(); stop() closes and joins it. Every
    // transport's destructor calls stop() before its own members go.
    void start();
    void stop();

    void registerHandler(const std::string& method, RequestHandler handler, TextHandler onError);
    void registerNotificationHandler(const std::string& method, NotificationHandler handler, TextHandler onError);

    // True when reply holds a text to send back. Never throws.
    bool processMessage(const std::string& text, std::string& reply);

    TextHandler onError = ignoreText;

private:
    quon::templates::platform::LibraryThread thread_;
    std::map<std::string, NotificationHandler> notificationHandlers_;
    std::map<std::string, RequestHandler> requestHandlers_;
};

// A client object carries one call at a time; the transports serialise
// overlapping calls from several threads.
class Client {
public:
    Client();
    virtual ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the text; when reply is given, waits up to timeoutMs for one reply
    // text. Transport failures go to onError (thrown only if it throws); the
    // reply stays empty after a failure.
    virtual void send(const std::string& request, std::string* reply, int32_t timeoutMs, TextHandler onError) = 0;

    // One remote call; its outcome reaches the caller only through the three
    // callables (onException may throw, and then the call throws).
    void call(const Request& request, ResultHandler onResult, ErrorHandler onErrorReply, int32_t timeoutMs,
              TextHandler onException);
};

}  // namespace Json::Rpc
