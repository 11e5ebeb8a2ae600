// JSON-RPC messages as a peer may send them: parsed alone (only the layer's
// and the JSON library's exceptions may come out, and what parses prints and
// parses again to a message of the same kind and print), served by a server with handlers of
// every kind (never throws; a reply answers the request's id), and taken as
// the reply of a client's call (never throws past the caller's handlers).
#include "FuzzSupport.h"
#include "JsonRpcEndpoint.h"
#include "ParamJson.h"

#include <json/value.h>

#include <stdexcept>

using namespace Json::Rpc;
using namespace quon::runtime::sharing;

namespace {

enum class Kind { Notification, Request, Result, Error, Other };

Kind kindOf(const Base* m)
{
    if (dynamic_cast<const Request*>(m))
        return Kind::Request;
    if (dynamic_cast<const Notification*>(m))
        return Kind::Notification;
    if (dynamic_cast<const Result*>(m))
        return Kind::Result;
    if (dynamic_cast<const Error*>(m))
        return Kind::Error;
    return Kind::Other;
}

// Null when the text is no message; any other exception is a finding.
std::unique_ptr<Base> parse(const std::string& text)
{
    try {
        return parseJsonRpcMessage(text);
    } catch (const std::logic_error&) {
    } catch (const Json::Exception&) {
    }
    return nullptr;
}

class LoopServer : public Server {
public:
    LoopServer()
    {
        registerHandler("echo", [](const Request* r) { return std::make_unique<Result>(*r, r->params()); }, ignoreText);
        registerHandler("fail", [](const Request* r) { return std::make_unique<Error>(*r, -7); }, ignoreText);
        registerHandler("throw", [](const Request*) -> std::unique_ptr<const Reply> { throw std::runtime_error("x"); },
                        ignoreText);
        registerHandler("none", [](const Request*) { return std::unique_ptr<const Reply>(); }, ignoreText);
        // As the master serves a typed read: the value built from the request
        // and sent back in its JSON form.
        registerHandler(
            "getParam",
            [](const Request* r) {
                const Json::Value& p = r->params();
                TypedParamValue value(paramTypeFromJson(p["type"]), p["value"]);
                return std::make_unique<Result>(*r, paramValueToJson(value.pointer(), value.type()));
            },
            ignoreText);
        registerNotificationHandler("note", [](const Notification* n) { n->params().size(); }, ignoreText);
        onError = throwText;  // the owner's handler may throw: the server must hold
    }
    void run() override {}
    void close() override {}
};

class LoopClient : public Client {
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

    if (std::unique_ptr<Base> message = parse(text)) {
        const std::string printed = message->toString();
        QUON_FUZZ_CHECK(!printed.empty() && printed.back() == '\n' && printed.find('\n') == printed.size() - 1,
                        "a message must print as one line");
        std::unique_ptr<Base> again = parse(printed);
        QUON_FUZZ_CHECK(again != nullptr, "a printed message does not parse");
        QUON_FUZZ_CHECK(kindOf(again.get()) == kindOf(message.get()), "a printed message changed its kind");
        // Text that is no valid UTF-8 prints as replacement characters, so the
        // content may change once; from then on it stays.
        QUON_FUZZ_CHECK(again->toString() == printed, "printing is not stable");
    }

    static LoopServer server;
    std::string reply;
    if (server.processMessage(text, reply)) {
        std::unique_ptr<Base> request = parse(text);
        std::unique_ptr<Base> answer = parse(reply);
        QUON_FUZZ_CHECK(request && kindOf(request.get()) == Kind::Request, "a reply to no request");
        QUON_FUZZ_CHECK(answer && (kindOf(answer.get()) == Kind::Result || kindOf(answer.get()) == Kind::Error),
                        "a reply that is no result or error");
        QUON_FUZZ_CHECK(static_cast<const Reply*>(answer.get())->id() == static_cast<const Request*>(request.get())->id(),
                        "a reply to another id");
    }

    LoopClient client;
    client.replyText = text;
    int outcomes = 0;
    client.call(
        Request("echo", 1, Json::Value()),
        [&](const Result* r) {
            ++outcomes;
            r->result().toStyledString();
        },
        [&](const Error* e) {
            ++outcomes;
            e->code();  // may throw for a code that is no number: reported through the last handler
        },
        100, [&](const std::string&) { ++outcomes; });
    QUON_FUZZ_CHECK(outcomes >= 1, "a call without an outcome");
    return 0;
}
