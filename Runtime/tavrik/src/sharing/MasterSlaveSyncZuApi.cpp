/*
 * Sets up both ends of the link by which slaves have their runtime calls made by the master. The
 * server gives its transport a handler for each method name and then starts it; the client sends
 * one request at a time and turns the reply into a runtime code. Both ends choose between pipe and
 * UDP by the server address setting and work out the endpoint name with the same function, which
 * is how they find each other. Callbacks are set before a transport starts, and a transport is
 * released before the object its handlers point to.
 */
#include "MasterSlaveSyncZuApi.h"

#include "JsonRpcDatagram.h"
#include "JsonRpcNamedPipe.h"
#include "MasterSlaveSync.h"
#include "TweakProperties.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace quon::runtime {

using tools::logging::Logger;
using tools::logging::Logging;
using namespace quon::templates::platform;

namespace {

const char* const serverLoggerName = "quon.tavrik.MasterSlaveSyncZuApiServer";
const char* const clientLoggerName = "quon.tavrik.MasterSlaveSyncZuApiClient";

// Numbers the pipe connections of every server of the process in the log.
std::atomic<uint32_t> connectionCounter{0};

// Ids of the requests of every client of the process.
std::atomic<int64_t> requestCounter{0};

// Looks the logger up on first use and keeps it in slot. Threads that find the slot empty at the
// same time each do the lookup and store their result; the atomic keeps the pointer whole.
Logger& cachedLogger(std::atomic<Logger*>& slot, const char* name)
{
    Logger* logger = slot.load();
    if (!logger) {
        logger = &Logging::getLogger(name);
        slot.store(logger);
    }
    return *logger;
}

uint16_t portFromSetting(int64_t value)
{
    // Throws instead of wrapping: 65535 passes, while 65536 would otherwise become port 0.
    if (value < 0 || value > std::numeric_limits<uint16_t>::max())
        throw std::runtime_error("Invalid UDP port " + std::to_string(value));
    return static_cast<uint16_t>(value);
}

// The decimal number at the start of text, as a formatted stream read does it.
bool leadingNumber(const std::string& text, int32_t& n)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    if (first != last && *first == '+')
        ++first;  // from_chars takes no plus sign
    // Reading stops at the first character that is no digit, so " +42 rev" gives 42. Text without
    // a number, or one that does not fit 32 bits, returns false and leaves n alone.
    auto [end, error] = std::from_chars(first, last, n);
    return error == std::errc() && end != first;
}

// The records both server transports write about serving.
template <class Transport>
void logServing(Transport& transport, Logger& logger, const std::string& endpoint)
{
    // Each callback gets its own copy of this lambda, which still refers to the caller's logger,
    // so the logger has to outlive the transport.
    auto log = [&logger](int level, const std::string& message) {
        if (logger.isEnabled(level))
            logger.log(level, tools::logging::threadRecord(message));
    };
    const std::string started = "API Synchronization Server " + endpoint + " started; waiting for requests";
    const std::string stopping = "API Synchronization Server " + endpoint + " shutting down";
    transport.onStarted = [log, started] { log(2, started); };
    transport.onStopped = [log, stopping] { log(2, stopping); };
    transport.onReceived = [log](const std::string& t) { log(2, "Message received: " + t); };
    transport.onSending = [log](const std::string& t) { log(2, "Sending response: " + t); };
    transport.onProcessingError = [log](const std::string& t) { log(5, "Processing message failed: " + t); };
}

}  // namespace

