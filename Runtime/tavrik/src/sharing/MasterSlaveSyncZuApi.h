#pragma once
// The per-handle API synchronisation objects of board sharing. A master's
// handle carries a MasterSlaveSyncZuApiServer that answers the slaves'
// remote calls on its own thread; a slave's handle carries a
// MasterSlaveSyncZuApiClient through which the runtime forwards calls to the
// master. Both meet on an endpoint named after the group's master id, or
// else after the board: a local pipe, or UDP when a server address is set.
//
// Thread guarantees: the server's handlers run one at a time on its own
// thread; the client is thread-safe (calls from several threads are sent one
// after another).
#include "JsonRpcEndpoint.h"
#include "LocalStream.h"
#include "Logging.h"
#include "tavrik5_handle.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quon::runtime {

// The runtime calls the synchronisation objects make on a handle; the runtime
// fills the table when it creates an object (tests give stand-ins).
struct ZuRuntimeCalls {
    // Zu_getSystemInformation (handle, id, kind, board index, buffer or null, in/out size).
    std::function<int32_t(Zu_Struct_s*, int32_t, int32_t, int32_t, char*, uint32_t*)> getSystemInformation;
};

// Reads one system-information text of the handle as a decimal signed
// 32-bit number (leading white space, optional sign, digits up to the first
// other character): 0, the runtime's code, or -2078 when there is no number.
int32_t readInfoNumber(const ZuRuntimeCalls& calls, Zu_Struct_s* handle, int32_t id, int32_t& n);

// The endpoint master and slaves agree on: the group's master id, else
// "quon-tavrik-master-" with the board's serial number (its leading decimal
// digits) or board index in hexadecimal, else "quon-tavrik-master".
std::string apiEndpointName(const ZuRuntimeCalls& calls, Zu_Struct_s* handle);

// Who may use the master's pipe: the owner only, unless the setting
// "ZU::ParamSyncPipeAllUsers" is on.
sharing::PipeAccess apiPipeAccess();

// The UDP port offset of this process's client: its slave number (1 when it
// has none yet), 0 in a process that is no slave, 1 without start-up object.
unsigned apiSlavePortOffset();

inline constexpr int32_t infoBoardSerialNumber = 1012;  // INFO_BOARDSERIALNO
inline constexpr int32_t infoOwnBoardIndex = 101;       // INFO_OWN_BOARDINDEX
inline constexpr int32_t errorNoMasterAnswer = -2031;
inline constexpr int32_t errorOutOfMemory = -2020;
inline constexpr int32_t errorBadValue = -2078;

class MasterSlaveSyncZuApiBase {
public:
    MasterSlaveSyncZuApiBase(Zu_Struct_s* handle, ZuRuntimeCalls calls);
    virtual ~MasterSlaveSyncZuApiBase();
    MasterSlaveSyncZuApiBase(const MasterSlaveSyncZuApiBase&) = delete;
    MasterSlaveSyncZuApiBase& operator=(const MasterSlaveSyncZuApiBase&) = delete;

    Zu_Struct_s* handle() const { return handle_; }
    const std::string& endpoint() const { return endpoint_; }
    uint32_t processId() const { return processId_; }
    const ZuRuntimeCalls& calls() const { return calls_; }

protected:
    // Writes one "thread-id=...|message" record when the logger passes level.
    static void log(tools::logging::Logger& logger, int level, const std::string& message);

private:
    Zu_Struct_s* handle_;  // borrowed: the handle owns this object
    ZuRuntimeCalls calls_;
    std::string endpoint_;
    uint32_t processId_;
};

class MasterSlaveSyncZuApiServer;

// The request handler of one method for a server (the remote calls of the
// master side); an empty handler makes the construction fail.
using MasterRequestHandlers =
    std::function<Json::Rpc::RequestHandler(MasterSlaveSyncZuApiServer& server, const std::string& method)>;

class MasterSlaveSyncZuApiServer : public MasterSlaveSyncZuApiBase {
public:
    // The methods, in the order they are registered.
    static constexpr const char* methods[] = {"setParam", "getParam", "getInfo", "alloc", "free", "start", "stop"};

    // Builds the transport from the settings, registers the handlers and
    // starts the serving thread. Throws the transport's std::runtime_error or
    // the registration's std::logic_error.
    MasterSlaveSyncZuApiServer(Zu_Struct_s* handle, ZuRuntimeCalls calls, const MasterRequestHandlers& handlers);
    ~MasterSlaveSyncZuApiServer() override;

    virtual tools::logging::Logger& getLogger();

    // Pipe servers only: waits until the endpoint listens (true), so that
    // the runtime can release the next slave only once it can be served.
    bool waitUntilServing(int32_t timeoutMs);

private:
    void setUpPipe();
    void setUpDatagram(const std::string& address);

    std::atomic<tools::logging::Logger*> logger_{nullptr};
    std::unique_ptr<Json::Rpc::Server> transport_;
};

class MasterSlaveSyncZuApiClient : public MasterSlaveSyncZuApiBase {
public:
    static constexpr int32_t callTimeoutMs = 1000;

    // Builds the transport from the settings; for UDP binds the local port
    // and starts the receive thread. Throws the transport's std::runtime_error.
    MasterSlaveSyncZuApiClient(Zu_Struct_s* handle, ZuRuntimeCalls calls);
    ~MasterSlaveSyncZuApiClient() override;

    virtual tools::logging::Logger& getLogger();

    // The common frame of every remote call: 0 on a result (or what onResult
    // returns for it), the master's code on an error reply, -2031 when the
    // master did not answer usefully (logged at level 5).
    int32_t call(const std::string& method, const Json::Value& params);
    int32_t callWithResult(const std::string& method, const Json::Value& params,
                           const std::function<int32_t(const Json::Rpc::Result&)>& onResult);

private:
    std::atomic<tools::logging::Logger*> logger_{nullptr};
    std::mutex callMutex_;  // one remote call of this handle at a time
    std::unique_ptr<Json::Rpc::Client> transport_;
};

}  // namespace quon::runtime
