// Message model: what each received text parses to, and the exact wire form.
#include "JsonRpcMessage.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Json::Rpc;

namespace {

// Fails marks a text that must throw. kindOf also returns it for an object of none of the four
// classes, which then matches no row that expects a successful parse.
enum class Kind { Request, Notification, Result, Error, Fails };

struct ParseCase {
    const char* name;
    const char* text;
    Kind kind;
    const char* failure;  // exact text for layer failures; nullptr: any JSON library error
};

// Reads the kind from the dynamic type, so a row checks the class the parser chose and not the
// members of the JSON text.
Kind kindOf(const Base& message)
{
    if (dynamic_cast<const Request*>(&message))
        return Kind::Request;
    if (dynamic_cast<const Notification*>(&message))
        return Kind::Notification;
    if (dynamic_cast<const Result*>(&message))
        return Kind::Result;
    if (dynamic_cast<const Error*>(&message))
        return Kind::Error;
    return Kind::Fails;
}

// These texts are compared whole with what(), so rewording a message in the parser breaks every
// row that names it.
const char* const notObject = "Not a valid JSON-RPC version 2.0 object";
const char* const noId = "JSON-RPC version 2.0 result does not have an id";
const char* const unknownType = "Could not determine JSON-RPC version 2.0 object type";

// Rows that parse leave failure empty because it is never read for them. Several rows differ in
// one detail to pin a boundary: id 0 still makes a request, while a null id counts as none and
// makes a notification. A null result likewise counts as no result, so that text fails with
// unknownType although its id is present.
const ParseCase parseCases[] = {
    {"RequestWithId", R"({"jsonrpc":"2.0","method":"m","params":{},"id":7})", Kind::Request, ""},
    {"IdZeroIsRequest", R"({"jsonrpc":"2.0","method":"m","params":null,"id":0})", Kind::Request, ""},
    {"TextId", R"({"jsonrpc":"2.0","method":"m","id":"abc"})", Kind::Request, ""},
    {"NoIdIsNotification", R"({"jsonrpc":"2.0","method":"m","params":[1]})", Kind::Notification, ""},
    {"NullIdIsNotification", R"({"jsonrpc":"2.0","method":"m","params":[1],"id":null})", Kind::Notification, ""},
    {"NumericMethod", R"({"jsonrpc":"2.0","method":5,"id":1})", Kind::Request, ""},
    {"Result", R"({"jsonrpc":"2.0","result":{"a":1},"id":3})", Kind::Result, ""},
    {"ErrorCode", R"({"jsonrpc":"2.0","error":-2031,"id":3})", Kind::Error, ""},
    {"ErrorObjectStillParses", R"({"jsonrpc":"2.0","error":{"code":1,"message":"x"},"id":3})", Kind::Error, ""},
    {"CommentsAllowed", "/* c */ {\"jsonrpc\":\"2.0\",\"method\":\"m\",\"id\":1} // t", Kind::Request, ""},
    {"EmptyText", "", Kind::Fails, "Invalid data"},
    {"BrokenJson", R"({"jsonrpc":"2.0",)", Kind::Fails, "Invalid data"},
    {"TrailingComma", R"({"jsonrpc":"2.0","method":"m",})", Kind::Fails, "Invalid data"},
    {"DeepNesting", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                    "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                    "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
     Kind::Fails, "Invalid data"},
    {"BatchIsTypeError", R"([{"jsonrpc":"2.0","method":"m","id":1}])", Kind::Fails, nullptr},
    {"NoVersion", R"({"method":"m","id":1})", Kind::Fails, notObject},
    {"NumericVersion", R"({"jsonrpc":2.0,"method":"m","id":1})", Kind::Fails, notObject},
    {"OtherVersion", R"({"jsonrpc":"1.0","method":"m","id":1})", Kind::Fails, notObject},
    {"NullRoot", "null", Kind::Fails, notObject},
    {"NullResult", R"({"jsonrpc":"2.0","result":null,"id":1})", Kind::Fails, unknownType},
    {"ResultWithoutId", R"({"jsonrpc":"2.0","result":1})", Kind::Fails, noId},
    {"ErrorWithoutId", R"({"jsonrpc":"2.0","error":-1})", Kind::Fails, noId},
    {"MethodAndResult", R"({"jsonrpc":"2.0","method":"m","result":1,"id":1})", Kind::Fails, unknownType},
    {"ResultAndError", R"({"jsonrpc":"2.0","result":1,"error":2,"id":1})", Kind::Fails, unknownType},
    {"NothingToDo", R"({"jsonrpc":"2.0","id":1})", Kind::Fails, unknownType},
    {"EmptyMethod", R"({"jsonrpc":"2.0","method":"","id":1})", Kind::Fails, "Empty method name not allowed"},
    {"ObjectMethod", R"({"jsonrpc":"2.0","method":{},"id":1})", Kind::Fails, nullptr},
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

// Rows that must parse return early after the check of their class; the others have to throw. The
// logic_error handler stands first because std::exception is its base and would otherwise catch
// the layer's failures too, where their text is not compared.
TEST_P(ParseTable, ParsesToTheRightClassOrFailsWithItsText)
{
    const ParseCase& c = GetParam();
    if (c.kind != Kind::Fails) {
        std::unique_ptr<Base> message = parseJsonRpcMessage(c.text);
        ASSERT_TRUE(message);
        EXPECT_EQ(kindOf(*message), c.kind);
        return;
    }
    try {
        parseJsonRpcMessage(c.text);
        // FAIL records the failure and returns from the test, so a text that parses unexpectedly
        // can't pass for one that threw.
        FAIL() << "parsed";
    } catch (const std::logic_error& e) {
        if (c.failure) {
            EXPECT_STREQ(e.what(), c.failure);
        }
    } catch (const std::exception& e) {
        // Reached by exceptions outside logic_error, which suit only rows with a null failure. A
        // row that expects a layer text fails here and prints what was thrown instead.
        EXPECT_EQ(c.failure, nullptr) << e.what();
    }
}

// The row's name becomes the end of the test's name, as in
// ParsesToTheRightClassOrFailsWithItsText/EmptyText, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Messages, ParseTable, ::testing::ValuesIn(parseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MessageText, IsCompactSortedAndEndsWithOneLineFeed)
{
    Json::Value params(Json::objectValue);
    // "b" is set before "a" to show that the output order comes from sorting. The line feed inside
    // the value must come out escaped, which leaves the one at the end as the only real one in the
    // text.
    params["b"] = "x\ny";
    params["a"] = 1;
    Request request("getParam", 5, params);
    EXPECT_EQ(request.toString(), "{\"id\":5,\"jsonrpc\":\"2.0\",\"method\":\"getParam\",\"params\":{\"a\":1,\"b\":\"x\\ny\"}}\n");
    EXPECT_EQ(Request("m", 1, Json::Value()).toString(), "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":null}\n");
    // A reply built from a request takes over its id, here 5, and a Result given no value carries
    // 0.
    EXPECT_EQ(Result(request).toString(), "{\"id\":5,\"jsonrpc\":\"2.0\",\"result\":0}\n");
    EXPECT_EQ(Error(request, -2070).toString(), "{\"error\":-2070,\"id\":5,\"jsonrpc\":\"2.0\"}\n");
    EXPECT_EQ(Notification("n", Json::Value()).toString(), "{\"jsonrpc\":\"2.0\",\"method\":\"n\",\"params\":null}\n");
}

TEST(MessageText, ParsedMessagesKeepTheirContent)
{
    auto request = parseJsonRpcMessage(R"({"jsonrpc":"2.0","method":5,"id":"k","params":[1,2],"extra":1})");
    auto* r = dynamic_cast<const Request*>(request.get());
    ASSERT_NE(r, nullptr);
    // A numeric method is accepted and read as text, so 5 becomes "5".
    EXPECT_EQ(r->method(), "5");
    EXPECT_EQ(r->id(), Json::Value("k"));
    EXPECT_EQ(r->params().size(), 2u);
    EXPECT_FALSE(r->value().isMember("extra"));  // unknown members are dropped

    auto error = parseJsonRpcMessage(R"({"jsonrpc":"2.0","error":-2031,"id":9})");
    // The cast to a reference throws if the parser built another class, so no null check is needed
    // as with the pointer above.
    EXPECT_EQ(dynamic_cast<const Error&>(*error).code(), -2031);
    auto objectError = parseJsonRpcMessage(R"({"jsonrpc":"2.0","error":{"code":1},"id":9})");
    // An error object passes the parser; the failure comes only when code() has to turn it into a
    // number.
    EXPECT_ANY_THROW(dynamic_cast<const Error&>(*objectError).code());
}

// A default Json::Value is null. As an id it is refused by both Request and Reply, while null
// params are allowed, as the texts expected above show.
TEST(MessageConstruction, RefusesEmptyMethodsAndIds)
{
    EXPECT_THROW(Notification("", Json::Value()), std::logic_error);
    EXPECT_THROW(Request("m", Json::Value(), Json::Value()), std::logic_error);
    EXPECT_THROW(Reply(Json::Value()), std::logic_error);
}

}  // namespace
