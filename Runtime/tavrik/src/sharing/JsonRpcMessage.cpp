/*
 * Builds the JSON-RPC message objects and converts them to and from text. Each constructor adds
 * its members to the one JSON object held by Base, and toString writes that object as a single
 * line. Parsing goes the other way: it checks the version, then decides by which of method,
 * result, error and id are non-null which class to construct. The constructors' own checks
 * therefore apply to received messages as well as to local ones.
 */
#include "JsonRpcMessage.h"

#include "NeverDestroyed.h"

#include <json/reader.h>
#include <json/writer.h>

#include <sstream>
#include <stdexcept>

namespace Json::Rpc {
namespace {

// Empty indentation keeps the document on one line, and line feeds inside strings are written
// escaped. The only raw line feed in a message is thus the one toString appends, which line-based
// transports need to find its end.
const Json::StreamWriterBuilder& compactWriter()
{
    static const quon::templates::NeverDestroyed<Json::StreamWriterBuilder> builder{[] {
        Json::StreamWriterBuilder b;
        b["commentStyle"] = "None";
        b["indentation"] = "";
        return b;
    }()};
    return *builder;
}

// The reader's classic default features (comments allowed, any root, extra
// text after the document ignored), with a nesting limit so that a hostile
// document cannot exhaust the stack.
const Json::CharReaderBuilder& lenientReader()
{
    // Built once on first use and never destroyed, so threads still parsing while the process ends
    // do not meet a dead object.
    static const quon::templates::NeverDestroyed<Json::CharReaderBuilder> builder{[] {
        Json::CharReaderBuilder b;
        b["allowComments"] = true;
        b["collectComments"] = true;
        // Any root type passes the reader; the member lookup and version check in
        // parseJsonRpcMessage do the refusing.
        b["strictRoot"] = false;
        b["allowDroppedNullPlaceholders"] = false;
        b["allowNumericKeys"] = false;
        b["allowTrailingCommas"] = false;
        b["allowSingleQuotes"] = false;
        b["failIfExtra"] = false;
        b["rejectDupKeys"] = false;
        b["allowSpecialFloats"] = false;
        b["stackLimit"] = 256;
        return b;
    }()};
    return *builder;
}

}  // namespace

Base::Base() : value_(Json::objectValue) { value_[Key::jsonrpc] = Key::version; }

Base::~Base() = default;

std::string Base::toString() const { return Json::writeString(compactWriter(), value_) + "\n"; }

Notification::Notification(const std::string& method, const Json::Value& params)
{
    if (method.empty())
        throw std::logic_error("Empty method name not allowed");
    value_[Key::method] = method;
    // Stored even when null, so the member is still written, as "params":null.
    value_[Key::params] = params;
}

std::string Notification::method() const { return value_[Key::method].asString(); }

const Json::Value& Notification::params() const { return value_[Key::params]; }

Request::Request(const std::string& method, const Json::Value& id, const Json::Value& params)
    : Notification(method, params)
{
    if (id.isNull())
        throw std::logic_error("Empty id not allowed");
    value_[Key::id] = id;
}

const Json::Value& Request::id() const { return value_[Key::id]; }

// Needs no null check of its own, since a Request cannot be constructed with a null id.
Reply::Reply(const Request& request) { value_[Key::id] = request.id(); }

Reply::Reply(const Json::Value& id)
{
    if (id.isNull())
        throw std::logic_error("Empty id not allowed");
    value_[Key::id] = id;
}

const Json::Value& Reply::id() const { return value_[Key::id]; }

Result::Result(const Request& request, const Json::Value& result) : Reply(request) { setResult(result); }

Result::Result(const Json::Value& id, const Json::Value& result) : Reply(id) { setResult(result); }

const Json::Value& Result::result() const { return value_[Key::result]; }

// The parser treats a null result as absent: {"jsonrpc":"2.0","id":1,"result":null} would match
// none of its branches and be refused. Storing 0 keeps a reply without a value recognisable to the
// peer.
void Result::setResult(const Json::Value& result) { value_[Key::result] = result.isNull() ? Json::Value(0) : result; }

Error::Error(const Request& request, int32_t code) : Reply(request) { value_[Key::error] = code; }

Error::Error(const Json::Value& id, const Json::Value& error) : Reply(id) { value_[Key::error] = error; }

// An "error" object such as {"code":-1} passes the parser and is kept whole; the conversion throws
// only here, when the code is asked for.
int32_t Error::code() const { return value_[Key::error].asInt(); }

std::unique_ptr<Base> parseJsonRpcMessage(const std::string& text)
{
    Json::Value parsedRoot;
    std::string errors;
    bool parsed = false;
    try {
        std::unique_ptr<Json::CharReader> reader(lenientReader().newCharReader());
        parsed = reader->parse(text.data(), text.data() + text.size(), &parsedRoot, &errors);
    } catch (const Json::Exception&) {
        parsed = false;  // nesting limit exceeded
    }
    if (!parsed)
        throw std::logic_error("Invalid data");
    const Json::Value& root = parsedRoot;  // const: looking a member up must not add it

    // A root that is neither an object nor null (a batch, a number) fails
    // here with the JSON library's own type error.
    const Json::Value& version = root[Key::jsonrpc];
    // The type is checked before the text, so the number 2.0 is refused while the string "2.0" is
    // accepted.
    if (!version.isString() || version.asString() != Key::version)
        throw std::logic_error("Not a valid JSON-RPC version 2.0 object");

    // A const lookup yields null for a missing member, so absent and explicitly null members are
    // treated alike from here on.
    const Json::Value& method = root[Key::method];
    const Json::Value& result = root[Key::result];
    const Json::Value& error = root[Key::error];
    const Json::Value& id = root[Key::id];

    // Exactly one of method, result and error may be non-null. For example, method "a" with id 7
    // gives a Request, the same without an id gives a Notification, and method together with
    // result falls through to the final throw.
    if (!method.isNull() && result.isNull() && error.isNull()) {
        const Json::Value& params = root[Key::params];
        if (!id.isNull())
            return std::make_unique<Request>(method.asString(), id, params);
        // An empty method name is non-null and gets this far; the Notification constructor then
        // rejects it.
        return std::make_unique<Notification>(method.asString(), params);
    }
    if (!result.isNull() && method.isNull() && error.isNull()) {
        if (id.isNull())
            throw std::logic_error("JSON-RPC version 2.0 result does not have an id");
        return std::make_unique<Result>(id, result);
    }
    if (!error.isNull() && method.isNull() && result.isNull()) {
        if (id.isNull())
            throw std::logic_error("JSON-RPC version 2.0 result does not have an id");
        return std::make_unique<Error>(id, error);
    }
    throw std::logic_error("Could not determine JSON-RPC version 2.0 object type");
}

}  // namespace Json::Rpc