int32_t readInfoNumber(const ZuRuntimeCalls& calls, Zu_Struct_s* handle, int32_t id, int32_t& n)
{
    if (!calls.getSystemInformation)
        return errorBadValue;
    // Asks for the size first and then for the text. n is set only when the result is 0.
    uint32_t size = 0;
    if (int32_t r = calls.getSystemInformation(handle, id, 0, -1, nullptr, &size); r != 0)
        return r;
    std::vector<char> buffer;
    try {
        buffer.assign(static_cast<size_t>(size) + 1, '\0');  // one more: always terminated
    } catch (const std::bad_alloc&) {
        // Callers work with codes, so a size too large to allocate is reported as one instead of
        // leaving as an exception.
        return errorOutOfMemory;
    }
    if (int32_t r = calls.getSystemInformation(handle, id, 0, -1, buffer.data(), &size); r != 0)
        return r;
    if (!leadingNumber(std::string(buffer.data()), n))
        return errorBadValue;
    return 0;
}

// Master and slave each work the name out for themselves and must arrive at the same one. A
// configured name wins, then the first of the two info numbers that can be read, then a fixed
// name.
std::string apiEndpointName(const ZuRuntimeCalls& calls, Zu_Struct_s* handle)
{
    std::string masterId = getMasterSlaveSyncName();
    if (!masterId.empty())
        return masterId;
    int32_t n = 0;
    if (readInfoNumber(calls, handle, infoBoardSerialNumber, n) != 0 &&
        readInfoNumber(calls, handle, infoOwnBoardIndex, n) != 0)
        return "quon-tavrik-master";
    char suffix[16];
    // Printed as unsigned hex: 255 gives "ff" and -1 gives "ffffffff", so at most 8 digits and the
    // closing zero go into the 16 bytes.
    std::snprintf(suffix, sizeof suffix, "%x", static_cast<unsigned>(n));
    return std::string("quon-tavrik-master-") + suffix;
}

// The pipe server and the pipe client both take their rule from here.
sharing::PipeAccess apiPipeAccess()
{
    try {
        return readTweakBool("ZU::ParamSyncPipeAllUsers") ? sharing::PipeAccess::AnyUser
                                                           : sharing::PipeAccess::OwnerOnly;
    } catch (const std::exception&) {
        return sharing::PipeAccess::OwnerOnly;  // no such setting: the safe default
    }
}

// The distance of a client's local UDP port from the server's port. A slave gets at least 1, even
// when its number is 0, so that it never asks for the server's own port.
unsigned apiSlavePortOffset()
{
    MasterSlaveSync* sync = getMasterSlaveSync(0, nullptr);
    if (!sync)
        return 1;
    if ((sync->flags() & startupflags::modeMask) != startupflags::slave)
        return 0;
    return sync->slaveNumber() ? sync->slaveNumber() : 1;
}

// The endpoint name is worked out from calls_, not from calls, which has been moved from by then.
// calls_ therefore has to stay declared before endpoint_ in the class, since members are
// initialised in that order.
MasterSlaveSyncZuApiBase::MasterSlaveSyncZuApiBase(Zu_Struct_s* handle, ZuRuntimeCalls calls)
    : handle_(handle), calls_(std::move(calls)), endpoint_(apiEndpointName(calls_, handle)),
      processId_(static_cast<uint32_t>(::getpid()))
{
}

MasterSlaveSyncZuApiBase::~MasterSlaveSyncZuApiBase() = default;

// Checks the level first, so that no record is built for a message nobody logs.
void MasterSlaveSyncZuApiBase::log(Logger& logger, int level, const std::string& message)
{
    if (logger.isEnabled(level))
        logger.log(level, tools::logging::threadRecord(message));
}

