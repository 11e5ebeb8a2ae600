// The slave's side of the remote calls: what the runtime forwards from a
// slave handle to the master, and how the answers come back.
#include "MasterSlaveSyncZuApi.h"

#include "ParamJson.h"

#include <cstring>
#include <stdexcept>

namespace quon::runtime {

using namespace quon::runtime::sharing;

namespace {

// The reference is an address in the slave's process and means nothing without it, so the process
// id travels along; two slaves may use the same address for different memories.
Json::Value memoryParams(uint32_t process, uint64_t memory)
{
    Json::Value params(Json::objectValue);
    params["process"] = process;
    params["ref"] = Json::UInt64(memory);  // the whole address, not its low half
    return params;
}

// The members every parameter request carries; throws std::invalid_argument
// for a type without a JSON form.
Json::Value paramParams(int32_t id, int32_t type, uint32_t dmaIndex)
{
    Json::Value params(Json::objectValue);
    // The id travels unsigned, so a negative one arrives as its 32-bit pattern: -1 becomes
    // 4294967295.
    params["id"] = static_cast<uint32_t>(id);
    params["port"] = dmaIndex;
    params["type"] = paramTypeToJson(type);
    return params;
}

}  // namespace

int32_t MasterSlaveSyncZuApiClient::alloc(uint64_t memory, uint64_t size, int32_t buffers)
{
    Json::Value params = memoryParams(processId(), memory);
    params["size"] = Json::UInt64(size);
    params["div"] = Json::Int64(buffers);
    return call("alloc", params);
}

int32_t MasterSlaveSyncZuApiClient::free(uint64_t memory) { return call("free", memoryParams(processId(), memory)); }

int32_t MasterSlaveSyncZuApiClient::start(uint32_t dmaIndex, uint64_t memory, uint32_t flags, int32_t frames)
{
    Json::Value params = memoryParams(processId(), memory);
    params["port"] = dmaIndex;
    params["flags"] = flags;
    // A frame count of zero or less is not sent; the request then has no "count" member at all.
    if (frames > 0)
        params["count"] = Json::Int64(frames);
    return call("start", params);
}

int32_t MasterSlaveSyncZuApiClient::stop(uint32_t dmaIndex, uint64_t memory, uint32_t flags)
{
    Json::Value params = memoryParams(processId(), memory);
    params["port"] = dmaIndex;
    params["flags"] = flags;
    return call("stop", params);
}

// Finds the type in the slave's own parameter information and passes it to then. Nothing is sent
// to the master when the lookup fails: an unknown id, or an empty parameterType entry, gives
// -2070, and a parameter without a type gives -2078.
int32_t MasterSlaveSyncZuApiClient::withParameterType(int32_t id, uint32_t dmaIndex,
                                                      const std::function<int32_t(int32_t)>& then)
{
    int32_t type = 0;
    if (!calls().parameterType || calls().parameterType(handle(), id, dmaIndex, type) != 0) {
        log(getLogger(), 5, "Inavlid parameter");
        return errorInvalidParameter;
    }
    if (type == 0) {
        log(getLogger(), 5, "Failed to get type for parameter");
        return errorBadValue;
    }
    // Runs before this method returns, which is why the callers' lambdas may capture their
    // arguments by reference.
    return then(type);
}

size_t MasterSlaveSyncZuApiClient::textBufferSize(int32_t id, uint32_t dmaIndex)
{
    // An empty table entry counts like a parameter that declares no length: both lead to the
    // default.
    const size_t declared = calls().textBufferSize ? calls().textBufferSize(handle(), id, dmaIndex) : 0;
    return declared != 0 ? declared : defaultTextBufferSize;
}

int32_t MasterSlaveSyncZuApiClient::getParameter(int32_t id, void* value, uint32_t dmaIndex)
{
    return withParameterType(id, dmaIndex, [&](int32_t type) { return getParam(id, value, type, dmaIndex); });
}

int32_t MasterSlaveSyncZuApiClient::setParameter(int32_t id, void* value, uint32_t dmaIndex)
{
    return withParameterType(id, dmaIndex, [&](int32_t type) { return setParam(id, value, type, dmaIndex); });
}

// Asks for the value under the given type and converts the reply into the caller's storage. For a
// field access, value must point to a record already filled with element type, offset, count and
// an array of that many elements.
int32_t MasterSlaveSyncZuApiClient::getParam(int32_t id, void* value, int32_t type, uint32_t dmaIndex)
{
    Json::Value params;
    try {
        params = paramParams(id, type, dmaIndex);
        if (type == ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS) {
            const auto* field = static_cast<const FieldParameterAccess*>(value);
            // Only the shape of the run is sent, with "size" in place of "values". The reply is
            // later compared with the same record in jsonToParamValue, so the record must not
            // change in between.
            Json::Value ask(Json::objectValue);
            ask["type"] = paramTypeToJson(static_cast<int32_t>(field->elementType));
            ask["offset"] = field->offset;
            ask["size"] = field->count;
            params["value"] = ask;
        }
    } catch (const std::invalid_argument& e) {
        // A type without a JSON form cannot travel; it must not leave the runtime as an exception.
        log(getLogger(), 5, e.what());
        return errorInvalidParameter;
    }
    return callWithResult("getParam", params, [&](const Json::Rpc::Result& result) {
        int32_t replyType = paramTypeFromJson(result.result()["type"]);
        // Type 6 is sent as "string" and parsed back as type 22, so a plain comparison would
        // reject each correct answer to a type 6 request.
        if (replyType != type && replyType != ZU_PARAM_TYPE_CHAR_PTR_PTR && type != ZU_PARAM_TYPE_CHAR_PTR)
            return errorBadValue;
        const Json::Value& reply = result.result()["value"];
        // A text goes into a buffer of the caller's only as far as that
        // buffer reaches; the reply is the master's, or any peer's.
        const bool intoCallersBuffer = type == ZU_PARAM_TYPE_CHAR_PTR ||
                                       (type == ZU_PARAM_TYPE_CHAR_PTR_PTR && *static_cast<char**>(value) != nullptr);
        // The buffer size includes the terminator, hence >=: a buffer of 64 takes 63 characters,
        // while 64 give -2002 and leave it untouched. A null type 22 pointer skips the check,
        // since jsonToParamValue allocates to fit.
        if (intoCallersBuffer && (reply.isNull() ? 0 : reply.asString().size()) >= textBufferSize(id, dmaIndex))
            return errorBufferTooSmall;
        jsonToParamValue(reply, value, type);
        return 0;
    });
}

int32_t MasterSlaveSyncZuApiClient::setParam(int32_t id, void* value, int32_t type, uint32_t dmaIndex)
{
    Json::Value params;
    try {
        params = paramParams(id, type, dmaIndex);
        // Inside the try because a field record can hold an element type without a JSON form, even
        // though the record's own type has one.
        params["value"] = paramValueToJson(value, type);
    } catch (const std::invalid_argument& e) {
        log(getLogger(), 5, e.what());
        return errorInvalidParameter;
    }
    return call("setParam", params);
}

// The master's text is delivered together with its size, and size must not be null. A reply
// without a value gives -2075 and changes neither buffer nor size.
int32_t MasterSlaveSyncZuApiClient::getInfo(int32_t id, char* buffer, uint32_t* size)
{
    Json::Value params(Json::objectValue);
    params["info"] = id;
    return callWithResult("getInfo", params, [&](const Json::Rpc::Result& result) {
        if (!size)
            return errorInvalidParameter;
        const Json::Value& value = result.result()["value"];
        if (value.isNull())
            return errorInvalidValue;
        std::string text = value.asString();
        // The strict comparison leaves room for the terminator, which the memset supplies. With
        // *size 8, a text of 7 characters is copied and *size stays 8; one of 8 characters is not
        // copied and *size becomes 9, the room it needs.
        if (buffer && text.size() < *size) {
            std::memset(buffer, 0, *size);
            std::memcpy(buffer, text.data(), text.size());
        }
        *size = static_cast<uint32_t>(text.size() + 1);
        return 0;
    });
}

}  // namespace quon::runtime
