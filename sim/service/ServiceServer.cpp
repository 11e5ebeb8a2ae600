/*
 * Runs the service's pipes around one ServiceModel. Each listener has its own thread, and each
 * accepted connection gets another that reads lines and passes them to a handler. An event client
 * first asks for a connection id; a command client then names that id, and from then on the
 * completions of its commands go to that event client, while broadcasts go to every registered
 * one. modelMutex_ guards the model and the record file, sessionsMutex_ guards the client tables
 * and the thread list. The two are never held together, and pipes are written and closed with
 * neither held; keep it so to avoid deadlocks.
 */
#include "ServiceServer.h"

#include "FileSizeLimit.h"
#include "NamedPipe.h"
#include "ServiceCodec.h"
#include "ThreadJoin.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <unistd.h>
#include <utility>

namespace quon::sim::service {

using templates::platform::NamedPipe;

// Carries the outcome of opening a pipe from the thread inside serve() to the thread in start(),
// through two flags under a mutex. Accepted descriptors go straight to the callback, on whichever
// thread calls onConnection.
class Server::Listener : public NamedPipe {
public:
    Listener(std::string name, std::function<void(int)> accept) : pipeName(std::move(name)), accept_(std::move(accept)) {}
    void onConnection(int fd) override { accept_(fd); }
    void onListening() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        listening_ = true;
        changed_.notify_all();
    }
    void onError(const std::string& text) override
    {
        std::fprintf(stderr, "quon-generic-service: %s: %s\n", pipeName.c_str(), text.c_str());
        std::lock_guard<std::mutex> guard(mutex_);
        failed_ = true;
        changed_.notify_all();
    }
    // Returns false on an error or after ten seconds without news. The predicate is tested before
    // waiting, so a notification sent before this call is not lost.
    bool waitListening()
    {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait_for(guard, std::chrono::seconds(10), [&] { return listening_ || failed_; });
        return listening_;
    }
    const std::string pipeName;

private:
    std::function<void(int)> accept_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool listening_ = false;
    bool failed_ = false;
};

class Server::Session : public NamedPipe {
public:
    // Set after construction, because the handlers capture a pointer to the session or its client,
    // which must exist first.
    std::function<bool(const std::string&)> handler;
    bool onLine(const std::string& line) override { return handler(line); }
};

// A client on the event pipe. Its id stays 0 until the handshake in onEventLine; real ids start at
// 42, so 0 never matches an entry in eventClients_.
struct Server::EventClient {
    std::shared_ptr<Session> pipe = std::make_shared<Session>();
    // Command, control and event threads may all send to the same client; the lock keeps each text
    // in one piece.
    std::mutex writeMutex;
    uint64_t id = 0;
    void send(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(writeMutex);
        pipe->write(text);
    }
};

namespace {
// Ends every line with a newline, the last one too: "a" and "b" give "a\nb\n", and an empty list
// gives an empty text.
std::string joinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// Turns a backslash followed by n into a newline, so that a control line, itself a single line,
// can carry a reply of several. Other backslashes are copied unchanged, including one at the very
// end.
std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}
}  // namespace

Server::Server(ServiceModel model, ServerOptions options) : model_(std::move(model)), options_(std::move(options))
{
    // If the open fails, the pointer stays null and record() does nothing.
    if (!options_.recordFile.empty())
        recordFile_ = std::fopen(options_.recordFile.c_str(), "a");
}

Server::~Server()
{
    // The threads must be finished before the file is closed, since command threads write to it
    // through record().
    stop();
    if (recordFile_ && std::fclose(recordFile_) != 0)
        std::perror("quon-sim-service: the record file did not close");
}

void Server::startThread(std::function<void()> body)
{
    // Listener threads add session threads here while stop() may be swapping the list out.
    std::lock_guard<std::mutex> guard(sessionsMutex_);
    threads_.emplace_back(std::move(body));
}

