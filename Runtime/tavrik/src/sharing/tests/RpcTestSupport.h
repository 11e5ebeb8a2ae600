#pragma once
// A server that stands in for the master in tests: "setParam" and "getParam"
// keep typed values in memory through the same conversions the master uses,
// plus a few methods that show the error paths.
#include "JsonRpcEndpoint.h"
#include "ParamJson.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sharing_test {

using namespace quon::runtime::sharing;

// Registers the test methods on any server.
class ParamStore {
public:
    void registerOn(Json::Rpc::Server& server);
    // Puts a value into the store as the runtime would hold it.
    void preload(uint32_t id, const Json::Value& value);
    std::vector<std::string> errors() const;
    int notifications() const;

private:
    std::unique_ptr<const Json::Rpc::Reply> setParam(const Json::Rpc::Request* request);
    std::unique_ptr<const Json::Rpc::Reply> getParam(const Json::Rpc::Request* request);

    mutable std::mutex mutex_;
    std::map<uint32_t, Json::Value> values_;
    std::vector<std::string> errors_;
    int notifications_ = 0;
};

// A server without transport: only processMessage is used.
class BareServer : public Json::Rpc::Server {
public:
    void run() override {}
    void close() override {}
};

}  // namespace sharing_test
