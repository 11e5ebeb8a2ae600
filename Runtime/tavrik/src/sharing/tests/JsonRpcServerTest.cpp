// Server dispatch and client call, without a transport: a table of received
// texts and the replies (or failures) they must produce.
#include "RpcTestSupport.h"

#include <json/reader.h>

#include <gtest/gtest.h>

using namespace Json::Rpc;
using namespace sharing_test;

namespace {

// Strict about syntax only through the expectation: a text that does not parse fails the test with
// the text shown, but the function still returns whatever value it has, so the caller goes on.
// Comparing parsed values instead of texts keeps key order and spacing out of the comparison.
Json::Value parseJson(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << text;
    return v;
}

// One row of the exchange table. The two outcomes are separate columns because a message may have
// neither: a notification that is handled gives no reply and no failure, so both are nullptr
// there.
struct ExchangeCase {
    const char* name;
    const char* request;
    const char* reply;    // exact reply text without its line feed; nullptr: no reply
    const char* failure;  // exact text given to onError; "*": any text; nullptr: none
};

// The error member is a bare number, where the JSON-RPC 2.0 standard has an object, so a code of
// -2130 appears as "error":-2130. Refused parameter requests give no reply, only a failure text,
// while an unknown parameter id is answered with -2070. The range rows step outside their type:
// 3000000000 is above the int32 maximum of 2147483647, and 4294967295 doubles of 8 bytes would
// need about 32 GiB.
const ExchangeCase exchangeCases[] = {
    // Dispatch and the error reply form.
    {"Echo", R"({"jsonrpc":"2.0","method":"echo","params":{"a":[1,"x"]},"id":1})",
     R"({"id":1,"jsonrpc":"2.0","result":{"a":[1,"x"]}})", nullptr},
    {"EchoNullParamsGivesZero", R"({"jsonrpc":"2.0","method":"echo","id":"s"})", R"({"id":"s","jsonrpc":"2.0","result":0})",
     nullptr},
    {"ErrorReplyIsBareCode", R"({"jsonrpc":"2.0","method":"fail","params":{"code":-2130},"id":4})",
     R"({"error":-2130,"id":4,"jsonrpc":"2.0"})", nullptr},
    {"ObjectIdIsCopied", R"({"jsonrpc":"2.0","method":"fail","params":{"code":-1},"id":{"k":2}})",
     R"({"error":-1,"id":{"k":2},"jsonrpc":"2.0"})", nullptr},
    // Parse errors and invalid requests: never a reply.
    {"ParseError", "{\"jsonrpc\":\"2.0\",", nullptr, "Invalid data"},
    {"EmptyLine", "", nullptr, "Invalid data"},
    {"Batch", R"([{"jsonrpc":"2.0","method":"echo","id":1}])", nullptr, "*"},
    {"WrongVersion", R"({"jsonrpc":"1.0","method":"echo","id":1})", nullptr, "Not a valid JSON-RPC version 2.0 object"},
    {"ResultSentToServer", R"({"jsonrpc":"2.0","result":1,"id":1})", nullptr, "Invalid message"},
    {"ErrorSentToServer", R"({"jsonrpc":"2.0","error":1,"id":1})", nullptr, "Invalid message"},
    {"UnknownMethod", R"({"jsonrpc":"2.0","method":"nothing","params":null,"id":1})", nullptr, "Method not implemented"},
    {"NotificationForRequestMethod", R"({"jsonrpc":"2.0","method":"echo","params":null})", nullptr,
     "Method not implemented"},
    {"RequestForNotificationMethod", R"({"jsonrpc":"2.0","method":"ping","params":null,"id":2})", nullptr,
     "Method not implemented"},
    {"Notification", R"({"jsonrpc":"2.0","method":"ping","params":null})", nullptr, nullptr},
    {"HandlerWithoutReply", R"({"jsonrpc":"2.0","method":"silent","id":1})", nullptr, "Request requires a reply"},
    {"HandlerThrows", R"({"jsonrpc":"2.0","method":"throw","id":1})", nullptr, "boom"},
    // Parameter requests the master must refuse.
    {"SetTextRefused", R"({"jsonrpc":"2.0","method":"setParam","params":{"id":1,"port":0,"type":"string","value":"x"},"id":1})",
     nullptr, "Cannot set parameter with type ZU_PARAM_TYPE_CHAR_PTR_PTR"},
    {"TypeNameIsCaseSensitive", R"({"jsonrpc":"2.0","method":"setParam","params":{"id":1,"type":"Int32","value":1},"id":1})",
     nullptr, "Parameter type not supported"},
    {"Int32OutOfRange", R"({"jsonrpc":"2.0","method":"setParam","params":{"id":1,"type":"int32","value":3000000000},"id":1})",
     nullptr, "*"},
    {"Uint32Negative", R"({"jsonrpc":"2.0","method":"setParam","params":{"id":1,"type":"uint32","value":-1},"id":1})",
     nullptr, "*"},
    {"NumberAsText", R"({"jsonrpc":"2.0","method":"setParam","params":{"id":1,"type":"int32","value":"12"},"id":1})",
     nullptr, "*"},
    {"FieldWithoutValue", R"({"jsonrpc":"2.0","method":"getParam","params":{"id":1,"type":"field"},"id":1})", nullptr,
     "Failed to initialise parameter value buffer for ZU_PARAM_TYPE_STRUCT_FIELDPARAMACCESS"},
    {"FieldElementTypeText",
     R"({"jsonrpc":"2.0","method":"getParam","params":{"id":1,"type":"field","value":{"type":"string","offset":0,"size":1}},"id":1})",
     nullptr, "Field parameter type not supported"},
    {"FieldTooLarge",
     R"({"jsonrpc":"2.0","method":"getParam","params":{"id":1,"type":"field","value":{"type":"double","offset":0,"size":4294967295}},"id":1})",
     nullptr, "Field parameter access too large"},
    {"UnknownParameter", R"({"jsonrpc":"2.0","method":"getParam","params":{"id":99,"type":"int32"},"id":8})",
     R"({"error":-2070,"id":8,"jsonrpc":"2.0"})", nullptr},
};

class ExchangeTable : public ::testing::TestWithParam<ExchangeCase> {};

// Runs one row against a server and store of its own, so nothing a row stores or reports can reach
// another row. Reply and failure are checked independently of each other.
TEST_P(ExchangeTable, ProducesTheReplyOrReportsTheFailure)
{
    const ExchangeCase& c = GetParam();
    BareServer server;
    ParamStore store;
    // Connects the store to the server before the first message: the methods the rows call and the
    // failure texts read back below both come through the store.
    store.registerOn(server);
    std::string reply;
    bool replied = server.processMessage(c.request, reply);
    if (c.reply) {
        // Stops here when there is no reply, since comparing the text would then only add a
        // second, misleading failure.
        ASSERT_TRUE(replied);
        // The table leaves out the line feed that ends a message on the wire, so it is added here
        // and thereby checked for each row with a reply.
        EXPECT_EQ(reply, std::string(c.reply) + "\n");
    } else {
        EXPECT_FALSE(replied);
    }
    auto errors = store.errors();
    if (!c.failure) {
        // The streamed part runs only when the expectation fails, which means the list is not
        // empty, so front() has an element to return.
        EXPECT_TRUE(errors.empty()) << errors.front();
    } else {
        // Exactly one text: a failure reported twice is as wrong as one not reported. The
        // assertion also guards the index used below.
        ASSERT_EQ(errors.size(), 1u);
        // "*" marks rows that fix only the fact of a failure, not its wording; the text must still
        // not be empty.
        if (std::string(c.failure) != "*")
            EXPECT_EQ(errors[0], c.failure);
        else
            EXPECT_FALSE(errors[0].empty());
    }
}

// The row name becomes part of the test name, so GoogleTest needs it to be unique in the table and
// made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Server, ExchangeTable, ::testing::ValuesIn(exchangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The table can show only that a notification gives no reply and no failure. Counting the calls
// here proves that the handler really ran, and the message also leaves out "params" altogether.
TEST(ServerNotifications, ReachTheirHandlerWithoutReply)
{
    BareServer server;
    ParamStore store;
    store.registerOn(server);
    std::string reply;
    EXPECT_FALSE(server.processMessage(R"({"jsonrpc":"2.0","method":"ping"})", reply));
    EXPECT_EQ(store.notifications(), 1);
    EXPECT_TRUE(reply.empty());
}

// Every parameter value type written with "setParam" and read back with
// "getParam" through the wire texts.
struct ValueCase {
    const char* name;
    // Wire name of the type, placed between quotes in the request texts as it stands, so it must
    // need no escaping.
    const char* type;
    const char* value;     // JSON of the value set
    const char* getValue;  // JSON of "value" in the get request (request object for fields)
    const char* expected;  // JSON of "value" in the get reply
};

// The values sit where a careless conversion would show. -9007199254740993 is -(2^53 + 1), which a
// double cannot hold, so a detour through double would change it. 4294967297 is 2^32 + 1, so
// keeping the low 32 bits leaves 1. An integer 3 set as double must come back as 3.0. Field rows
// set a "values" array, but ask for it with a "size", the number of elements to read.
const ValueCase valueCases[] = {
    {"Int32", "int32", "-2147483648", "null", "-2147483648"},
    {"Uint32", "uint32", "4294967295", "null", "4294967295"},
    {"Int64", "int64", "-9007199254740993", "null", "-9007199254740993"},
    {"Uint64", "uint64", "18446744073709551615", "null", "18446744073709551615"},
    {"Double", "double", "0.1", "null", "0.1"},
    {"DoubleFromInteger", "double", "3", "null", "3.0"},
    {"Size", "size", "4000000000", "null", "4000000000"},
    {"SizeKeepsLow32Bits", "size", "4294967297", "null", "1"},
    {"FieldUint32", "field", R"({"type":"uint32","offset":10,"values":[1,2,3,4294967295]})",
     R"({"type":"uint32","offset":10,"size":4})", R"({"type":"uint32","offset":10,"values":[1,2,3,4294967295]})"},
    {"FieldInt32", "field", R"({"type":"int32","offset":0,"values":[-1,0]})", R"({"type":"int32","offset":0,"size":2})",
     R"({"type":"int32","offset":0,"values":[-1,0]})"},
    {"FieldInt64", "field", R"({"type":"int64","offset":1,"values":[-9007199254740993]})",
     R"({"type":"int64","offset":1,"size":1})", R"({"type":"int64","offset":1,"values":[-9007199254740993]})"},
    {"FieldUint64", "field", R"({"type":"uint64","offset":2,"values":[18446744073709551615]})",
     R"({"type":"uint64","offset":2,"size":1})", R"({"type":"uint64","offset":2,"values":[18446744073709551615]})"},
    {"FieldDouble", "field", R"({"type":"double","offset":0,"values":[0.5,-2.25]})",
     R"({"type":"double","offset":0,"size":2})", R"({"type":"double","offset":0,"values":[0.5,-2.25]})"},
    {"FieldEmpty", "field", R"({"type":"double","offset":3,"values":[]})", R"({"type":"double","offset":3,"size":0})",
     R"({"type":"double","offset":3,"values":[]})"},
};

class ValueTable : public ::testing::TestWithParam<ValueCase> {};

// Writes and reads the same parameter id on one server, so the value passes through the store
// between the two messages.
TEST_P(ValueTable, SetThenGetGivesTheValueBack)
{
    const ValueCase& c = GetParam();
    BareServer server;
    ParamStore store;
    store.registerOn(server);
    // The value is pasted in as raw JSON, without quotes, which lets one template serve numbers
    // and field objects. For the Int32 row the text ends in "type":"int32","value":-2147483648}}.
    std::string set = std::string(R"({"jsonrpc":"2.0","method":"setParam","id":1,"params":{"id":5,"port":0,"type":")") +
                      c.type + R"(","value":)" + c.value + "}}";
    std::string reply;
    // The failure text is looked up only if the request got no reply; at() then throws, instead of
    // reading past the end, should nothing have been reported.
    ASSERT_TRUE(server.processMessage(set, reply)) << store.errors().at(0);
    // A successful set is acknowledged with a plain 0; the value is not sent back.
    EXPECT_EQ(reply, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":0}\n");

    // Plain types send a null value here, while a field has to say which elements it wants: type,
    // offset and size.
    std::string get = std::string(R"({"jsonrpc":"2.0","method":"getParam","id":2,"params":{"id":5,"port":0,"type":")") +
                      c.type + R"(","value":)" + c.getValue + "}}";
    // The string still holds the reply to the set request, and the parse below relies on the new
    // reply having replaced it.
    ASSERT_TRUE(server.processMessage(get, reply)) << store.errors().at(0);
    Json::Value result = parseJson(reply)["result"];
    EXPECT_EQ(result["type"].asString(), c.type);
    EXPECT_EQ(result["id"].asUInt(), 5u);
    // Both sides go through the same parser on purpose. JsonCpp treats values of different kinds
    // as unequal, even a signed and an unsigned 1, so a value built in C++ could differ from an
    // equal number read from text. This also makes 3 and 3.0 distinct.
    EXPECT_EQ(result["value"], parseJson(c.expected)) << reply;
}