bool Server::start()
{
    listeners_.push_back(std::make_unique<Listener>("quon-generic-service-event", [this](int fd) { acceptEventClient(fd); }));
    listeners_.push_back(std::make_unique<Listener>("quon-generic-service", [this](int fd) { acceptCommandClient(fd); }));
    if (options_.testControl)
        listeners_.push_back(
            std::make_unique<Listener>("quon-generic-service-test", [this](int fd) { acceptControlClient(fd); }));
    // The control pipe is opened last: a test that reaches it finds the others ready.
    for (auto& listener : listeners_) {
        // The raw pointer stays valid because listeners_ owns the object until the Server is
        // destroyed, and the destructor joins the threads first.
        Listener* l = listener.get();
        startThread([l] { l->serve(l->pipeName); });
        // On failure the pipes already opened keep running until stop() or the destructor ends
        // them.
        if (!l->waitListening())
            return false;
    }
    return true;
}

void Server::stop()
{
    // Only the first call does the work; a later or concurrent one returns at once, perhaps before
    // the threads are joined.
    if (stopping_.exchange(true))
        return;
    for (auto& listener : listeners_)
        listener->stopServing();
    dropSessions(true);
    std::vector<std::thread> threads;
    // A listener may still add a thread while others are being joined, so rounds repeat until one
    // finds the list empty. Joining happens outside the lock, because an event client's thread
    // needs sessionsMutex_ to finish.
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(sessionsMutex_);
            threads.swap(threads_);
        }
        if (threads.empty())
            break;
        for (auto& thread : threads)
            quon::templates::platform::joinUnlessSelf(thread);
        threads.clear();
    }
}

void Server::dropSessions(bool commandsToo)
{
    // Strong references are gathered under the lock and closed after it is released, so a session
    // cannot vanish in between and its thread can take the lock to clean up.
    std::vector<std::shared_ptr<Session>> open;
    {
        std::lock_guard<std::mutex> guard(sessionsMutex_);
        for (auto& [id, client] : eventClients_)
            open.push_back(client->pipe);
        eventClients_.clear();
        if (commandsToo)
            for (auto& weak : sessions_)
                if (auto session = weak.lock())
                    open.push_back(session);
    }
    for (auto& session : open)
        session->close();
}

void Server::acceptEventClient(int fd)
{
    auto client = std::make_shared<EventClient>();
    client->pipe->adopt(fd);
    // The client owns the pipe and the pipe owns this handler, so a strong capture would be a
    // cycle that keeps all three alive. The reading thread below holds the strong reference.
    client->pipe->handler = [this, weak = std::weak_ptr<EventClient>(client)](const std::string& line) {
        auto self = weak.lock();
        return self ? onEventLine(self, line) : false;
    };
    startThread([this, client] {
        client->pipe->readLines(-1);
        std::lock_guard<std::mutex> guard(sessionsMutex_);
        auto it = eventClients_.find(client->id);
        // The entry may be gone already, cleared by a drop, or may never have existed if the
        // client did not ask for an id.
        if (it != eventClients_.end() && it->second == client)
            eventClients_.erase(it);
        client->pipe->handler = nullptr;
    });
}

bool Server::onEventLine(const std::shared_ptr<EventClient>& client, const std::string& line)
{
    if (line != "get connection id")
        return true;
    std::deque<std::string> before;
    std::string idLine;
    {
        std::lock_guard<std::mutex> guard(modelMutex_);
        // Taking the scripted lines out of the model makes them apply to one handshake only.
        before.swap(model_.script.preIdLines);
        idLine = std::exchange(model_.script.idLine, {});
    }
    client->id = nextConnectionId_++;
    // A scripted id line changes only the text sent; the client is still registered under its real
    // number. Normally the first client reads "000 42".
    if (idLine.empty())
        idLine = "000 " + std::to_string(client->id);
    {
        std::lock_guard<std::mutex> guard(sessionsMutex_);
        // Registered before the id is sent, so a command client that uses the id at once finds it.
        eventClients_[client->id] = client;
    }
    client->send(joinLines({before.begin(), before.end()}) + idLine + "\n");
    return true;
}

