/*
 * Routes parsed messages to registered handlers and carries client calls, over whatever transport
 * the derived classes supply. On the server side a transport hands each received text to
 * processMessage, which looks up the method and fills in a reply only for requests. On the client
 * side call sends a request through the virtual send and sorts the parsed answer into result or
 * error. Work that can throw runs inside a guard that turns the exception into a text for the
 * owner's handler.
 */
#include "JsonRpcEndpoint.h"

#include "Guarded.h"
#include "ThreadJoin.h"

#include <stdexcept>

namespace Json::Rpc {

void ignoreText(const std::string&) {}
void throwText(const std::string& text) { throw std::logic_error(text); }
void ignoreEvent() {}

namespace {

template <class Map, class Handler>
void registerIn(Map& map, const std::string& method, Handler handler, const TextHandler& onError)
{
    // An empty handler or a duplicate name changes nothing in the map: the first registration
    // stays, and the failure text goes to onError. If onError throws, the exception reaches
    // whoever registers.
    std::optional<std::string> failure = detail::failureOf([&] {
        if (!handler)
            throw std::logic_error("Invalid handler");
        if (map.count(method) != 0)
            throw std::logic_error("Handler already registered");
        map.emplace(method, std::move(handler));
    });
    if (failure)
        onError(*failure);
}

}  // namespace

Server::Server() = default;

Server::~Server() = default;

void Server::start()
{
    // A second start() while the thread is still joinable does nothing, so one server never has
    // two serving threads.
    if (!thread_.joinable())
        thread_ = quon::templates::platform::LibraryThread("quon-rpc-server", [this] { run(); });
}

void Server::stop()
{
    // close() has to come first: run() returns only once it is told to, and the join would
    // otherwise wait forever.
    close();
    quon::templates::platform::joinUnlessSelf(thread_);
}

void Server::registerHandler(const std::string& method, RequestHandler handler, TextHandler onError)
{
    registerIn(requestHandlers_, method, std::move(handler), onError);
}

void Server::registerNotificationHandler(const std::string& method, NotificationHandler handler,
                                         TextHandler onError)
{
    registerIn(notificationHandlers_, method, std::move(handler), onError);
}

bool Server::processMessage(const std::string& text, std::string& reply)
{
    bool replied = false;
    std::optional<std::string> failure = detail::failureOf([&] {
        std::unique_ptr<Base> message = parseJsonRpcMessage(text);
        if (auto* request = dynamic_cast<const Request*>(message.get())) {
            auto it = requestHandlers_.find(request->method());
            if (it == requestHandlers_.end())
                throw std::logic_error("Method not implemented");
            std::unique_ptr<const Reply> answer = it->second(request);
            // A request handler that returns null counts as a failure, so the client gets no reply
            // and runs into its own timeout or a lost connection.
            if (!answer)
                throw std::logic_error("Request requires a reply");
            reply = answer->toString();
            replied = true;
        } else if (auto* notification = dynamic_cast<const Notification*>(message.get())) {
            auto it = notificationHandlers_.find(notification->method());
            if (it == notificationHandlers_.end())
                throw std::logic_error("Method not implemented");
            it->second(notification);
        } else {
            throw std::logic_error("Invalid message");
        }
    });
    // The error handler belongs to the owner; whatever it does, no reply goes out.
    detail::quietly(onError, failure);
    return replied && !failure;
}

Client::Client() = default;

Client::~Client() = default;

void Client::call(const Request& request, ResultHandler onResult, ErrorHandler onErrorReply, int32_t timeoutMs,
                  TextHandler onException)
{
    std::optional<std::string> failure = detail::failureOf([&] {
        std::string replyText;
        send(request.toString(), &replyText, timeoutMs, onException);
        // send leaves the text empty after a failure. When onException swallowed that failure,
        // this check still stops the call before parsing and reports once more.
        if (replyText.empty())
            throw std::logic_error("Expected a response");
        std::unique_ptr<Base> reply = parseJsonRpcMessage(replyText);
        if (auto* result = dynamic_cast<const Result*>(reply.get()))
            onResult(result);
        else if (auto* error = dynamic_cast<const Error*>(reply.get()))
            onErrorReply(error);
        else
            throw std::logic_error("Invalid response");
    });
    if (failure)
        onException(*failure);
}

}  // namespace Json::Rpc
