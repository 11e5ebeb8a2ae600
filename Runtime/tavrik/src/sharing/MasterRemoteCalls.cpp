// The master's side of the remote calls: each request of a slave becomes the
// same runtime call on the master's handle. What a slave sends is checked
// first: a memory must have been associated by that slave through this
// server before it is started, stopped or freed, sizes must be sensible,
// and parameters must be ones the master serves.
#include "MasterSlaveSyncZuApi.h"

#include "ParamJson.h"

#include <limits>
#include <vector>

namespace quon::runtime {

using Json::Rpc::Error;
using Json::Rpc::Reply;
using Json::Rpc::Request;
using Json::Rpc::Result;
using namespace quon::runtime::sharing;

namespace {

// Turns a runtime code into a reply: 0 gives an empty Result, anything else an Error that carries
// the code back to the slave.
std::unique_ptr<const Reply> answer(const Request& request, int32_t code)
{
    if (code != 0)
        return std::make_unique<Error>(request, code);
    return std::make_unique<Result>(request);
}

bool fitsInt32(int64_t v) { return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max(); }

// A process id as the hardware-abstraction library takes it; 0 when the
// number cannot be one.
int32_t processIdOf(const Json::Value& params)
{
    // A number above 2147483647 gives 0 instead of being cut to 32 bits, where it could name a
    // different process.
    uint64_t process = params["process"].asUInt64();
    return process > 0 && process <= uint64_t(std::numeric_limits<int32_t>::max()) ? static_cast<int32_t>(process) : 0;
}

// The key under which a memory is remembered. It keeps the full 64-bit process number, while the
// runtime calls get the narrowed one from processIdOf.
std::pair<uint64_t, uint64_t> associationOf(const Json::Value& params)
{
    return {params["process"].asUInt64(), params["ref"].asUInt64()};
}

struct ParamRequest {
    int32_t id;
    int32_t type;
    uint32_t port;
};

ParamRequest paramRequestOf(const Json::Value& params)
{
    // The id travels unsigned and is cast back, so 4294967295 arrives as -1.
    return {static_cast<int32_t>(params["id"].asUInt()), paramTypeFromJson(params["type"]), params["port"].asUInt()};
}

}  // namespace

std::unique_ptr<const Reply> MasterSlaveSyncZuApiServer::handleAlloc(const Request& request)
{
    const Json::Value& params = request.params();
    uint64_t ref = params["ref"].asUInt64();
    int32_t process = processIdOf(params);
    uint64_t size = params["size"].asUInt64();
    int64_t buffers = params["div"].asInt64();
    // Each buffer needs at least one byte: size 4096 with div 4 passes, size 3 with div 4 does
    // not. These checks come before the cast of buffers to 32 bits further down.
    if (process == 0 || buffers < 1 || buffers > maxBuffersPerMemory || size < uint64_t(buffers) ||
        size > std::numeric_limits<size_t>::max())
        return answer(request, errorInvalidParameter);
    if (!calls().setAssociatedBuffer)
        return answer(request, errorNotImplemented);
    int32_t code = calls().setAssociatedBuffer(handle()->device, ref, process, static_cast<size_t>(size),
                                               static_cast<int32_t>(buffers));
    // Recorded only once the runtime has accepted the buffer, and only for a process id that
    // passed the check above. Any association found later therefore has a process id that
    // processIdOf can return.
    if (code == 0)
        associations_.insert(associationOf(params));
    return answer(request, code);
}

std::unique_ptr<const Reply> MasterSlaveSyncZuApiServer::handleFree(const Request& request)
{
    const Json::Value& params = request.params();
    auto association = associationOf(params);
    if (associations_.count(association) == 0)
        return answer(request, errorInvalidParameter);
    if (!calls().resetAssociatedBuffer)
        return answer(request, errorNotImplemented);
    int32_t code = calls().resetAssociatedBuffer(handle()->device, association.second, processIdOf(params));
    // After a failed reset the association stays, so the slave can ask again.
    if (code == 0)
        associations_.erase(association);
    return answer(request, code);
}

// Finds the runtime's memory for a start or stop request. Callers must test code, not the pointer:
// a null pointer with code 0 is passed on to the runtime call as it is.
dma_mem* MasterSlaveSyncZuApiServer::associatedMemory(const Json::Value& params, int32_t& code)
{
    auto association = associationOf(params);
    code = 0;
    if (associations_.count(association) == 0)
        code = errorInvalidParameter;  // never associated by this slave: not its memory
    else if (!calls().getAssociatedBuffer)
        code = errorNotImplemented;
    if (code != 0)
        return nullptr;
    return calls().getAssociatedBuffer(handle()->device, association.second, processIdOf(params));
}

std::unique_ptr<const Reply> MasterSlaveSyncZuApiServer::handleStart(const Request& request)
{
    const Json::Value& params = request.params();
    uint32_t port = params["port"].asUInt();
    uint32_t flags = params["flags"].asUInt();
    // An absent count becomes -1. It is read as 64 bits and checked before the cast, since
    // 4294967297 cut to 32 bits would turn into a count of 1.
    int64_t count = params["count"].isNull() ? -1 : params["count"].asInt64();
    if (!fitsInt32(count))
        return answer(request, errorInvalidParameter);
    int32_t code = 0;
    dma_mem* memory = associatedMemory(params, code);
    if (code == 0)
        code = calls().acquire ? calls().acquire(handle(), port, static_cast<int32_t>(count),
                                                 static_cast<int32_t>(flags), memory)
                               : errorNotImplemented;
    return answer(request, code);
}

std::unique_ptr<const Reply> MasterSlaveSyncZuApiServer::handleStop(const Request& request)
{
    const Json::Value& params = request.params();
    uint32_t port = params["port"].asUInt();
    uint32_t flags = params["flags"].asUInt();
    int32_t code = 0;
    dma_mem* memory = associatedMemory(params, code);
    // stopAcquire takes the memory before the flags, while acquire in handleStart takes the flags
    // first.
    if (code == 0)
        code = calls().stopAcquire ? calls().stopAcquire(handle(), port, memory, static_cast<int32_t>(flags))
                                   : errorNotImplemented;
    return answer(request, code);
}

bool MasterSlaveSyncZuApiServer::servesParameter(int32_t id, uint32_t port)
{
    // Without isKnownParameter in the call table every id passes here, and the set or get call
    // itself has to decide.
    return !calls().isKnownParameter || calls().isKnownParameter(handle(), id, port);
}

std::unique_ptr<const Reply> MasterSlaveSyncZuApiServer::handleSetParam(const Request& request)
{
    const Json::Value& params = request.params();
    auto [id, type, port] = paramRequestOf(params);
    if (!servesParameter(id, port))
        return answer(request, errorInvalidParameter);
    // Holds the value in the form its type asks for. It has to live until the runtime call
    // returns, because the pointer passed there comes from it.
    TypedParamValue value(type, params["value"]);
    if (!calls().setParameterWithType)
        return answer(request, errorNotImplemented);
    return answer(request, calls().setParameterWithType(handle(), id, value.pointer(), port, type));
}

std::unique_ptr<const Reply> MasterSlaveSyncZuApiServer::handleGetParam(const Request& request)
{
    // A copy, because the reply sends the request's own fields back with "value" replaced.
    Json::Value params = request.params();
    auto [id, type, port] = paramRequestOf(params);
    if (!servesParameter(id, port))
        return answer(request, errorInvalidParameter);
    TypedParamValue value(type, params["value"]);
    if (!calls().getParameterWithType)
        return answer(request, errorNotImplemented);
    int32_t code = calls().getParameterWithType(handle(), id, value.pointer(), port, type);
    // Returns before giveBack exists, so a failed call hands no text back to the runtime.
    if (code != 0)
        return answer(request, code);
    // A text the runtime lent goes back to it whatever happens next.
    struct GiveBack {
        MasterSlaveSyncZuApiServer& server;
        int32_t id;
        char* text;
        uint32_t port;
        ~GiveBack()
        {
            // text is null for types other than ZU_PARAM_TYPE_CHAR_PTR_PTR, and then nothing is
            // returned. giveBack is declared after value and so destroyed before it.
            if (text && server.calls().freeParameterStringWithType)
                server.calls().freeParameterStringWithType(server.handle(), id, text, port, ZU_PARAM_TYPE_CHAR_PTR_PTR);
        }
    } giveBack{*this, id, type == ZU_PARAM_TYPE_CHAR_PTR_PTR ? *static_cast<char**>(value.pointer()) : nullptr, port};
    // Has to run while the lent text is still held: giveBack returns it when this method ends,
    // even if the conversion throws.
    params["value"] = paramValueToJson(value.pointer(), type);
    return std::make_unique<Result>(request, params);
}

std::unique_ptr<const Reply> MasterSlaveSyncZuApiServer::handleGetInfo(const Request& request)
{
    Json::Value params = request.params();
    int32_t id = params["info"].asInt();
    if (!calls().getSystemInformation)
        return answer(request, errorNotImplemented);
    uint32_t size = 0;
    // The first call passes no buffer and asks for the size alone; the second one fills a buffer
    // of that size.
    int32_t code = calls().getSystemInformation(handle(), id, 0, 0, nullptr, &size);
    // With size 0 the reply still succeeds, but no "value" is set in it.
    if (code == 0 && size != 0) {
        std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');  // one more: always terminated
        code = calls().getSystemInformation(handle(), id, 0, 0, buffer.data(), &size);
        // Copies up to the first zero byte, so the spare byte and anything after the text stay out
        // of the reply.
        if (code == 0)
            params["value"] = std::string(buffer.data());
    }
    if (code != 0)
        return answer(request, code);
    return std::make_unique<Result>(request, params);
}

}  // namespace quon::runtime