void Server::acceptCommandClient(int fd)
{
    auto session = std::make_shared<Session>();
    session->adopt(fd);
    // The id of the paired event client, kept alive by the handler and shared by all lines of this
    // connection. While it is 0, sendTo() finds nobody and completions are discarded.
    auto paired = std::make_shared<uint64_t>(0);
    // A raw pointer, since a shared one would make the session own itself through its handler. The
    // reading thread keeps it alive while lines arrive.
    session->handler = [this, raw = session.get(), paired](const std::string& line) {
        return onCommandLine(*raw, *paired, line);
    };
    {
        std::lock_guard<std::mutex> guard(sessionsMutex_);
        sessions_.push_back(session);
    }
    startThread([session] {
        session->readLines(-1);
        session->handler = nullptr;
    });
}

bool Server::onCommandLine(Session& session, uint64_t& pairedId, const std::string& line)
{
    record(line);
    const std::string pairing = "set event client connection id ";
    // Pairing is answered here and never reaches the model's handle(). Text that is not a number
    // parses as 0, which counts as unknown.
    if (line.compare(0, pairing.size(), pairing) == 0) {
        pairedId = std::strtoull(line.c_str() + pairing.size(), nullptr, 10);
        bool known = false;
        {
            std::lock_guard<std::mutex> guard(sessionsMutex_);
            known = eventClients_.count(pairedId) != 0;
        }
        session.write(known ? "001 connected\n" : "299 unknown event connection\n001\n");
        std::vector<std::string> world;
        {
            std::lock_guard<std::mutex> guard(modelMutex_);
            world = model_.worldEvents();
        }
        // The new pair's event client receives the whole world, after the reply; with an unknown
        // id nothing is sent.
        sendTo(pairedId, world);
        return true;
    }
    ServiceModel::Outcome outcome;
    bool completeFirst = false;
    {
        std::lock_guard<std::mutex> guard(modelMutex_);
        outcome = model_.handle(line);
        // Read under the same lock as handle(), so a control line cannot change it between the
        // two. The lock is released before the delay below, so a slow reply does not hold up other
        // clients.
        completeFirst = model_.script.completeFirst;
    }
    if (outcome.delayMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(outcome.delayMs));
    if (completeFirst)
        sendTo(pairedId, outcome.completion);
    session.write(outcome.reply);
    if (!completeFirst)
        sendTo(pairedId, outcome.completion);
    broadcast(outcome.broadcast);
    if (outcome.shutdown) {
        // Give the client time to read the reply and its completion: a process that ends with unread
        // input on a socket resets the connection, and the peer loses what it had not read yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(::getpid(), SIGTERM);
    }
    return true;
}

void Server::acceptControlClient(int fd)
{
    auto session = std::make_shared<Session>();
    session->adopt(fd);
    session->handler = [this, raw = session.get()](const std::string& line) { return onControlLine(*raw, line); };
    {
        std::lock_guard<std::mutex> guard(sessionsMutex_);
        sessions_.push_back(session);
    }
    startThread([session] {
        session->readLines(-1);
        session->handler = nullptr;
    });
}

