/*
 * Carries JSON-RPC texts over UDP, one text per datagram, for a server and a client. Both ends run
 * the same receive loop, which waits for data or the owner's stop signal and passes each text on.
 * The server processes it on that thread and replies to the sender. The client queues what its
 * server sends, and send() takes the matching reply from that queue, so start() has to run before
 * a call that expects one. Failures become texts for the owner's handlers.
 */
#include "JsonRpcDatagram.h"

#include "Guarded.h"
#include "ThreadName.h"
#include "ThreadJoin.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <vector>

namespace Json::Rpc {

using namespace quon::runtime::sharing;
using detail::failureOf;
using detail::quietly;

namespace {

// The default argument is evaluated where the function is called, so errno is that of the system
// call which just failed. Callers with a code from elsewhere pass it themselves.
[[noreturn]] void throwSocketError(const std::string& text, int code = errno)
{
    throw quon::runtime::sharing::EndpointError(text + "; error " + std::to_string(code), code);
}

// First entry of the resolution of host:port for datagrams. An empty host is
// the wildcard address (getaddrinfo refuses "" on Linux).
SocketAddress resolve(const std::string& host, uint16_t port, int family)
{
    addrinfo hints{};
    // AI_PASSIVE matters only together with a null host, where it selects the wildcard address;
    // with a host name it has no effect.
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    std::string service = std::to_string(port);
    addrinfo* list = nullptr;
    int r = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
    if (r != 0 || list == nullptr) {
        if (list)
            ::freeaddrinfo(list);
        // getaddrinfo returns its own error codes and sets errno only for EAI_SYSTEM, so the
        // reported number comes from one or the other.
        throwSocketError("Failed to get address info for " + host + ":" + service, r == EAI_SYSTEM ? errno : r);
    }
    SocketAddress address;
    // Copied out because the list is freed next. Only the first entry is used; if binding to it
    // fails, the others are not tried.
    std::memcpy(&address.storage, list->ai_addr, list->ai_addrlen);
    address.length = list->ai_addrlen;
    ::freeaddrinfo(list);
    return address;
}

// Address reuse is left off: on Linux it would let a second socket share the
// port and take datagrams meant for this one.
FileDescriptor openBound(const SocketAddress& address)
{
    // Non-blocking because poll can report a datagram that is gone by the time it is read, and a
    // blocking read would then no longer notice the stop signal. Close-on-exec keeps a started
    // program from inheriting the socket and holding the port.
    FileDescriptor fd(::socket(address.family(), SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        throwSocketError("Failed to get socket");
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0)
        throwSocketError("Failed to bind socket");
    return fd;
}

// The largest UDP payload of the family.
size_t maxMessageSize(int family) { return family == AF_INET6 ? 65527 : 65507; }

// Asks the socket itself, so after binding to port 0 it gives the port the system chose. 0 means
// that the port could not be determined.
uint16_t localPort(int fd)
{
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    if (local.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
    if (local.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
    return 0;
}

// Empty is a result of its own because a datagram of length zero is legal in UDP and, unlike a
// zero read on a stream, does not mean the end.
enum class Received { Datagram, Empty, Stopped, Failed };

// One datagram into buffer (terminated by a zero byte) with its sender.
Received receiveOne(int fd, const StopSignal& stop, std::vector<char>& buffer, size_t& length,
                    sockaddr_storage& sender, socklen_t& senderLength)
{
    for (;;) {
        // Waits without a deadline, so an idle socket is left only through data, a failure or the
        // stop signal.
        WaitResult waited = waitFor(fd, POLLIN, Clock::time_point::max(), &stop);
        if (waited == WaitResult::Stopped) {
            errno = closedByOwnerError;
            return Received::Stopped;
        }
        if (waited == WaitResult::Failed)
            return Received::Failed;
        // recvfrom overwrites this with the actual address length, so it has to be set to the full
        // size again before every attempt.
        senderLength = sizeof sender;
        // One byte less than the buffer holds, so the terminating zero below always fits.
        ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size() - 1, 0, reinterpret_cast<sockaddr*>(&sender),
                               &senderLength);
        if (n < 0) {
            // ICMP errors of earlier sends surface here; they end nothing.
            if (errno == EAGAIN || errno == EINTR || errno == ECONNREFUSED)
                continue;
            return Received::Failed;
        }
        if (n == 0)
            return Received::Empty;
        length = static_cast<size_t>(n);
        buffer[length] = 0;
        return Received::Datagram;
    }
}

using DatagramHandler = std::function<void(const std::string&, const sockaddr_storage&, socklen_t)>;

// The receiving thread of either end: hands each non-empty datagram to
// onDatagram until a receive fails or the owner stops it, then reports why.
void receiveDatagrams(int fd, int family, const StopSignal& stop, const std::string& failureText,
                      const char* unknownText, const EventHandler& onStarted, const TextHandler& onReceiveError,
                      const EventHandler& onStopped, const DatagramHandler& onDatagram)
{
    // Receiving ends by return or by exception. Whatever is thrown inside, including from
    // onDatagram, leaves the loop and becomes the text for onReceiveError.
    auto loop = [&] {
        // The largest payload plus the terminator: for IPv4 65507 + 1 = 65508 bytes, of which
        // receiveOne offers 65507 to recvfrom, so a datagram is not cut.
        std::vector<char> buffer(maxMessageSize(family) + 1);
        for (;;) {
            size_t length = 0;
            sockaddr_storage sender{};
            socklen_t senderLength = 0;
            Received r = receiveOne(fd, stop, buffer, length, sender, senderLength);
            if (r == Received::Empty)
                continue;
            if (r == Received::Stopped)
                return;  // the owner closed it: an end, not a failure to report
            if (r != Received::Datagram)
                throwSocketError(failureText);
            // The text ends at the first zero byte: the five bytes "ab", 0, "cd" become "ab". The
            // length bounds the search.
            onDatagram(std::string(buffer.data(), ::strnlen(buffer.data(), length)), sender, senderLength);
        }
    };
    // The handlers run in a fixed order: started, then the error if there was one, then stopped.
    // Each is shielded on its own, so an exception from one does not keep the next from running.
    quietly(onStarted);
    quietly(onReceiveError, failureOf(loop, unknownText));
    quietly(onStopped);
}

// A reply carries the id of its request; a text whose id names another
// request (a late answer to an earlier call) is not this call's reply.
bool belongsTo(const std::string& text, const Json::Value& requestId)
{
    // Without an id there is nothing to compare, so the first text that arrives is taken.
    if (requestId.isNull())
        return true;
    try {
        std::unique_ptr<Base> message = parseJsonRpcMessage(text);
        const Json::Value& id = message->value()[Key::id];
        // For a request with id 7, a reply with id 7 is accepted and one with id 6 is not. A null
        // id is accepted too, since an error reply carries it when the request's id could not be
        // read.
        return id.isNull() || id == requestId;
    } catch (...) {
        return true;  // unreadable: let the caller see the parse failure
    }
}

// Gives null for a text that cannot be parsed or is no single request. The exception is swallowed
// on purpose, so send() can still transmit such a text, and belongsTo() then accepts any reply.
Json::Value requestIdOf(const std::string& text)
{
    try {
        std::unique_ptr<Base> message = parseJsonRpcMessage(text);
        if (auto* request = dynamic_cast<const Request*>(message.get()))
            return request->id();
    } catch (...) {
    }
    return Json::Value();
}

}  // namespace

// Compares family, port and address one by one, because the raw structures also hold padding and,
// for IPv6, flow and scope fields, which are ignored here. Both sides are in network byte order,
// so no conversion is needed.
bool SocketAddress::sameEndpoint(const sockaddr_storage& other, socklen_t) const
{
    if (other.ss_family != storage.ss_family)
        return false;
    if (storage.ss_family == AF_INET) {
        auto& a = reinterpret_cast<const sockaddr_in&>(storage);
        auto& b = reinterpret_cast<const sockaddr_in&>(other);
        return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
    }
    if (storage.ss_family == AF_INET6) {
        auto& a = reinterpret_cast<const sockaddr_in6&>(storage);
        auto& b = reinterpret_cast<const sockaddr_in6&>(other);
        return a.sin6_port == b.sin6_port && std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
    }
    return false;
}

// The port is taken here and not in run(), so a bad address or a port in use throws to whoever
// creates the server, and boundPort() works before serving starts.
DatagramSocketServer::DatagramSocketServer(const std::string& host, uint16_t port)
{
    SocketAddress address = resolve(host, port, AF_UNSPEC);
    family_ = address.family();
    socket_ = openBound(address);
}

// The receive loop works with socket_ and a reference to stop_, so serving has to end before these
// members are destroyed.
DatagramSocketServer::~DatagramSocketServer() { stop(); }

uint16_t DatagramSocketServer::boundPort() const { return localPort(socket_.get()); }

// Blocks the calling thread until close() signals the stop or receiving fails.
void DatagramSocketServer::run()
{
    quon::templates::platform::setCurrentThreadName("MasterSlaveParamSyncServer");
    receiveDatagrams(socket_.get(), family_, stop_, "Failed to receive message", "Unknown exception", onStarted,
                     onReceiveError, onStopped,
                     [this](const std::string& text, const sockaddr_storage& sender, socklen_t senderLength) {
                         handleMessage(text, sender, senderLength);
                     });
}

void DatagramSocketServer::handleMessage(const std::string& text, const sockaddr_storage& sender,
                                         socklen_t senderLength)
{
    // Runs on the receiving thread, so the next datagram waits until this one is done. An
    // exception from a handler or from the processing is reported to onProcessingError and ends
    // only this message, not the server.
    quietly(onProcessingError, failureOf([&] {
        onReceived(text);
        std::string reply;
        // Nothing is sent when processMessage returns false. An exception from onSending also
        // prevents the reply, since it comes before the send.
        if (processMessage(text, reply)) {
            onSending(reply);
            // A full send buffer drops the reply rather than stalling the server.
            ::sendto(socket_.get(), reply.data(), reply.size(), MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr*>(&sender), senderLength);
        }
    }));
}

// Only raises the signal. The descriptor stays open, so the loop never polls a number that the
// system has meanwhile given to another file.
void DatagramSocketServer::close() { stop_.signal(); }

// The socket is never connected to the server, so the system delivers datagrams from any sender
// and the receive loop has to compare the address itself.
DatagramSocketClient::DatagramSocketClient(const std::string& serverHost, uint16_t serverPort,
                                           const std::string& localHost, uint16_t localPort)
    : server_(resolve(serverHost, serverPort, AF_UNSPEC))
{
    // A socket of another family could not reach the server.
    socket_ = openBound(resolve(localHost, localPort, server_.family()));
}

DatagramSocketClient::~DatagramSocketClient()
{
    // Must come before the join: the thread waits without a deadline, and joining first could
    // block forever.
    stop_.signal();
    quon::templates::platform::joinUnlessSelf(receiveThread_);
}

uint16_t DatagramSocketClient::boundPort() const { return localPort(socket_.get()); }

void DatagramSocketClient::start()
{
    // A repeated start keeps the existing thread, so two threads never read from the same socket.
    if (!receiveThread_.joinable())
        receiveThread_ = quon::templates::platform::LibraryThread("quon-rpc-client", [this] { receiveLoop(); });
}

void DatagramSocketClient::receiveLoop()
{
    receiveDatagrams(socket_.get(), server_.family(), stop_, "Failed to receive response", "Unkown exception",
                     onStarted, onReceiveError, onStopped,
                     [this](const std::string& text, const sockaddr_storage& sender, socklen_t senderLength) {
                         if (!server_.sameEndpoint(sender, senderLength))
                             return;  // only the server we ask may answer
                         // Called before the queue is locked, so a slow handler does not hold up a
                         // caller that is working on the queue.
                         onReceived(text);
                         {
                             std::lock_guard lock(queueMutex_);
                             // Nobody may be waiting for what arrives, so the queue is bounded and
                             // gives up its oldest text first.
                             if (received_.size() >= maxQueuedReplies)
                                 received_.pop_front();
                             received_.push_back(text);
                         }
                         queueChanged_.notify_all();
                     });
}

void DatagramSocketClient::send(const std::string& request, std::string* reply, int32_t timeoutMs,
                                TextHandler onError)
{
    // Held for the whole call, including the wait, so calls run one after another and no caller
    // can take or clear another's reply. It is still held while onError runs.
    std::lock_guard call(callMutex_);
    if (reply)
        reply->clear();
    std::optional<std::string> failure = failureOf(
        [&] {
            {
                // Cleared before sending. Doing it afterwards could throw away a reply that
                // arrived quickly.
                std::lock_guard lock(queueMutex_);
                received_.clear();  // a late reply of an earlier call goes here
            }
            ssize_t sent = ::sendto(socket_.get(), request.data(), request.size(), 0,
                                    reinterpret_cast<const sockaddr*>(&server_.storage), server_.length);
            if (sent < 1)
                throwSocketError("Failed to send message");
            // Without a place for the reply the call ends once the datagram is sent.
            if (reply) {
                Json::Value id = requestIdOf(request);
                // One deadline for the whole wait. With 1000 ms and a foreign reply after 300 ms,
                // that text is dropped and the wait goes on for the remaining 700 ms.
                auto deadline = deadlineAfter(timeoutMs);
                std::unique_lock lock(queueMutex_);
                for (;;) {
                    // Looks into the queue before waiting, because the reply may have come before
                    // the lock was taken and its notification would be missed. Texts that belong
                    // to other requests are discarded on the way.
                    while (!received_.empty()) {
                        std::string text = std::move(received_.front());
                        received_.pop_front();
                        if (belongsTo(text, id)) {
                            *reply = std::move(text);
                            return;
                        }
                    }
                    // No deadline gets a plain wait, since wait_until with the largest time point
                    // can overflow when clocks are converted. On a timeout the queue is checked
                    // once more, so a reply arriving at the last moment still counts.
                    if (deadline == Clock::time_point::max())
                        queueChanged_.wait(lock);
                    else if (queueChanged_.wait_until(lock, deadline) == std::cv_status::timeout && received_.empty())
                        throw std::runtime_error("Timed out while waiting for response");
                }
            }
        },
        "Unkown exception");
    // Stands outside failureOf, so an exception thrown by onError reaches the caller of send().
    detail::reportSendFailure(failure, reply, onError);
}

}  // namespace Json::Rpc
