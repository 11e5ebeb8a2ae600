// The other ends of a received JSON-RPC text: as the reply of a slave's call
// (never throws past the caller's handlers, and every call has an outcome),
// and at a server whose handlers fail in every way an owner's may (throw,
// answer nothing) while its error handler throws (the server still never
// throws). Parsing lets out only the layer's and the JSON library's
// exceptions.
#include "FuzzSupport.h"
#include "JsonRpcEndpoint.h"

#include <stdexcept>

using namespace Json::Rpc;

namespace {

class FailingServer : public Server {
public:
    FailingServer()
    {
        registerHandler("fail", [](const Request* r) { return std::make_unique<Error>(*r, -7); }, throwText);
        registerHandler("throw", [](const Request*) -> std::unique_ptr<const Reply> { throw std::runtime_error("x"); },
                        throwText);
        registerHandler("none", [](const Request*) { return std::unique_ptr<const Reply>(); }, throwText);
        registerNotificationHandler("note", [](const Notification*) { throw 1; }, throwText);
        onError = throwText;
    }
    void run() override {}
    void close() override {}
};

// A transport that hands back the fuzzer's text as the reply.
class ReplayClient : public Client {
public:
    std::string replyText;
    void send(const std::string&, std::string* reply, int32_t, TextHandler) override
    {
        if (reply)
            *reply = replyText;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        parseJsonRpcMessage(text);
    } catch (const std::logic_error&) {
    } catch (const Json::Exception&) {
    }

    static FailingServer server;
    std::string reply;
    if (server.processMessage(text, reply))
        QUON_FUZZ_CHECK(dynamic_cast<const Error*>(parseJsonRpcMessage(reply).get()), "only \"fail\" answers");

    ReplayClient client;
    client.replyText = text;
    int outcomes = 0;
    client.call(
        Request("getParam", 1, Json::Value()),
        [&](const Result* r) {
            ++outcomes;
            r->result().toStyledString();
        },
        [&](const Error* e) {
            ++outcomes;
            e->code();  // throws for a code that is no number: reported through the last handler
        },
        100, [&](const std::string&) { ++outcomes; });
    QUON_FUZZ_CHECK(outcomes >= 1, "a call without an outcome");
    return 0;
}