MasterSlaveSyncZuApiServer::MasterSlaveSyncZuApiServer(Zu_Struct_s* handle, ZuRuntimeCalls calls)
    : MasterSlaveSyncZuApiBase(handle, std::move(calls))
{
    using Handler = std::unique_ptr<const Json::Rpc::Reply> (MasterSlaveSyncZuApiServer::*)(const Json::Rpc::Request&);
    // Static, so that the lambda below can use the table without capturing it, also after this
    // constructor has returned.
    static const std::pair<const char*, Handler> own[] = {
        {"setParam", &MasterSlaveSyncZuApiServer::handleSetParam}, {"getParam", &MasterSlaveSyncZuApiServer::handleGetParam},
        {"getInfo", &MasterSlaveSyncZuApiServer::handleGetInfo},   {"alloc", &MasterSlaveSyncZuApiServer::handleAlloc},
        {"free", &MasterSlaveSyncZuApiServer::handleFree},         {"start", &MasterSlaveSyncZuApiServer::handleStart},
        {"stop", &MasterSlaveSyncZuApiServer::handleStop}};
    setUpTransport();
    // Called once for each method name while the handlers are registered. A name missing from the
    // table gets an empty handler, and the one returned otherwise keeps a reference to the server,
    // so the transport must not outlive it.
    startServing([](MasterSlaveSyncZuApiServer& server, const std::string& method) -> Json::Rpc::RequestHandler {
        for (const auto& [name, handler] : own)
            if (method == name)
                return [&server, handler = handler](const Json::Rpc::Request* r) { return (server.*handler)(*r); };
        return {};
    });
}

// Serves the same method names, but with handlers from the caller; with empty handlers each name
// is registered with an empty one.
MasterSlaveSyncZuApiServer::MasterSlaveSyncZuApiServer(Zu_Struct_s* handle, ZuRuntimeCalls calls,
                                                       const MasterRequestHandlers& handlers)
    : MasterSlaveSyncZuApiBase(handle, std::move(calls))
{
    setUpTransport();
    startServing(handlers);
}

void MasterSlaveSyncZuApiServer::setUpTransport()
{
    std::string address = readTweakString("ZU::ParamSyncServerAddress");
    if (address.empty())
        setUpPipe();
    else
        setUpDatagram(address);
}

void MasterSlaveSyncZuApiServer::startServing(const MasterRequestHandlers& handlers)
{
    // Registration comes before start, so that no request can arrive ahead of its handler.
    for (const char* method : methods)
        transport_->registerHandler(method, handlers ? handlers(*this, method) : Json::Rpc::RequestHandler(),
                                    Json::Rpc::throwText);
    // The result of the wait that follows is not looked at: a transport that needs longer than
    // 1000 ms does not fail the construction.
    transport_->start();
    // A slave released right after this grabber opened must find the pipe.
    waitUntilServing(1000);
}

void MasterSlaveSyncZuApiServer::setUpPipe()
{
    auto pipe = std::make_unique<Json::Rpc::NamedPipeServer>(endpoint(), 1000, apiPipeAccess());
    Logger& logger = getLogger();
    logServing(*pipe, logger, endpoint());
    // The counter moves on only when a connection closes, so its received, failed and closed
    // records show the same number, starting at #0. The counter is shared by the servers of the
    // process, so a connection closed by another one in between shifts the number.
    auto connection = [] { return "Connection request #" + std::to_string(connectionCounter.load()); };
    pipe->onConnected = [&logger, connection] { log(logger, 2, connection() + " received"); };
    pipe->onDisconnected = [&logger, connection] {
        log(logger, 2, connection() + " closed");
        ++connectionCounter;
    };
    pipe->onConnectionError = [&logger, connection](const std::string& t) {
        log(logger, 5, connection() + " failed: " + t);
    };
    // Copies the callback that logServing has just set, so it has to come after that call.
    pipe->onError = pipe->onProcessingError;
    pipe->onPipeError = [&logger](const std::string& t) { log(logger, 5, "API Synchronization Server failed: " + t); };
    // Another grabber of this process serves the board's slaves already.
    pipe->onPipeServedHere = [&logger](const std::string& t) {
        log(logger, 3, "API Synchronization Server not started: " + t + " (another grabber of it serves the slaves)");
    };
    // A master of another process serves them: the slaves reach that one.
    pipe->onPipeServedElsewhere = [&logger](const std::string& t) {
        log(logger, 3,
            "API Synchronization Server not started: " + t + " (a master of another process serves the slaves)");
    };
    // Bound here, not on the serving thread: a pipe that cannot be made
    // fails the opening, whose slaves would never reach it.
    try {
        pipe->listen();
    } catch (const quon::runtime::sharing::EndpointError& e) {
        throw SyncEndpointError(e, "the pipe of the master \"" + endpoint() + "\"; its slaves cannot reach it");
    }
    // Stored only after listen: if that throws, the local pointer frees the pipe and transport_
    // stays empty.
    transport_ = std::move(pipe);
}

