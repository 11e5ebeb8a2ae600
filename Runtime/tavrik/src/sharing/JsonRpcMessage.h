#pragma once
// The message model of the JSON-RPC 2.0 layer that the master and slave
// processes of one board speak. Each message wraps one JSON object; on the
// wire it is one line of compact JSON. Two narrowings hold for every peer:
// the "error" member is a bare integer code, and a request or notification
// always carries "params" (null when there are none).
//
// Messages are immutable after construction except Result::setResult; they
// are not shared between threads.
#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Json::Rpc {

// Member names and fixed texts of the wire form.
namespace Key {
inline constexpr const char* jsonrpc = "jsonrpc";
inline constexpr const char* version = "2.0";
inline constexpr const char* method = "method";
inline constexpr const char* params = "params";
inline constexpr const char* id = "id";
inline constexpr const char* result = "result";
inline constexpr const char* error = "error";
}  // namespace Key

class Base {
public:
    Base();
    virtual ~Base();
    Base(const Base&) = default;
    Base& operator=(const Base&) = default;

    // Compact JSON on one line, members in byte order, plus the line feed
    // that delimits messages on the pipe.
    std::string toString() const;
    const Json::Value& value() const { return value_; }

protected:
    Json::Value value_;
};

class Notification : public Base {
public:
    Notification(const std::string& method, const Json::Value& params);
    // The "method" member as text (numbers become their text).
    std::string method() const;
    const Json::Value& params() const;
};

class Request : public Notification {
public:
    Request(const std::string& method, const Json::Value& id, const Json::Value& params);
    const Json::Value& id() const;
};

class Reply : public Base {
public:
    explicit Reply(const Request& request);
    explicit Reply(const Json::Value& id);
    const Json::Value& id() const;
};

class Result : public Reply {
public:
    explicit Result(const Request& request, const Json::Value& result = Json::Value());
    Result(const Json::Value& id, const Json::Value& result);
    const Json::Value& result() const;
    // A null result is stored as 0: a result is never null on the wire.
    void setResult(const Json::Value& result);
};

class Error : public Reply {
public:
    Error(const Request& request, int32_t code);
    // Used by the parser: keeps whatever "error" value was received.
    Error(const Json::Value& id, const Json::Value& error);
    // The "error" member as a signed 32-bit code; throws the JSON library's
    // error when it is not a number.
    int32_t code() const;
};

// Parses one received text into the most derived fitting message; throws
// std::logic_error with the layer's texts, or the JSON library's exception.
std::unique_ptr<Base> parseJsonRpcMessage(const std::string& text);

}  // namespace Json::Rpc
