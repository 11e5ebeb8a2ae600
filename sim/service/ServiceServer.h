#pragma once
// The pipes of the stand-in generic service: the command pipe
// "quon-generic-service", the event pipe "quon-generic-service-event" and,
// for tests, the control pipe "quon-generic-service-test" that scripts
// events and faults. One thread per listener and per client.
#include "ServiceModel.h"

#include <atomic>
#include <functional>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quon::sim::service {

struct ServerOptions {
    bool testControl = false;
    std::string recordFile;  // every command line received, one per line
};

class Server {
public:
    Server(ServiceModel model, ServerOptions options);
    ~Server();
    // Starts listening; true once every pipe accepts clients.
    bool start();
    // Closes every pipe and joins every thread.
    void stop();

private:
    class Listener;
    class Session;
    struct EventClient;

    void startThread(std::function<void()> body);
    void acceptEventClient(int fd);
    void acceptCommandClient(int fd);
    void acceptControlClient(int fd);
    bool onEventLine(const std::shared_ptr<EventClient>& client, const std::string& line);
    bool onCommandLine(Session& session, uint64_t& pairedId, const std::string& line);
    bool onControlLine(Session& session, const std::string& line);
    void sendTo(uint64_t id, const std::vector<std::string>& lines);
    void broadcast(const std::vector<std::string>& lines);
    void dropSessions(bool commandsToo);
    void record(const std::string& line);

    ServiceModel model_;
    std::mutex modelMutex_;
    ServerOptions options_;
    std::FILE* recordFile_ = nullptr;

    std::vector<std::unique_ptr<Listener>> listeners_;
    std::mutex sessionsMutex_;
    std::map<uint64_t, std::shared_ptr<EventClient>> eventClients_;
    std::vector<std::weak_ptr<Session>> sessions_;
    std::vector<std::thread> threads_;
    std::atomic<uint64_t> nextConnectionId_{42};
    std::atomic<bool> stopping_{false};
};

}  // namespace quon::sim::service