INSTANTIATE_TEST_SUITE_P(Server, ValueTable, ::testing::ValuesIn(valueCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ValueTableText, StringIsReadThroughAnAllocatedText)
{
    BareServer server;
    ParamStore store;
    store.registerOn(server);
    // Put straight into the store because "setParam" refuses the string type. The quote and the
    // line feed test the escaping: a raw line feed inside the value would end the message line too
    // early.
    store.preload(9, "grabber \"A\"\n");
    std::string reply;
    ASSERT_TRUE(server.processMessage(
        R"({"jsonrpc":"2.0","method":"getParam","id":3,"params":{"id":9,"port":1,"type":"string"}})", reply));
    // Compared as text, not parsed, to pin the escapes, the sorted keys and the single line feed
    // at the end.
    EXPECT_EQ(reply,
              "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{\"id\":9,\"port\":1,\"type\":\"string\",\"value\":\"grabber "
              "\\\"A\\\"\\n\"}}\n");
}

// Refusals are reported through the text handler passed with each registration, not by a return
// value, so the test collects the texts in call order.
TEST(Registration, RefusesEmptyAndDuplicateHandlers)
{
    BareServer server;
    std::vector<std::string> texts;
    auto collect = [&](const std::string& t) { texts.push_back(t); };
    server.registerHandler("a", [](const Request* r) { return std::make_unique<Result>(*r, 1); }, collect);
    // A valid handler under a name already taken. It would answer 2, so the reply at the end tells
    // which of the two is installed.
    server.registerHandler("a", [](const Request* r) { return std::make_unique<Result>(*r, 2); }, collect);
    // A default-constructed handler is an empty std::function; it must be refused at registration,
    // since calling it later would throw.
    server.registerHandler("b", RequestHandler(), collect);
    server.registerNotificationHandler("n", NotificationHandler(), collect);
    EXPECT_EQ(texts, (std::vector<std::string>{"Handler already registered", "Invalid handler", "Invalid handler"}));
    // The handler itself is valid, so only the duplicate name can cause the report, which
    // throwText turns into an exception.
    EXPECT_THROW(server.registerHandler("a", [](const Request*) { return std::unique_ptr<const Reply>(); }, throwText),
                 std::logic_error);
    std::string reply;
    ASSERT_TRUE(server.processMessage(R"({"jsonrpc":"2.0","method":"a","id":1})", reply));
    EXPECT_EQ(reply, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":1}\n");  // the first handler stays
}

// A transport that hands back a canned reply text or fails.
class CannedClient : public Client {
public:
    std::string reply;
    // A non-empty text makes send() fail with it; empty means the canned reply is delivered.
    std::string failure;
    std::string lastRequest;
    // Ignores the time-out and answers at once. The request is recorded first, so it can be read
    // even after a failed send.
    void send(const std::string& request, std::string* out, int32_t, TextHandler onError) override
    {
        lastRequest = request;
        if (!failure.empty()) {
            // This may throw, depending on the handler. If it returns, the output stays untouched
            // and the caller goes on with whatever reply text it started with.
            onError(failure);
            return;
        }
        // The pointer may be null for a caller that wants no reply.
        if (out)
            *out = reply;
    }
};

// Counts callbacks instead of setting flags, so a callback that runs twice is noticed.
struct CallOutcome {
    int results = 0;
    int errors = 0;
    int32_t code = 0;
    Json::Value result;
    std::vector<std::string> exceptions;
};

// Makes one call with the fixed request id 42 and records which callbacks ran. Without a handler
// of its own, the caller gets failure texts collected in the outcome; a handler that throws ends
// the function before it returns any outcome.
CallOutcome callWith(CannedClient& client, TextHandler onException = TextHandler())
{
    CallOutcome out;
    Request request("getInfo", 42, Json::Value(Json::objectValue));
    client.call(
        request,
        [&](const Result* r) {
            ++out.results;
            out.result = r->result();
        },
        [&](const Error* e) {
            ++out.errors;
            out.code = e->code();
        },
        1000, onException ? onException : [&](const std::string& t) { out.exceptions.push_back(t); });
    return out;
}

TEST(ClientCall, DeliversResultsAndErrorReplies)
{
    CannedClient client;
    client.reply = R"({"jsonrpc":"2.0","result":{"value":"x"},"id":999})";  // another id is still this call's reply
    CallOutcome ok = callWith(client);
    EXPECT_EQ(ok.results, 1);
    EXPECT_EQ(ok.result["value"].asString(), "x");
    // Shows the exact request line: sorted keys, the fixed id 42, empty params kept as {} and one
    // line feed at the end.
    EXPECT_EQ(client.lastRequest, "{\"id\":42,\"jsonrpc\":\"2.0\",\"method\":\"getInfo\",\"params\":{}}\n");

    client.reply = R"({"jsonrpc":"2.0","error":-2075,"id":42})";
    CallOutcome error = callWith(client);
    EXPECT_EQ(error.results, 0);
    EXPECT_EQ(error.errors, 1);
    EXPECT_EQ(error.code, -2075);
}

TEST(ClientCall, ReportsUnusableReplies)
{
    // Each reply is paired with the text it must produce. Requests and notifications are valid
    // messages but not answers, and a null result does not count as a result, so that reply has no
    // type at all.
    const std::pair<const char*, const char*> cases[] = {
        {"", "Expected a response"},
        {R"({"jsonrpc":"2.0","method":"x","id":1})", "Invalid response"},
        {R"({"jsonrpc":"2.0","method":"x"})", "Invalid response"},
        {"garbage", "Invalid data"},
        {R"({"jsonrpc":"2.0","result":null,"id":1})", "Could not determine JSON-RPC version 2.0 object type"},
    };
    for (const auto& [text, failure] : cases) {
        CannedClient client;
        client.reply = text;
        CallOutcome out = callWith(client);
        // Neither callback may run for an unusable reply; the failure text is the only thing the
        // caller gets, and it comes exactly once.
        EXPECT_EQ(out.results + out.errors, 0) << text;
        EXPECT_EQ(out.exceptions, std::vector<std::string>{failure}) << text;
    }
}

TEST(ClientCall, TransportFailureLeavesTheCallAsLogicErrorWithThrowText)
{
    CannedClient client;
    client.failure = "Timed out while waiting for response";
    // Caught by hand instead of with EXPECT_THROW because the text has to arrive unchanged inside
    // the exception.
    try {
        callWith(client, throwText);
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Timed out while waiting for response");
    }
    // With the failure ignored, the empty reply is what the caller hears of.
    CallOutcome quiet;
    // The client still fails here. Since ignoreText returns, the call continues with an empty
    // reply, which is a failure of its own and is ignored in the same way.
    client.call(
        Request("m", 1, Json::Value()), [&](const Result*) { ++quiet.results; }, [&](const Error*) { ++quiet.errors; },
        10, ignoreText);
    EXPECT_EQ(quiet.results + quiet.errors, 0);
}

}  // namespace
