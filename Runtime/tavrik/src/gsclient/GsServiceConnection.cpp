#include "GsServiceConnection.h"

#include "GsException.h"
#include "GsProtocol.h"
#include "GsServiceConnectionD.h"
#include "Logging.h"
#include "ThreadId.h"
#include "ThreadName.h"

#include <iterator>
#include <utility>

namespace quon::gsclient {

using templates::patterns::RecursiveMutexGuard;
using templates::platform::currentThreadId;
using tools::logging::Logger;
using tools::logging::Logging;

namespace {
const char* const loggerName = "GsServiceConnection";
constexpr uint32_t queueCapacity = 65536;
}  // namespace

// ---- private part ---------------------------------------------------------

GsServiceConnection::D::D()
    : state(createConnectionState()),
      queue(std::make_shared<templates::platform::SynchronizedQueue<std::string>>(queueCapacity))
{
    resources[0] = state;
    start();
}

GsServiceConnection::D::~D()
{
    stopping = true;
    queue->interrupt();
    join();
}

Logger& GsServiceConnection::D::getLogger()
{
    if (!logger)
        logger = &Logging::getLogger(loggerName);
    return *logger;
}

void GsServiceConnection::D::run()
{
    templates::platform::setCurrentThreadName("EventProc");
    try {
        while (!stopping)
            dispatchServiceEvent(queue->pop());
    } catch (...) {
        // The interrupted queue (or anything else) ends the thread.
    }
}

void GsServiceConnection::D::pushEvent(const std::string& line)
{
    try {
        queue->push(line);
    } catch (...) {
        // The queue is being shut down: the line has nobody to go to.
    }
}

std::shared_ptr<Transaction> GsServiceConnection::D::pendingTransaction(uint64_t id)
{
    auto& entry = pending[id];
    if (!entry)
        entry = std::make_shared<Transaction>();
    return entry;
}

void GsServiceConnection::D::commandSettled()
{
    if (--unregisteredCommands > 0)
        return;
    // No command can register a transaction any more: a completion that
    // nobody waits for stays unclaimed for good (a stray or repeated event,
    // or a command that failed after its pending answer).
    for (auto it = pending.begin(); it != pending.end();) {
        std::unique_lock<std::mutex> txGuard(it->second->lock);
        const bool unclaimed = it->second->signalled == 1 && !it->second->waiting;
        txGuard.unlock();
        it = unclaimed ? pending.erase(it) : std::next(it);
    }
}

void GsServiceConnection::D::completeTransaction(uint64_t id, int32_t code, std::string result)
{
    std::shared_ptr<Transaction> transaction;
    {
        std::lock_guard<std::mutex> guard(pendingLock);
        auto it = pending.find(id);
        if (it != pending.end()) {
            transaction = it->second;
        } else if (unregisteredCommands > 0) {
            transaction = pendingTransaction(id);  // it may have come before its command's reply
        } else {
            auto& log = getLogger();
            if (log.isEnabled(2))
                log.log(2, tools::logging::threadRecord("completion of transaction " + std::to_string(id) +
                                                        " that no command waits for: dropped"));
            return;
        }
    }
    std::lock_guard<std::mutex> guard(transaction->lock);
    transaction->code = code;
    transaction->result = std::move(result);
    transaction->signalled = 1;
    if (transaction->waiting && transaction->expected == 1)
        transaction->event.notify_all();
}

// ---- connection -----------------------------------------------------------

GsServiceConnection::GsServiceConnection()
    : ProtocolClient("quon-generic-service", "quon-generic-service-event"), d_(std::make_shared<D>())
{
}

GsServiceConnection::~GsServiceConnection()
{
    // First "ClientConn": it calls into this object until it has ended.
    ProtocolClient::close();
    dropConnection();
    d_.reset();  // stops and joins "EventProc"
}

std::shared_ptr<GsServiceConnection> GsServiceConnection::create()
{
    auto connection = std::make_shared<GsServiceConnection>();
    connection->initialize();
    return connection;
}

Logger& GsServiceConnection::getLogger()
{
    if (!logger_)
        logger_ = &Logging::getLogger(loggerName);
    return *logger_;
}

void GsServiceConnection::initialize()
{
    ProtocolClient::initialize();
    try {
        if (ensureConnected(false))
            execute("establish service connection\n");
    } catch (...) {
        // A connection that cannot be established stays unconnected.
    }
}

void GsServiceConnection::onReplyLine(const std::string& line)
{
    d_->replyLines.push_back(line);
}

void GsServiceConnection::onEventLine(const std::string& line)
{
    d_->pushEvent(line);
}

void GsServiceConnection::onConnectionLost()
{
    RecursiveMutexGuard tree(d_->treeMutex);
    dropConnection();
    if (d_->hasCallback()) {
        UserEventRecord record = initUserEventRecord(100);
        d_->notify(record);
    }
}

bool GsServiceConnection::ensureConnected(bool throwOnFailure)
{
    if (isConnected())
        return true;
    // The event reader cannot reconnect: it would have to wait for itself.
    if (eventThreadId() == currentThreadId()) {
        if (throwOnFailure)
            throw GsException(GsCommandFromCallback);
        return false;
    }
    bool connected = false;
    {
        // Keeps command exchanges off the pipes while they are being paired.
        RecursiveMutexGuard exchange(d_->executeMutex);
        connected = connectProtocolClient();
    }
    if (connected)
        return true;
    dropConnection();
    if (throwOnFailure)
        throw GsException(GsConnectionLost);
    return false;
}

void GsServiceConnection::execute(const std::string& command, std::string* result)
{
    const int32_t self = currentThreadId();
    if (eventThreadId() == self)
        throw GsException(GsCommandFromCallback);

    // Counted from before the service can answer until the transaction is
    // registered, so that a completion arriving first is kept for it.
    struct InFlight {
        GsServiceConnection::D& d;
        bool settled = false;
        explicit InFlight(GsServiceConnection::D& owner) : d(owner)
        {
            std::lock_guard<std::mutex> guard(d.pendingLock);
            d.commandSent();
        }
        void settle()  // callers hold pendingLock
        {
            if (!std::exchange(settled, true))
                d.commandSettled();
        }
        ~InFlight()
        {
            if (settled)
                return;
            std::lock_guard<std::mutex> guard(d.pendingLock);
            settle();
        }
    } inFlight(*d_);

    RecursiveMutexGuard exchange(d_->executeMutex);
    d_->replyLines.clear();
    if (!sendCommand(command)) {
        // Reconnecting may take treeMutex: never while holding executeMutex.
        exchange.unlock();
        ensureConnected(true);
        throw GsException(GsCommunicationError);
    }
    ReplyStatus reply;
    if (d_->replyLines.empty() || !parseReplyLine(d_->replyLines.back(), reply))
        throw GsException(GsCommunicationError);
    if (reply.status == 100)
        return;
    if (reply.status != 206)
        throw GsException(mapReplyCode(reply.status));
    exchange.unlock();  // others may exchange commands while this one waits

    std::shared_ptr<Transaction> transaction;
    {
        std::lock_guard<std::mutex> guard(d_->pendingLock);
        if (!isConnected()) {
            inFlight.settle();
            throw GsException(GsConnectionLost);
        }
        transaction = d_->pendingTransaction(reply.transactionId);
        inFlight.settle();
    }
    // Completions are dispatched on "EventProc": it cannot wait for one itself.
    const bool onEventProc = d_->threadId() == self;

    bool completed = false;
    bool ownsWait = false;
    {
        std::unique_lock<std::mutex> guard(transaction->lock);
        if (transaction->waiting || onEventProc) {
            completed = false;  // another caller waits for this id
        } else if (transaction->signalled == 1) {
            completed = true;
            ownsWait = true;
        } else {
            ownsWait = true;
            transaction->waiting = true;
            transaction->expected = 1;
            transaction->event.wait(guard, [&] { return transaction->signalled == 1 || transaction->dropped; });
            completed = transaction->expected == transaction->signalled;
            transaction->waiting = false;
        }
    }
    if (ownsWait || onEventProc) {
        // Only the waiter removes the entry: a refused second waiter must not
        // take the transaction away from the first one.
        std::lock_guard<std::mutex> guard(d_->pendingLock);
        auto it = d_->pending.find(reply.transactionId);
        if (it != d_->pending.end() && it->second == transaction)
            d_->pending.erase(it);
    }
    if (onEventProc)
        throw GsException(GsCommandFromCallback);
    if (!completed) {
        ensureConnected(true);
        throw GsException(GsInternalError);
    }
    int32_t code = 0;
    std::string text;
    {
        std::lock_guard<std::mutex> guard(transaction->lock);
        code = transaction->code;
        text = transaction->result;
    }
    if (code != 100)
        throw GsException(mapReplyCode(static_cast<uint32_t>(code)));
    if (result)
        *result = std::move(text);
}

void GsServiceConnection::dropConnection()
{
    disconnect();
    {
        std::lock_guard<std::mutex> guard(d_->pendingLock);
        for (auto& [id, transaction] : d_->pending) {
            std::lock_guard<std::mutex> txGuard(transaction->lock);
            // Also ends a wait that has not begun yet.
            transaction->dropped = true;
            transaction->event.notify_all();
        }
        d_->pending.clear();
    }
    RecursiveMutexGuard tree(d_->treeMutex);
    reset(*d_->state);
    d_->resources.clear();
    d_->resources[0] = d_->state;
}

void GsServiceConnection::close()
{
    {
        RecursiveMutexGuard tree(d_->treeMutex);
        std::lock_guard<std::mutex> guard(d_->callbackLock);
        d_->callback = nullptr;
    }
    dropConnection();
    ProtocolClient::close();
}

void GsServiceConnection::setHandle(uint64_t handle)
{
    d_->handle = handle;
}

uint64_t GsServiceConnection::handle() const
{
    return d_->handle;
}

bool GsServiceConnection::isOwnThread() const
{
    const int32_t self = currentThreadId();
    return self == eventThreadId() || self == d_->threadId();
}

void GsServiceConnection::setCallback(GsEventCallback callback, void* context)
{
    {
        std::lock_guard<std::mutex> guard(d_->callbackLock);
        if (d_->callback == callback)
            return;
    }
    RecursiveMutexGuard tree(d_->treeMutex);
    ensureConnected(true);
    std::lock_guard<std::mutex> guard(d_->callbackLock);
    if (d_->callback && !callback) {
        for (auto& [uid, resource] : d_->resources)
            resource->announced = false;
    }
    d_->callback = callback;
    d_->context = context;
}

}  // namespace quon::gsclient
