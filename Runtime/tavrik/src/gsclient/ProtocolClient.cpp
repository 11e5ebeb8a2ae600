#include "ProtocolClient.h"

#include "GsProtocol.h"
#include "Logging.h"
#include "NamedPipe.h"
#include "SimpleThread.h"
#include "ThreadName.h"

#include <atomic>


namespace quon::core::plex {

using templates::platform::NamedPipe;
using tools::logging::Logger;
using tools::logging::Logging;
using tools::logging::threadRecord;

namespace {
const char* const loggerName = "quon.core.plex.ProtocolClient";
}  // namespace

// The pipe objects reach their client through a plain pointer: the client's
// destructor closes the pipes and joins "ClientConn" before anything of it
// goes, and "ClientConn" never owns the client, so the last reference is
// never dropped on the reader thread (which would have to join itself).

class ProtocolClient::CommandConnection : public NamedPipe {
public:
    explicit CommandConnection(ProtocolClient* client) : client_(client) {}
    ~CommandConnection() override { close(); }

    void onError(const std::string& text) override
    {
        Logger& log = Logging::getLogger(loggerName);
        if (log.isEnabled(2))
            log.log(2, threadRecord(text));
    }
    bool onLine(const std::string& line) override
    {
        if (line.empty())
            return false;  // ends the reply without completing it
        if (line.size() >= 3 && line.compare(0, 3, "001") == 0) {
            replyComplete = true;
            return false;
        }
        client_->onReplyLine(line);
        return true;
    }
    bool replyComplete = false;

private:
    ProtocolClient* client_;
};

class ProtocolClient::EventConnection : public NamedPipe, public templates::platform::SimpleThread {
public:
    explicit EventConnection(ProtocolClient* client) : client_(client) {}
    ~EventConnection() override
    {
        NamedPipe::close();
        join();
    }

    void onError(const std::string& text) override
    {
        Logger& log = Logging::getLogger(loggerName);
        if (log.isEnabled(5))
            log.log(5, threadRecord(text));
    }
    bool onLine(const std::string& line) override
    {
        if (line.size() >= 5 && line.compare(0, 3, "000") == 0) {
            uint64_t id = 0;
            connectionId = gsclient::readDecimal(std::string_view(line).substr(4), id) ? id : 0;
            return false;
        }
        if (!line.empty())
            client_->onEventLine(line);
        return true;
    }
    uint64_t connectionId = 0;

protected:
    void run() override
    {
        templates::platform::setCurrentThreadName("ClientConn");
        // An id line after the handshake only ends one round of reading.
        while (readLines(-1) == LineRefused) {
        }
        if (stopRequested())
            return;  // we closed the pipe ourselves
        lossInProgress = true;
        client_->disconnect();
        client_->onConnectionLost();
        client_->logAt(3, "Client connection closed.");
        lossInProgress = false;
    }

public:
    // Set while this thread reports a lost connection (which may wait for
    // locks that a caller trying to reconnect holds).
    std::atomic<bool> lossInProgress{false};

private:
    ProtocolClient* client_;
};

struct ProtocolClient::D {
    std::shared_ptr<CommandConnection> command;
    std::shared_ptr<EventConnection> event;
    std::string commandPipeName;
    std::string eventPipeName;
    std::mutex connectMutex;  // one connect attempt at a time
};

ProtocolClient::ProtocolClient(std::string commandPipeName, std::string eventPipeName) : d_(std::make_shared<D>())
{
    d_->commandPipeName = std::move(commandPipeName);
    d_->eventPipeName = std::move(eventPipeName);
}

ProtocolClient::~ProtocolClient()
{
    close();
}

std::shared_ptr<ProtocolClient> ProtocolClient::create(const std::string& commandPipeName,
                                                       const std::string& eventPipeName)
{
    auto client = std::make_shared<ProtocolClient>(commandPipeName, eventPipeName);
    client->initialize();
    return client;
}

Logger& ProtocolClient::getLogger()
{
    if (!logger_)
        logger_ = &Logging::getLogger(loggerName);
    return *logger_;
}

void ProtocolClient::logAt(int level, const std::string& message)
{
    Logger& log = getLogger();
    if (log.isEnabled(level))
        log.log(level, threadRecord(message));
}

void ProtocolClient::initialize()
{
    d_->command = std::make_shared<CommandConnection>(this);
    d_->event = std::make_shared<EventConnection>(this);
}

void ProtocolClient::onReplyLine(const std::string&) {}
void ProtocolClient::onEventLine(const std::string&) {}
void ProtocolClient::onConnectionLost() {}

bool ProtocolClient::isConnected() const
{
    return d_->command && d_->event && d_->command->isOpen() && d_->event->isOpen();
}

bool ProtocolClient::connectProtocolClient()
{
    std::lock_guard<std::mutex> guard(d_->connectMutex);
    if (isConnected())
        return true;
    if (!d_->command || !d_->event)
        return false;
    auto& command = *d_->command;
    auto& event = *d_->event;
    // The previous reader is still reporting the loss of its connection:
    // waiting for it here could wait for a lock that our caller holds.
    if (event.lossInProgress)
        return false;
    command.replyComplete = false;
    event.join();  // a previous reader ends with its pipe
    event.connectionId = 0;

    auto fail = [&](int level, const char* message) {
        logAt(level, message);
        disconnect();
        return false;
    };
    if (!command.connect(d_->commandPipeName))
        return fail(2, "Connecting to main protocol socket failed.");
    if (!event.connect(d_->eventPipeName))
        return fail(5, "Connecting to event protocol socket failed.");
    if (!event.write("get connection id\n"))
        return fail(5, "Requesting event client connection id failed.");
    // Event lines that come before the id are delivered as events.
    event.readLines(-1);
    if (event.connectionId == 0)
        return fail(5, "Retrieving event client connection id failed.");
    if (!command.write("set event client connection id " + std::to_string(event.connectionId) + "\n"))
        return fail(5, "Requesting client connection application of event client connection id failed.");
    command.readLines(-1);
    if (!command.replyComplete)
        return fail(5, "Retrieving of client connection establishment failed.");
    // Whatever followed the id on the event pipe is events: the reader
    // thread takes them from the pending input, so none is lost.
    command.discardPending();
    event.start();
    logAt(3, "Client connection established.");
    return true;
}

void ProtocolClient::disconnect()
{
    if (d_->event)
        d_->event->close();
    if (d_->command)
        d_->command->close();
}

void ProtocolClient::close()
{
    disconnect();
    if (d_->event)
        d_->event->join();
}

bool ProtocolClient::sendCommand(const std::string& line)
{
    if (!isConnected())
        return false;
    auto command = d_->command;
    command->replyComplete = false;
    if (!command->write(line))
        return false;
    command->readLines(-1);
    return true;
}

int32_t ProtocolClient::eventThreadId() const
{
    return d_->event ? d_->event->threadId() : 0;
}

}  // namespace quon::core::plex