bool Server::onControlLine(Session& session, const std::string& line)
{
    // Splits at the first space only: "status 500 get x" gives the verb "status" and the argument
    // "500 get x", which the status branch splits again into 500 and the prefix "get x".
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
    std::string answer = "ok";
    std::vector<std::string> released;
    {
        std::lock_guard<std::mutex> guard(modelMutex_);
        Script& s = model_.script;
        if (verb == "ping") {
        } else if (verb == "event") {
            released.push_back(arg);
        } else if (verb == "slow") {
            s.slowMs = static_cast<uint32_t>(std::stoul(arg));
        } else if (verb == "reply") {
            s.nextReply = unescape(arg) + "\n";
        } else if (verb == "status") {
            // "status <code> [<line prefix>]"
            const size_t sep = arg.find(' ');
            s.nextStatus = static_cast<uint32_t>(std::stoul(arg.substr(0, sep)));
            s.nextStatusVerb = sep == std::string::npos ? std::string() : arg.substr(sep + 1);
        } else if (verb == "pending") {
            s.allPending = arg == "on";
        } else if (verb == "complete-first") {
            s.completeFirst = arg == "on";
        } else if (verb == "hold") {
            s.holdCompletions = arg == "on";
        } else if (verb == "release") {
            released = model_.releaseCompletions();
        } else if (verb == "pre-id") {
            s.preIdLines.push_back(arg);
        } else if (verb == "id-line") {
            s.idLine = arg;
        } else if (verb == "cxp-result") {
            s.cxpResult = arg;
        } else if (verb == "service-state") {
            model_.serviceState = static_cast<uint32_t>(std::stoul(arg));
        } else if (verb == "board-state") {
            const size_t sep = arg.find(' ');
            model_.boardStates[static_cast<uint32_t>(std::stoul(arg.substr(0, sep)))] =
                static_cast<uint32_t>(std::stoul(arg.substr(sep + 1)));
        } else if (verb == "state") {
            // Answers the service state, then index:state for each board, such as "ok 5 0:3 1:5".
            answer += " " + std::to_string(model_.serviceState);
            for (const auto& [index, state] : model_.boardStates)
                answer += " " + std::to_string(index) + ":" + std::to_string(state);
        } else if (verb != "drop" && verb != "drop-events") {
            answer = "error unknown control line";
        }
    }
    broadcast(released);
    if (verb == "drop" || verb == "drop-events") {
        // Only the service's own pipes: the control pipe answers afterwards.
        std::vector<std::shared_ptr<Session>> open;
        {
            std::lock_guard<std::mutex> guard(sessionsMutex_);
            for (auto& [id, client] : eventClients_)
                open.push_back(client->pipe);
            eventClients_.clear();
            if (verb == "drop")
                for (auto& weak : sessions_)
                    if (auto other = weak.lock(); other && other.get() != &session)
                        open.push_back(other);
        }
        for (auto& other : open)
            other->close();
    }
    session.write(answer + "\n");
    return true;
}

void Server::sendTo(uint64_t id, const std::vector<std::string>& lines)
{
    if (lines.empty())
        return;
    // The copied pointer keeps the client alive while it is written to outside the lock, even if
    // its entry is erased meanwhile.
    std::shared_ptr<EventClient> client;
    {
        std::lock_guard<std::mutex> guard(sessionsMutex_);
        auto it = eventClients_.find(id);
        if (it != eventClients_.end())
            client = it->second;
    }
    if (client)
        client->send(joinLines(lines));
}

void Server::broadcast(const std::vector<std::string>& lines)
{
    if (lines.empty())
        return;
    // Works on a snapshot, so a slow reader does not block the client table; a client that
    // registers after the copy misses these lines.
    std::vector<std::shared_ptr<EventClient>> clients;
    {
        std::lock_guard<std::mutex> guard(sessionsMutex_);
        for (auto& [id, client] : eventClients_)
            clients.push_back(client);
    }
    const std::string text = joinLines(lines);
    for (auto& client : clients)
        client->send(text);
}

void Server::record(const std::string& line)
{
    // This mutex is not recursive, so callers must not hold modelMutex_; onCommandLine() records
    // before it takes the lock.
    std::lock_guard<std::mutex> guard(modelMutex_);
    if (!recordFile_)
        return;
    // A transcript with a gap would mislead the test that reads it: it ends
    // at the first write that fails, and says so.
    const std::string text = line + "\n";
    const bool room = templates::platform::streamMayGrow(recordFile_, text.size());
    // Flushing after each line lets a test read the transcript while the server is still running.
    if (!room || std::fputs(text.c_str(), recordFile_) < 0 || std::fflush(recordFile_) != 0) {
        std::perror("quon-sim-service: the record file ends here");
        (void)std::fclose(recordFile_);
        // Null turns recording off for good and keeps the destructor from closing the file twice.
        recordFile_ = nullptr;
    }
}

}  // namespace quon::sim::service
