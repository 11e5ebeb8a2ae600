#pragma once
// The handlers of the applet's own parameters, found by id by the dispatch.
//
// Each family of parameters registers its handlers from a file of its own
// (static registration; nothing else needs to change):
//
//     namespace {
//     void getTimeout(ZuOmWrapperImpl& applet, void* value) { *static_cast<int32_t*>(value) = ...; }
//     void setTimeout(ZuOmWrapperImpl& applet, const void* value, bool throwOnError) { ... }
//     const HandlerRegistration geometry{{
//         {600, &getTimeout, &setTimeout},
//     }};
//     }
//
// value points to the parameter's ValueForm (SdkParameters.h): int32_t,
// uint32_t, uint64_t, double, int32_t[2]; for Text a get handler receives a
// std::string* and a set handler a const char* (never null). The dispatch has
// converted the caller's value type and holds the parameter lock. A failure
// is thrown as an int code; a set handler throws only when throwOnError is
// set (the start-up defaults call it with the flag clear).
#include <cstdint>
#include <initializer_list>

namespace zarnex {

class ZuOmWrapperImpl;

using GetHandler = void (*)(ZuOmWrapperImpl& applet, void* value);
using SetHandler = void (*)(ZuOmWrapperImpl& applet, const void* value, bool throwOnError);

struct ParameterHandler {
    int32_t id;
    GetHandler get;  // null: the parameter's family has no reader
    SetHandler set;  // null for read-only parameters
};

class HandlerRegistration {
public:
    // Enters the handlers; an id registered twice keeps the first handlers.
    HandlerRegistration(std::initializer_list<ParameterHandler> handlers);
};

// The handlers of an id, or null when no family registered it.
const ParameterHandler* findHandler(int32_t id);

// The configuration load's writer of the camera simulator's mode: the mode
// with the geometry and the rate the parameters hold (stored by the load),
// not those in effect, applied as one setting.
void setStoredSimulatorTiming(ZuOmWrapperImpl& applet, const void* mode, bool throwOnError);

}  // namespace zarnex