void MasterSlaveSyncZuApiServer::setUpDatagram(const std::string& address)
{
    // Outside the try block, so a port out of range leaves as a plain runtime_error that names the
    // value, not as an endpoint error.
    const uint16_t port = portFromSetting(readTweakInt("ZU::ParamSyncServerPort"));
    std::unique_ptr<Json::Rpc::DatagramSocketServer> udp;
    try {
        udp = std::make_unique<Json::Rpc::DatagramSocketServer>(address, port);
    } catch (const quon::runtime::sharing::EndpointError& e) {
        // Most often another master (of another board or user) has the port.
        throw SyncEndpointError(e, "UDP " + address + ":" + std::to_string(port) +
                                       " of the settings \"ZU::ParamSyncServerAddress\" and "
                                       "\"ZU::ParamSyncServerPort\"; slaves of this board time out");
    }
    logServing(*udp, getLogger(), endpoint());
    transport_ = std::move(udp);
}

MasterSlaveSyncZuApiServer::~MasterSlaveSyncZuApiServer()
{
    // Closes, joins the serving thread, then releases the transport, while
    // everything its callbacks use is still there.
    transport_.reset();
}

Logger& MasterSlaveSyncZuApiServer::getLogger() { return cachedLogger(logger_, serverLoggerName); }

bool MasterSlaveSyncZuApiServer::waitUntilServing(int32_t timeoutMs)
{
    // Only the pipe transport has something to wait for; with any other the answer is true at
    // once.
    auto* pipe = dynamic_cast<Json::Rpc::NamedPipeServer*>(transport_.get());
    return pipe ? pipe->waitUntilServing(timeoutMs) : true;
}

MasterSlaveSyncZuApiClient::MasterSlaveSyncZuApiClient(Zu_Struct_s* handle, ZuRuntimeCalls calls)
    : MasterSlaveSyncZuApiBase(handle, std::move(calls))
{
    std::string address = readTweakString("ZU::ParamSyncServerAddress");
    if (address.empty()) {
        // The pipe client gets no callbacks and is not started here, unlike the UDP one below.
        transport_ = std::make_unique<Json::Rpc::NamedPipeClient>(endpoint(), apiPipeAccess());
        return;
    }
    uint16_t port = portFromSetting(readTweakInt("ZU::ParamSyncServerPort"));
    // Server port 5000 and slave 3 give local port 5003, so slaves with different numbers can
    // share a machine. The sum is made in 64 bits, so 65535 plus 1 is refused instead of wrapping.
    uint16_t localPort = portFromSetting(int64_t(port) + apiSlavePortOffset());
    const std::string clientAddress = readTweakString("ZU::ParamSyncClientAddress");
    std::unique_ptr<Json::Rpc::DatagramSocketClient> udp;
    try {
        udp = std::make_unique<Json::Rpc::DatagramSocketClient>(address, port, clientAddress, localPort);
    } catch (const quon::runtime::sharing::EndpointError& e) {
        throw SyncEndpointError(e, "UDP " + clientAddress + ":" + std::to_string(localPort) +
                                       ", the setting \"ZU::ParamSyncServerPort\" plus the slave number, on the "
                                       "address of \"ZU::ParamSyncClientAddress\"");
    }
    Logger& logger = getLogger();
    const std::string started = "API Synchronization Client " + endpoint() + " started; waiting for responses";
    const std::string stopping = "API Synchronization Client " + endpoint() + " shutting down";
    udp->onStarted = [&logger, started] { log(logger, 2, started); };
    udp->onStopped = [&logger, stopping] { log(logger, 2, stopping); };
    udp->onReceived = [&logger](const std::string& t) { log(logger, 2, "Message received: " + t); };
    udp->onReceiveError = [&logger](const std::string& t) { log(logger, 5, "Connection request failed: " + t); };
    // Started last, when the callbacks it may use are in place.
    udp->start();
    transport_ = std::move(udp);
}

