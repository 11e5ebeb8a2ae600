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
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

struct dma_mem;
struct QHalDevice;

namespace quon::runtime {

// The runtime calls the synchronisation objects make on a handle; the runtime
// fills the table when it creates an object (tests give stand-ins).
struct ZuRuntimeCalls {
    // Zu_getSystemInformation (handle, id, kind, board index, buffer or null, in/out size).
    std::function<int32_t(Zu_Struct_s*, int32_t, int32_t, int32_t, char*, uint32_t*)> getSystemInformation;
    // Zu_AcquireEx (handle, DMA index, frame count, flags, memory).
    std::function<int32_t(Zu_Struct_s*, uint32_t, int32_t, int32_t, dma_mem*)> acquire;
    // Zu_stopAcquireEx (handle, DMA index, memory, flags).
    std::function<int32_t(Zu_Struct_s*, uint32_t, dma_mem*, int32_t)> stopAcquire;
    // Zu_getParameterWithType / Zu_setParameterWithType (handle, id, value, DMA index, type).
    std::function<int32_t(Zu_Struct_s*, int32_t, void*, uint32_t, int32_t)> getParameterWithType;
    std::function<int32_t(Zu_Struct_s*, int32_t, void*, uint32_t, int32_t)> setParameterWithType;
    // Zu_freeParameterStringWithType (handle, id, text, DMA index, type).
    std::function<int32_t(Zu_Struct_s*, int32_t, char*, uint32_t, int32_t)> freeParameterStringWithType;
    // The value type of a parameter from the handle's own parameter
    // information (Zu_getParameterInfo, findParameterInfoById,
    // mapInfoTypeToParamType): 0 and the type (0 when it has none), or -2070
    // when the id is not there.
    std::function<int32_t(Zu_Struct_s*, int32_t, uint32_t, int32_t&)> parameterType;
    // The size in bytes of the buffer a caller provides for a text
    // parameter (its declared length and the terminator); 0 when the
    // parameter declares none.
    std::function<size_t(Zu_Struct_s*, int32_t, uint32_t)> textBufferSize;
    // Whether the master serves a slave's request for this parameter id;
    // empty: every id.
    std::function<bool(Zu_Struct_s*, int32_t, uint32_t)> isKnownParameter;
    // After every remote call of a slave: null when the master answered,
    // else the text of why it could not be reached.
    std::function<void(const char*)> masterReached;
    // QHalSetAssociatedBuffer, QHalResetAssociatedBuffer, QHalGetAssociatedBuffer.
    std::function<int32_t(QHalDevice*, uint64_t, int32_t, size_t, int32_t)> setAssociatedBuffer;
    std::function<int32_t(QHalDevice*, uint64_t, int32_t)> resetAssociatedBuffer;
    std::function<dma_mem*(QHalDevice*, uint64_t, int32_t)> getAssociatedBuffer;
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

// Thrown by either object when its endpoint cannot be set up (the server's
// pipe or UDP socket, the client's UDP socket): the text is the transport's
// own ("Failed to bind socket; error 98", "Failed to bind pipe <path>; error
// 13"); where() names the endpoint and the settings it comes from, error()
// the error number, for the record and the code of the opening that fails.
class SyncEndpointError : public std::runtime_error {
public:
    SyncEndpointError(const quon::runtime::sharing::EndpointError& failure, std::string where)
        : std::runtime_error(failure), where_(std::move(where)), error_(failure.error())
    {
    }
    const std::string& where() const { return where_; }
    int error() const { return error_; }

private:
    std::string where_;
    int error_;
};

inline constexpr int32_t infoBoardSerialNumber = 1012;  // INFO_BOARDSERIALNO
inline constexpr int32_t infoOwnBoardIndex = 101;       // INFO_OWN_BOARDINDEX
inline constexpr int32_t errorNoMasterAnswer = -2031;
inline constexpr int32_t errorOutOfMemory = -2020;
inline constexpr int32_t errorBadValue = -2078;
inline constexpr int32_t errorInvalidParameter = -2070;
inline constexpr int32_t errorInvalidValue = -2075;
inline constexpr int32_t errorNotImplemented = -2130;
inline constexpr int32_t errorBufferTooSmall = -2002;
// The text buffer a caller provides for a parameter without a declared
// length: what the runtime itself lends for a text read.
inline constexpr size_t defaultTextBufferSize = 655360;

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

