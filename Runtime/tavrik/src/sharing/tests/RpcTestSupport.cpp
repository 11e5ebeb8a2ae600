/*
 * Fills a server's method table with handlers that point back to the store, so the store must
 * outlive the last message the server handles. A set request turns its JSON into a typed holder
 * and back before the result is kept under its id; a get request passes the kept JSON through a
 * holder again. One mutex guards values, error texts and the notification count, since a test may
 * read them while the server is still working.
 */
#include "RpcTestSupport.h"

#include <stdexcept>

namespace sharing_test {

using namespace Json::Rpc;

void ParamStore::registerOn(Server& server)
{
    server.registerHandler("setParam", [this](const Request* r) { return setParam(r); }, throwText);
    server.registerHandler("getParam", [this](const Request* r) { return getParam(r); }, throwText);
    server.registerHandler(
        "echo", [](const Request* r) { return std::make_unique<Result>(*r, r->params()); }, throwText);
    // The caller picks the error: parameters {"code": 7} are answered with error code 7.
    server.registerHandler(
        "fail", [](const Request* r) { return std::make_unique<Error>(*r, r->params()["code"].asInt()); }, throwText);
    server.registerHandler("silent", [](const Request*) { return std::unique_ptr<const Reply>(); }, throwText);
    server.registerHandler(
        "throw", [](const Request*) -> std::unique_ptr<const Reply> { throw std::runtime_error("boom"); }, throwText);
    server.registerNotificationHandler(
        "ping",
        [this](const Notification*) {
            std::lock_guard lock(mutex_);
            ++notifications_;
        },
        throwText);
    server.onError = [this](const std::string& text) {
        std::lock_guard lock(mutex_);
        errors_.push_back(text);
    };
}

// Skips the typed conversion that setParam applies and replaces an earlier value of the same id.
void ParamStore::preload(uint32_t id, const Json::Value& value)
{
    std::lock_guard lock(mutex_);
    values_[id] = value;
}

std::vector<std::string> ParamStore::errors() const
{
    std::lock_guard lock(mutex_);
    return errors_;
}

int ParamStore::notifications() const
{
    std::lock_guard lock(mutex_);
    return notifications_;
}

std::unique_ptr<const Reply> ParamStore::setParam(const Request* request)
{
    const Json::Value& params = request->params();
    uint32_t id = params["id"].asUInt();
    int32_t type = paramTypeFromJson(params["type"]);
    TypedParamValue value(type, params["value"]);
    // What the runtime would receive, kept in its JSON form.
    Json::Value stored = paramValueToJson(value.pointer(), type);
    // Locked only after both conversions, so one that throws leaves the old value in place.
    std::lock_guard lock(mutex_);
    values_[id] = stored;
    return std::make_unique<Result>(*request);
}

std::unique_ptr<const Reply> ParamStore::getParam(const Request* request)
{
    // A copy, because the reply sends these parameters back with just "value" replaced.
    Json::Value params = request->params();
    uint32_t id = params["id"].asUInt();
    int32_t type = paramTypeFromJson(params["type"]);
    TypedParamValue value(type, params["value"]);
    Json::Value stored;
    {
        std::lock_guard lock(mutex_);
        // Looked up with find, as operator[] would insert a null value for an unknown id instead
        // of leading to the error reply.
        auto it = values_.find(id);
        if (it == values_.end())
            return std::make_unique<Error>(*request, -2070);
        stored = it->second;
    }
    // The "runtime" fills the holder, then the reply carries it back.
    jsonToParamValue(stored, value.pointer(), type);
    params["value"] = paramValueToJson(value.pointer(), type);
    // For this type the holder contains a pointer to a separate string, which may be freed only
    // after the line above has read it into JSON.
    if (type == ZU_PARAM_TYPE_CHAR_PTR_PTR)
        freeSlaveParameterString(*static_cast<char**>(value.pointer()), type);
    return std::make_unique<Result>(*request, params);
}

}  // namespace sharing_test
