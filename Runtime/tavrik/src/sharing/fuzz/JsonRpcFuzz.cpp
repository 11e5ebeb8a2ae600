// A received JSON-RPC text, as the master's server and a slave's client meet
// it: the server never throws and answers only with a well-formed reply; a
// parsed message writes itself back to a text of the same kind; every value
// conversion of a reply either succeeds or throws, never more.
#include "FuzzSupport.h"
#include "JsonRpcEndpoint.h"
#include "ParamJson.h"

#include <cstdlib>
#include <typeinfo>
#include <string>

using namespace Json::Rpc;
using namespace quon::runtime::sharing;

namespace {

class BareServer : public Server {
public:
    BareServer()
    {
        registerHandler("setParam", [](const Request* r) { return setParam(*r); }, throwText);
        registerHandler("getParam", [](const Request* r) { return getParam(*r); }, throwText);
        registerHandler("echo", [](const Request* r) { return std::make_unique<Result>(*r, r->params()); }, throwText);
        registerNotificationHandler("ping", [](const Notification*) {}, throwText);
    }
    void run() override {}
    void close() override {}

private:
    // What the master does with a value: build it, hand it on, write it back.
    static std::unique_ptr<const Reply> setParam(const Request& r)
    {
        int32_t type = paramTypeFromJson(r.params()["type"]);
        TypedParamValue value(type, r.params()["value"]);
        Json::Value params = r.params();
        params["value"] = paramValueToJson(value.pointer(), type);
        return std::make_unique<Result>(r, params);
    }
    static std::unique_ptr<const Reply> getParam(const Request& r)
    {
        int32_t type = paramTypeFromJson(r.params()["type"]);
        TypedParamValue value(type, r.params()["value"]);
        if (type == ZU_PARAM_TYPE_CHAR_PTR_PTR)
            return std::make_unique<Error>(r, -2070);
        Json::Value params = r.params();
        params["value"] = paramValueToJson(value.pointer(), type);
        return std::make_unique<Result>(r, params);
    }
};

bool oneLine(const std::string& text)
{
    return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

// A slave taking the reply's value in each type it may ask for.
void convertForEveryType(const Json::Value& value)
{
    const int32_t types[] = {1, 2, 3, 4, 5, 7};
    for (int32_t type : types) {
        uint64_t storage = 0;
        try {
            jsonToParamValue(value, &storage, type);
        } catch (const std::exception&) {
        }
    }
    char* text = nullptr;
    try {
        jsonToParamValue(value, &text, ZU_PARAM_TYPE_CHAR_PTR_PTR);
    } catch (const std::exception&) {
    }
    std::free(text);
    for (uint32_t elementType = 1; elementType <= 5; ++elementType) {
        uint64_t elements[4] = {};
        FieldParameterAccess field{elementType, 0, 4, elements};
        try {
            jsonToParamValue(value, &field, ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    static BareServer server;
    std::string reply;
    if (server.processMessage(text, reply)) {
        QUON_FUZZ_CHECK(oneLine(reply), "a reply is one line");
        std::unique_ptr<Base> parsed = parseJsonRpcMessage(reply);
        QUON_FUZZ_CHECK(dynamic_cast<const Reply*>(parsed.get()) != nullptr, "a reply parses as a reply");
    }
    std::unique_ptr<Base> message;
    try {
        message = parseJsonRpcMessage(text);
    } catch (const std::exception&) {
        return 0;
    }
    std::string written = message->toString();
    QUON_FUZZ_CHECK(oneLine(written), "a message is one line");
    std::unique_ptr<Base> again = parseJsonRpcMessage(written);
    const Base& first = *message;
    const Base& second = *again;
    QUON_FUZZ_CHECK(typeid(first) == typeid(second), "a message reads back as its own kind");
    if (auto* result = dynamic_cast<const Result*>(message.get()); result && result->result().isObject())
        convertForEveryType(result->result()["value"]);
    return 0;
}