    // Builds the transport from the settings, registers the handlers (the
    // master's remote calls below, or the given ones) and starts the serving
    // thread. Throws the transport's std::runtime_error or the registration's
    // std::logic_error.
    MasterSlaveSyncZuApiServer(Zu_Struct_s* handle, ZuRuntimeCalls calls);
    MasterSlaveSyncZuApiServer(Zu_Struct_s* handle, ZuRuntimeCalls calls, const MasterRequestHandlers& handlers);

    // The master's side of the remote calls: the same runtime call on the
    // master's handle, after checking what the slave sent. Each returns the
    // reply; a request it cannot read throws (no reply is sent).
    std::unique_ptr<const Json::Rpc::Reply> handleAlloc(const Json::Rpc::Request& request);
    std::unique_ptr<const Json::Rpc::Reply> handleFree(const Json::Rpc::Request& request);
    std::unique_ptr<const Json::Rpc::Reply> handleStart(const Json::Rpc::Request& request);
    std::unique_ptr<const Json::Rpc::Reply> handleStop(const Json::Rpc::Request& request);
    std::unique_ptr<const Json::Rpc::Reply> handleGetParam(const Json::Rpc::Request& request);
    std::unique_ptr<const Json::Rpc::Reply> handleSetParam(const Json::Rpc::Request& request);
    std::unique_ptr<const Json::Rpc::Reply> handleGetInfo(const Json::Rpc::Request& request);

    // Largest number of buffers a slave may associate with one memory.
    static constexpr int64_t maxBuffersPerMemory = 1 << 20;
    ~MasterSlaveSyncZuApiServer() override;

    virtual tools::logging::Logger& getLogger();

    // Pipe servers only: waits until the endpoint listens (true), so that
    // the runtime can release the next slave only once it can be served.
    bool waitUntilServing(int32_t timeoutMs);

private:
    void setUpTransport();
    void setUpPipe();
    void setUpDatagram(const std::string& address);
    void startServing(const MasterRequestHandlers& handlers);
    dma_mem* associatedMemory(const Json::Value& params, int32_t& code);
    bool servesParameter(int32_t id, uint32_t port);

    std::atomic<tools::logging::Logger*> logger_{nullptr};
    // (process, memory reference) pairs that slaves associated through this
    // server; only the serving thread uses it.
    std::set<std::pair<uint64_t, uint64_t>> associations_;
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

    // The slave's side of the remote calls, each returning the runtime's
    // code. A memory reference is the slave's memory head as a 64-bit number.
    int32_t alloc(uint64_t memory, uint64_t size, int32_t buffers);
    int32_t free(uint64_t memory);
    int32_t start(uint32_t dmaIndex, uint64_t memory, uint32_t flags, int32_t frames);
    int32_t stop(uint32_t dmaIndex, uint64_t memory, uint32_t flags);
    // The type is looked up in the slave's own parameter information.
    int32_t getParameter(int32_t id, void* value, uint32_t dmaIndex);
    int32_t setParameter(int32_t id, void* value, uint32_t dmaIndex);
    int32_t getParam(int32_t id, void* value, int32_t type, uint32_t dmaIndex);
    int32_t setParam(int32_t id, void* value, int32_t type, uint32_t dmaIndex);
    // With a null buffer only the size (text length + 1) comes back.
    int32_t getInfo(int32_t id, char* buffer, uint32_t* size);

private:
    int32_t withParameterType(int32_t id, uint32_t dmaIndex, const std::function<int32_t(int32_t type)>& then);
    // The caller's text buffer for a parameter: its declared size, else the default.
    size_t textBufferSize(int32_t id, uint32_t dmaIndex);

    std::atomic<tools::logging::Logger*> logger_{nullptr};
    std::mutex callMutex_;  // one remote call of this handle at a time
    std::unique_ptr<Json::Rpc::Client> transport_;
};

// The object grabber opening puts into a handle, chosen by the opening
// flags: a server for bit 0 clear, a client for bits 0 and 1 set, none for
// bit 0 alone. Throws what the constructors throw.
std::unique_ptr<MasterSlaveSyncZuApiBase> createApiSyncObject(Zu_Struct_s* handle, uint32_t flags,
                                                              ZuRuntimeCalls calls);
// Deletes what a handle's syncApi holds (the grabber object's destroySyncApi).
void destroyApiSyncObject(void* syncApi);
// The handle's client when it is a slave handle; null for a master's object or none.
MasterSlaveSyncZuApiClient* slaveApiOf(const Zu_Struct_s* handle);

}  // namespace quon::runtime
