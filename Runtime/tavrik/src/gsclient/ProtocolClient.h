#pragma once
// The client end of the generic service's two pipes: a command pipe (one
// command line out, reply lines back up to an end marker) and an event pipe
// that the service writes to at any time, read by the thread "ClientConn".
// The two are paired through a connection-id handshake.
// Thread guarantees: sendCommand is serialised by the subclass; connect,
// disconnect and close may come from any thread. The destructor joins the
// reader thread, so the last reference must not be dropped on it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace quon::tools::logging {
class Logger;
}

namespace quon::core::plex {

class ProtocolClient : public std::enable_shared_from_this<ProtocolClient> {
public:
    ProtocolClient(std::string commandPipeName, std::string eventPipeName);
    virtual ~ProtocolClient();
    ProtocolClient(const ProtocolClient&) = delete;
    ProtocolClient& operator=(const ProtocolClient&) = delete;

    static std::shared_ptr<ProtocolClient> create(const std::string& commandPipeName, const std::string& eventPipeName);

    virtual tools::logging::Logger& getLogger();
    // Creates the two pipe objects; connects nothing.
    virtual void initialize();
    virtual void onReplyLine(const std::string& line);
    // Runs on "ClientConn" for every event line.
    virtual void onEventLine(const std::string& line);
    // Runs on "ClientConn" when the event pipe broke (not when we closed it).
    virtual void onConnectionLost();

    // Connects both pipes and pairs them; true when connected.
    bool connectProtocolClient();
    bool isConnected() const;
    // Closes both pipes; the reader thread ends without reporting a loss.
    void disconnect();
    // disconnect() and wait for the reader thread.
    void close();
    // Writes the line and reads the reply; false when not connected or the
    // write failed. Reply lines reach onReplyLine on the calling thread.
    bool sendCommand(const std::string& line);
    // Kernel thread id of the reader thread "ClientConn", 0 when none runs.
    int32_t eventThreadId() const;

private:
    class CommandConnection;
    class EventConnection;
    struct D;
    void logAt(int level, const std::string& message);

    tools::logging::Logger* logger_ = nullptr;
    std::shared_ptr<D> d_;
};

}  // namespace quon::core::plex
