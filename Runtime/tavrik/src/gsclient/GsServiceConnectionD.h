#pragma once
// The private part of GsServiceConnection: the resource tree, the pending
// transactions, the event queue and the thread "EventProc" that dispatches it.
#include "GsResources.h"
#include "GsServiceConnection.h"
#include "RecursiveMutex.h"
#include "SimpleThread.h"
#include "SynchronizedQueue.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quon::gsclient {

class ArgumentReader;

// One command that the service answered as pending; completed by event 6.
struct Transaction {
    int32_t code = 0;  // service status of the completion
    std::string result;
    int32_t signalled = 0;
    bool waiting = false;
    int32_t expected = -1;
    bool dropped = false;  // the connection went while it was pending
    std::mutex lock;
    std::condition_variable event;
};

struct GsServiceConnection::D : templates::platform::SimpleThread {
    D();
    ~D() override;

    tools::logging::Logger& getLogger();
    void pushEvent(const std::string& line);

    // Event dispatch (runs on "EventProc").
    void dispatchServiceEvent(const std::string& line);
    void onResourceAdded(ArgumentReader& args);
    void onResourceReady(ArgumentReader& args);
    void onResourceRemoved(ArgumentReader& args);
    void onResourceLink(ArgumentReader& args);
    void onPropertyChanged(ArgumentReader& args);
    void onResourceStatus(ArgumentReader& args);
    void onTransactionDone(ArgumentReader& args);
    void onServiceFlag(bool on);
    void onLoggerLevel(ArgumentReader& args);
    void onLogMessage(ArgumentReader& args);
    void onFeatureInvalidated(ArgumentReader& args);
    std::shared_ptr<Resource> lookUp(uint64_t uid) const;

    // Transactions.
    std::shared_ptr<Transaction> pendingTransaction(uint64_t id);
    void completeTransaction(uint64_t id, int32_t code, std::string result);
    // A command is on its way: from before it is sent until its transaction
    // is registered (or the command ended without one). Callers hold pendingLock.
    void commandSent() { ++unregisteredCommands; }
    void commandSettled();

    // Notifications (callers hold treeMutex unless noted).
    bool hasCallback() const;
    void notify(UserEventRecord& record);
    void notifyWithProperties(UserEventRecord& record, const Resource& subject);
    void announceResource(const std::shared_ptr<Resource>& resource);
    void notifyBoardReady(const Board& board);
    void notifyAppletReady(const Applet& applet);
    void notifyAppletOnBoard(int32_t type, const Applet& applet, const Board& board);
    void notifyProperty(const Resource& record, const Property& property);
    void notifyPortGroupReady(const PortGroup& portGroup);
    void notifyCameraReady(const Camera& camera);
    void notifyCameraLinked(int32_t type, const Camera& camera, const PortGroup& portGroup);
    void notifyControlChannelReady(const ControlChannel& channel, bool withProperties, int32_t type);
    void notifyConnectedCameraChannel(const ControlChannel& channel);
    void notifyStreamChannelReady(const StreamChannel& channel);
    void notifyStreamChannelRemoved(const StreamChannel& channel, const Camera* camera, const PortGroup* portGroup,
                                    const Board* board);
    void notifyLoggerLevel(const std::string& name, uint8_t level);
    void notifyPlain(int32_t type);

    tools::logging::Logger* logger = nullptr;
    std::atomic<uint64_t> handle{0};
    std::shared_ptr<GsServiceConnectionState> state;
    std::map<uint64_t, std::shared_ptr<Resource>> resources;
    bool serviceFlag = false;
    std::map<std::string, uint8_t> loggerLevels;
    templates::platform::RecursiveMutex treeMutex;
    templates::platform::RecursiveMutex executeMutex;
    std::mutex pendingLock;
    std::map<uint64_t, std::shared_ptr<Transaction>> pending;
    // Commands sent whose transaction is not registered yet: only they can
    // still claim a completion that came first (under pendingLock).
    int32_t unregisteredCommands = 0;
    std::vector<std::string> replyLines;
    std::shared_ptr<templates::platform::SynchronizedQueue<std::string>> queue;
    // Written under treeMutex; read by notifications that run without it.
    mutable std::mutex callbackLock;
    GsEventCallback callback = nullptr;
    void* context = nullptr;
    std::atomic<bool> stopping{false};

protected:
    void run() override;
};

// A UserEventRecord with every field at its empty value.
UserEventRecord initUserEventRecord(int32_t type);

}  // namespace quon::gsclient
