#pragma once
// How the JSON-RPC layer keeps exceptions inside: a step's failure becomes a
// text for the owner's handler, and the owner's own callbacks never end a
// serving thread.
#include "JsonRpcEndpoint.h"

#include <optional>
#include <string>

namespace Json::Rpc::detail {

// Runs step; its exception's text, or unknownText for one that is no
// std::exception. Nothing when it succeeded.
template <class Step>
std::optional<std::string> failureOf(Step&& step, const char* unknownText = "Unknown exception")
{
    try {
        step();
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string(unknownText);
    }
}

inline void quietly(const EventHandler& event)
{
    failureOf(event);
}

inline void quietly(const TextHandler& handler, const std::optional<std::string>& text)
{
    if (text)
        failureOf([&] { handler(*text); });
}

// The end of every transport's send: after a failure the reply stays empty
// and the caller's handler hears why (and may throw).
inline void reportSendFailure(const std::optional<std::string>& failure, std::string* reply,
                              const TextHandler& onError)
{
    if (!failure)
        return;
    if (reply)
        reply->clear();
    onError(*failure);
}

}  // namespace Json::Rpc::detail