// The transport goes before any other member, so what runs while it closes still finds them.
MasterSlaveSyncZuApiClient::~MasterSlaveSyncZuApiClient() { transport_.reset(); }

Logger& MasterSlaveSyncZuApiClient::getLogger() { return cachedLogger(logger_, clientLoggerName); }

// For methods whose reply carries nothing the caller needs: any result counts as 0, and an error
// gives the master's code.
int32_t MasterSlaveSyncZuApiClient::call(const std::string& method, const Json::Value& params)
{
    return callWithResult(method, params, [](const Json::Rpc::Result&) { return 0; });
}

// Sends one request and waits up to callTimeoutMs for its reply. onResult reads the reply and
// supplies the code to return; it runs with callMutex_ held, so it must not make another call on
// this client.
int32_t MasterSlaveSyncZuApiClient::callWithResult(const std::string& method, const Json::Value& params,
                                                   const std::function<int32_t(const Json::Rpc::Result&)>& onResult)
{
    std::lock_guard lock(callMutex_);
    // Remains the answer when neither callback sets a code, for example when the transport throws.
    int32_t code = errorNoMasterAnswer;
    std::string failure;
    try {
        // The counter is shared by the clients of the process, so no two of their requests carry
        // the same id.
        Json::Rpc::Request request(method, Json::Value(Json::Int64(requestCounter++)), params);
        transport_->call(
            request, [&](const Json::Rpc::Result* result) { code = onResult(*result); },
            [&](const Json::Rpc::Error* error) { code = error->code(); }, callTimeoutMs, Json::Rpc::throwText);
    } catch (const std::exception& e) {
        // An exception thrown by onResult ends up here too and is reported like a failed
        // connection.
        failure = std::string("Connection to master failed: ") + e.what();
    } catch (...) {
        failure = "Connection to master failed: Unknown exception";
    }
    // Not recorded here: an export makes several master calls, and its one
    // error record names this failure (see ExportFrame's master note).
    if (calls().masterReached)
        calls().masterReached(failure.empty() ? nullptr : failure.c_str());
    // An error reply is no failure in this sense: the master did answer, so masterReached gets
    // null and the master's code is returned.
    return code;
}

std::unique_ptr<MasterSlaveSyncZuApiBase> createApiSyncObject(Zu_Struct_s* handle, uint32_t flags,
                                                              ZuRuntimeCalls calls)
{
    // Bit 0 clear makes a server, so flags 0 and 2 do; both low bits set, as in 3, make a client;
    // 1 alone gives null, an object with no part in the link.
    if ((flags & 0x1) == 0)
        return std::make_unique<MasterSlaveSyncZuApiServer>(handle, std::move(calls));
    if ((flags & 0x3) == 0x3)
        return std::make_unique<MasterSlaveSyncZuApiClient>(handle, std::move(calls));
    return nullptr;
}

// The pointer must have been stored as a MasterSlaveSyncZuApiBase pointer, because a cast from
// void makes no adjustment for a derived class. Null is allowed, as delete ignores it.
void destroyApiSyncObject(void* syncApi) { delete static_cast<MasterSlaveSyncZuApiBase*>(syncApi); }

MasterSlaveSyncZuApiClient* slaveApiOf(const Zu_Struct_s* handle)
{
    if (!handle || !handle->syncApi)
        return nullptr;
    // The cast from void has to name the base first; the dynamic cast then gives null when the
    // handle holds a server.
    return dynamic_cast<MasterSlaveSyncZuApiClient*>(static_cast<MasterSlaveSyncZuApiBase*>(handle->syncApi));
}

}  // namespace quon::runtime
