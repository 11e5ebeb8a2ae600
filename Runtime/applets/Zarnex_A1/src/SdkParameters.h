#pragma once
// The applet's own ("SDK") parameters: name, id, description, the form in
// which their value travels and whether they can be written.
#include <cstddef>
#include <cstdint>

namespace zarnex {

// How a value is held between the dispatch and a parameter's handlers. The
// dispatch converts between the caller's value type and this form.
enum class ValueForm {
    Int32,      // int32_t
    UInt32,     // uint32_t
    UInt64,     // uint64_t
    Double,     // double
    Int32Pair,  // int32_t[2]
    Text,       // get: std::string; set: const char*
    Forwarded,  // the runtime answers on the lower handle in the caller's type
};

struct SdkParameter {
    const char* name;
    int32_t id;
    ValueForm form;
    bool writable;
    const char* description;
};

inline constexpr std::size_t sdkParameterCount = 129;
extern const SdkParameter sdkParameters[sdkParameterCount];

// The id that asks for a parameter's description (not listed as a parameter).
inline constexpr int32_t paramDescriptionId = 24114;

// The row of an id, or null.
const SdkParameter* findSdkParameter(int32_t id);

}  // namespace zarnex
